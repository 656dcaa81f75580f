/*
 * Turns the application's key events into a map from physical key to code, which lowestHeld scans
 * on request. Presses add entries, releases erase them, and losing the focus empties the map. Each
 * event then goes on to the base filter.
 */
#include "classic/window/HeldKeys.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

HeldKeys::HeldKeys(QObject* parent) : QObject(parent) {}

std::uint8_t HeldKeys::lowestHeld() const
{
    std::uint8_t lowest = 0;
    for (const auto& held : m_held)
        if (lowest == 0 || held.second < lowest)
            lowest = held.second;
    return lowest;
}

void HeldKeys::pressPhysical(quint64 physicalKey, int code)
{
    // Other codes are dropped, so 0 never enters the map and lowestHeld can return it for none.
    if (code >= firstCode && code <= lastCode)
        m_held[physicalKey] = std::uint8_t(code);
}

void HeldKeys::releasePhysical(quint64 physicalKey)
{
    m_held.erase(physicalKey);
}

quint64 HeldKeys::physicalKey(const QKeyEvent& event)
{
    // codeKey sets bit 32, which no 32-bit scan code reaches: 'A' without a scan code becomes
    // 0x100000041.
    return event.nativeScanCode() != 0 ? quint64(event.nativeScanCode()) : codeKey(event.key());
}

bool HeldKeys::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // A key event passes here once for its window and again for each widget it reaches;
        // marking a held key twice changes nothing.
        auto* key = static_cast<QKeyEvent*>(event);
        // Repeats are skipped, so a key still down after releaseAll stays let go until it is
        // pressed anew.
        if (key->isAutoRepeat())
            break;
        if (event->type() == QEvent::KeyRelease)
            releasePhysical(physicalKey(*key));
        else if (!m_acceptsPress || m_acceptsPress(watched))
            pressPhysical(physicalKey(*key), key->key());
        break;
    }
    case QEvent::WindowDeactivate:
        if (watched == m_window)
            releaseAll();
        break;
    case QEvent::ApplicationStateChange:
        if (QGuiApplication::applicationState() != Qt::ApplicationActive)
            releaseAll();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
