#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>

class QKeyEvent;

// The keys 0x30 to 0x5A ('0'..'9', the seven codes between, 'A'..'Z') held down on the
// examination window. A held key is the physical key: it is let go by the release of the same
// scan code, whatever character that release reports (on X11 Shift+'/' goes down as '?' and, with
// Shift let go first, comes up as '/'). Only presses the window accepts count (delivered to the
// window itself, not to one of its text fields or another window); a release counts anywhere.
// Losing the focus lets go of them all. Installed on the application object; it never consumes an
// event.
class HeldKeys : public QObject {
public:
    static constexpr int firstCode = 0x30;
    static constexpr int lastCode = 0x5A;

    explicit HeldKeys(QObject* parent = nullptr);

    // Whether a key press delivered to 'receiver' marks; without it every press counts. The
    // window's deactivation (or the application's) lets go of every key.
    void setAcceptsPress(std::function<bool(QObject* receiver)> acceptsPress)
    {
        m_acceptsPress = std::move(acceptsPress);
    }
    void setWindow(QObject* window) { m_window = window; }

    // The lowest held code, 0 when none.
    std::uint8_t lowestHeld() const;
    // A physical key goes down giving 'code', and comes up again.
    void pressPhysical(quint64 physicalKey, int code);
    void releasePhysical(quint64 physicalKey);
    // A key known only by its code (an event without a scan code, or a caller that has none).
    void press(int code) { pressPhysical(codeKey(code), code); }
    void release(int code) { releasePhysical(codeKey(code)); }
    void releaseAll() { m_held.clear(); }

    // The identity of the physical key behind an event: its scan code, or its code when the event
    // has none (synthesised events).
    static quint64 physicalKey(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static quint64 codeKey(int code) { return (quint64(1) << 32) | quint32(code); }

    std::map<quint64, std::uint8_t> m_held; // physical key -> the code it marks
    std::function<bool(QObject*)> m_acceptsPress;
    QPointer<QObject> m_window;
};
