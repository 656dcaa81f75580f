/*
 * Turns Qt strings into the UTF-8 array that libvlc_new takes and holds the resulting instance
 * until destruction.
 */
#include "classic/ui/VlcInstance.h"

#include <vlc/vlc.h>

#include <QByteArray>

#include <vector>

VlcInstance::VlcInstance(const QStringList& arguments, QObject* parent) : QObject(parent)
{
    std::vector<QByteArray> utf8;
    for (const QString& argument : arguments)
        utf8.push_back(argument.toUtf8());
    // These point into utf8, so they are collected only after it has stopped growing.
    std::vector<const char*> pointers;
    for (const QByteArray& bytes : utf8)
        pointers.push_back(bytes.constData());
    m_core = libvlc_new(static_cast<int>(pointers.size()), pointers.empty() ? nullptr : pointers.data());
}

VlcInstance::~VlcInstance()
{
    if (m_core)
        libvlc_release(m_core);
}
