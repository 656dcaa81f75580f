#include "classic/window/HeldKeys.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

HeldKeys::HeldKeys(QObject* parent) : QObject(parent) {}

std::uint8_t HeldKeys::lowestHeld() const
{
    for (int code = firstCode; code <= lastCode; ++code)
        if (m_held.test(std::size_t(code - firstCode)))
            return std::uint8_t(code);
    return 0;
}

void HeldKeys::press(int code)
{
    if (code >= firstCode && code <= lastCode)
        m_held.set(std::size_t(code - firstCode));
}

void HeldKeys::release(int code)
{
    if (code >= firstCode && code <= lastCode)
        m_held.reset(std::size_t(code - firstCode));
}

bool HeldKeys::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key event passes here once for its window and again for each widget it reaches;
        // marking a held key twice changes nothing.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat())
            break;
        if (event->type() == QEvent::KeyPress)
            press(key->key());
        else
            release(key->key());
        break;
    }
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            releaseAll();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
