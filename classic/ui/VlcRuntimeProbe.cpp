/*
 * Tests whether libVLC can start with the given arguments by finding its entry points at run time
 * and creating a real instance. probe() validates and converts the arguments, creates the
 * instance, then lets hasVideoOutput() decide whether it is kept or released again. The kept
 * handle and its release function belong to the object, and the destructor ends the instance.
 */
#include "classic/ui/VlcRuntimeProbe.h"

#include <QByteArray>

#include <dlfcn.h>
#include <vector>

const char* const VlcRuntimeProbe::libraryName = "libvlc.so.5";
const char* const VlcRuntimeProbe::coreLibraryName = "libvlccore.so.9";
const QStringList VlcRuntimeProbe::videoOutputModules{QStringLiteral("xcb_window"), QStringLiteral("xcb_x11")};

VlcRuntimeProbe::~VlcRuntimeProbe()
{
    if (m_release && m_handle)
        m_release(m_handle);
}

bool VlcRuntimeProbe::probe(const QStringList& arguments)
{
    if (m_handle)
        return true;
    // RTLD_NOLOAD yields a handle only for a library already in the process, but still adds a
    // reference, which dlclose gives back.
    void* library = ::dlopen(libraryName, RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    using New = libvlc_instance_t* (*)(int, const char* const*);
    bool ok = arguments.size() <= maxArguments;
    New create = nullptr;
    if (ok) {
        create = reinterpret_cast<New>(::dlsym(library, "libvlc_new"));
        m_release = reinterpret_cast<Release>(::dlsym(library, "libvlc_release"));
        ok = create && m_release;
    }
    std::vector<QByteArray> utf8;
    if (ok) {
        for (const QString& argument : arguments) {
            // A null character would cut the argument short once it is passed as a C string.
            if (argument.size() > maxArgumentLength || argument.contains(QChar(0))) {
                ok = false;
                break;
            }
            utf8.push_back(argument.toUtf8());
        }
    }
    if (ok) {
        // These pointers borrow from utf8, which must stay unchanged until create returns.
        std::vector<const char*> pointers;
        for (const QByteArray& bytes : utf8)
            pointers.push_back(bytes.constData());
        m_handle = create(static_cast<int>(pointers.size()), pointers.empty() ? nullptr : pointers.data());
    }
    // The library stays loaded: the process linked it, and the release pointer must stay valid.
    ::dlclose(library);
    if (m_handle && !hasVideoOutput()) {
        m_release(m_handle);
        m_handle = nullptr;
    }
    return m_handle != nullptr;
}

// Asked while the instance lives: its module list is the one every player of the process uses.
bool VlcRuntimeProbe::hasVideoOutput() const
{
    void* core = ::dlopen(coreLibraryName, RTLD_LAZY | RTLD_NOLOAD);
    if (!core)
        return false;
    using Exists = bool (*)(const char*);
    const auto exists = reinterpret_cast<Exists>(::dlsym(core, "module_exists"));
    // Without the entry point the loop breaks at once and the answer is false.
    bool present = exists != nullptr;
    for (const QString& module : videoOutputModules) {
        if (!present)
            break;
        present = exists(module.toLatin1().constData());
    }
    ::dlclose(core);
    return present;
}
