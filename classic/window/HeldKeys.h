#pragma once

#include <QObject>

#include <bitset>
#include <cstdint>

// The keys 0x30 to 0x5A ('0'..'9', the seven codes between, 'A'..'Z') held while the
// application has the focus; losing the focus lets go of them all. Installed on the
// application object; it never consumes an event.
class HeldKeys : public QObject {
public:
    static constexpr int firstCode = 0x30;
    static constexpr int lastCode = 0x5A;

    explicit HeldKeys(QObject* parent = nullptr);

    // The lowest held code, 0 when none.
    std::uint8_t lowestHeld() const;
    void press(int code);
    void release(int code);
    void releaseAll() { m_held.reset(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::bitset<lastCode - firstCode + 1> m_held;
};
