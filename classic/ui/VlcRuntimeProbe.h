#pragma once

#include <QStringList>

struct libvlc_instance_t;

// Checks that the media runtime can start before any player object is made: finds libVLC among
// the libraries already loaded into the process (it is never loaded here) and creates one raw
// instance with the player's arguments, which it keeps until it is destroyed. A runtime whose
// plugins cannot draw into the player's X window counts as not started: it would play a black
// picture without a word.
class VlcRuntimeProbe
{
public:
    // The shared library looked for among the loaded ones.
    static const char* const libraryName;
    // libVLC's core, loaded with it; its module list answers which plugins were found.
    static const char* const coreLibraryName;
    // The modules the player needs to show video in its X window: the window embedding and the
    // plain X11 display, which works on every X server (GPU outputs are extras over it).
    static const QStringList videoOutputModules;
    static constexpr int maxArguments = 256;
    static constexpr int maxArgumentLength = 4096;

    VlcRuntimeProbe() = default;
    ~VlcRuntimeProbe();
    VlcRuntimeProbe(const VlcRuntimeProbe&) = delete;
    VlcRuntimeProbe& operator=(const VlcRuntimeProbe&) = delete;

    // Answers whether an instance was created; every failure (library not loaded, too many or
    // invalid arguments, entry points missing, libvlc_new refusing, a video output module
    // missing) answers false, silently, and keeps no instance.
    bool probe(const QStringList& arguments);
    bool successful() const { return m_handle != nullptr; }

private:
    bool hasVideoOutput() const;

    using Release = void (*)(libvlc_instance_t*);
    Release m_release = nullptr;
    libvlc_instance_t* m_handle = nullptr;
};
