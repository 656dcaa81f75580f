#include "classic/ui/VlcRuntimeProbe.h"

#include <QByteArray>

#include <dlfcn.h>
#include <vector>

const char* const VlcRuntimeProbe::libraryName = "libvlc.so.5";

VlcRuntimeProbe::~VlcRuntimeProbe()
{
    if (m_release && m_handle)
        m_release(m_handle);
}

bool VlcRuntimeProbe::probe(const QStringList& arguments)
{
    if (m_handle)
        return true;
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
            if (argument.size() > maxArgumentLength || argument.contains(QChar(0))) {
                ok = false;
                break;
            }
            utf8.push_back(argument.toUtf8());
        }
    }
    if (ok) {
        std::vector<const char*> pointers;
        for (const QByteArray& bytes : utf8)
            pointers.push_back(bytes.constData());
        m_handle = create(static_cast<int>(pointers.size()), pointers.empty() ? nullptr : pointers.data());
    }
    // The library stays loaded: the process linked it, and the release pointer must stay valid.
    ::dlclose(library);
    return m_handle != nullptr;
}
