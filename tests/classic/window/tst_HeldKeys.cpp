#include "classic/window/HeldKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QtTest>

namespace {

// X11 key codes of a US keyboard.
constexpr quint32 scanShift = 50;
constexpr quint32 scanA = 38;
constexpr quint32 scanK = 45;

void send(QObject& target, QEvent::Type type, int key, quint32 scanCode, Qt::KeyboardModifiers modifiers,
          const QString& text, bool autoRepeat = false)
{
    QKeyEvent event(type, key, modifiers, scanCode, 0, 0, text, autoRepeat);
    QCoreApplication::sendEvent(&target, &event);
}

}

class tst_HeldKeys : public QObject {
    Q_OBJECT
private:
    QObject m_window;
    HeldKeys* m_keys = nullptr;
    bool m_accepts = true;

private slots:
    void init()
    {
        m_keys = new HeldKeys(this);
        m_keys->setWindow(&m_window);
        m_accepts = true;
        m_keys->setAcceptsPress([this](QObject* receiver) { return m_accepts && receiver == &m_window; });
        m_window.installEventFilter(m_keys);
    }
    void cleanup()
    {
        m_window.removeEventFilter(m_keys);
        delete m_keys;
        m_keys = nullptr;
    }

    // A shifted character goes down as itself and, once Shift is let go, comes up as the key's
    // own character: the key is let go all the same.
    void shiftedCharacterIsLetGo_data()
    {
        QTest::addColumn<int>("pressKey");
        QTest::addColumn<QString>("pressText");
        QTest::addColumn<int>("releaseKey");
        QTest::addColumn<QString>("releaseText");
        QTest::addColumn<uint>("scanCode");
        QTest::newRow("?") << int(Qt::Key_Question) << "?" << int(Qt::Key_Slash) << "/" << 61u;
        QTest::newRow("@") << int(Qt::Key_At) << "@" << int(Qt::Key_2) << "2" << 11u;
        QTest::newRow(":") << int(Qt::Key_Colon) << ":" << int(Qt::Key_Semicolon) << ";" << 47u;
        QTest::newRow("<") << int(Qt::Key_Less) << "<" << int(Qt::Key_Comma) << "," << 59u;
    }
    void shiftedCharacterIsLetGo()
    {
        QFETCH(int, pressKey);
        QFETCH(QString, pressText);
        QFETCH(int, releaseKey);
        QFETCH(QString, releaseText);
        QFETCH(uint, scanCode);
        send(m_window, QEvent::KeyPress, Qt::Key_Shift, scanShift, Qt::NoModifier, QString());
        send(m_window, QEvent::KeyPress, pressKey, scanCode, Qt::ShiftModifier, pressText);
        QCOMPARE(int(m_keys->lowestHeld()), pressKey);
        send(m_window, QEvent::KeyRelease, Qt::Key_Shift, scanShift, Qt::ShiftModifier, QString());
        QCOMPARE(int(m_keys->lowestHeld()), pressKey);
        send(m_window, QEvent::KeyRelease, releaseKey, scanCode, Qt::NoModifier, releaseText);
        QCOMPARE(int(m_keys->lowestHeld()), 0);
    }

    // A letter held: its code while down, none after; the same letter with Shift is the same key.
    void letterHeldAndLetGo()
    {
        send(m_window, QEvent::KeyPress, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"));
        QCOMPARE(int(m_keys->lowestHeld()), 0x41);
        // Auto-repeat neither presses nor lets go.
        send(m_window, QEvent::KeyRelease, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"), true);
        send(m_window, QEvent::KeyPress, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"), true);
        QCOMPARE(int(m_keys->lowestHeld()), 0x41);
        send(m_window, QEvent::KeyRelease, Qt::Key_A, scanA, Qt::ShiftModifier, QStringLiteral("A"));
        QCOMPARE(int(m_keys->lowestHeld()), 0);
    }

    // Two keys: the lower code wins; letting go of it leaves the other.
    void lowerOfTwoWins()
    {
        send(m_window, QEvent::KeyPress, Qt::Key_K, scanK, Qt::NoModifier, QStringLiteral("k"));
        send(m_window, QEvent::KeyPress, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"));
        QCOMPARE(int(m_keys->lowestHeld()), 0x41);
        send(m_window, QEvent::KeyRelease, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"));
        QCOMPARE(int(m_keys->lowestHeld()), 0x4B);
        send(m_window, QEvent::KeyRelease, Qt::Key_K, scanK, Qt::NoModifier, QStringLiteral("k"));
        QCOMPARE(int(m_keys->lowestHeld()), 0);
    }

    // Keys outside 0x30..0x5A are no marks; a press the window does not accept (a text field or
    // another window has the focus) marks nothing, but a release there still lets go.
    void onlyAcceptedPressesMark()
    {
        send(m_window, QEvent::KeyPress, Qt::Key_F1, 67, Qt::NoModifier, QString());
        send(m_window, QEvent::KeyPress, Qt::Key_Slash, 61, Qt::NoModifier, QStringLiteral("/"));
        QCOMPARE(int(m_keys->lowestHeld()), 0);
        m_accepts = false;
        send(m_window, QEvent::KeyPress, Qt::Key_Question, 61, Qt::ShiftModifier, QStringLiteral("?"));
        QCOMPARE(int(m_keys->lowestHeld()), 0);
        m_accepts = true;
        send(m_window, QEvent::KeyPress, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"));
        m_accepts = false;
        send(m_window, QEvent::KeyRelease, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"));
        QCOMPARE(int(m_keys->lowestHeld()), 0);
    }

    // The window losing the focus lets go of every key; another object's deactivation does not.
    void deactivationLetsGo()
    {
        send(m_window, QEvent::KeyPress, Qt::Key_A, scanA, Qt::NoModifier, QStringLiteral("a"));
        QObject other;
        other.installEventFilter(m_keys);
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&other, &deactivate);
        QCOMPARE(int(m_keys->lowestHeld()), 0x41);
        QCoreApplication::sendEvent(&m_window, &deactivate);
        QCOMPARE(int(m_keys->lowestHeld()), 0);
    }

    // Events without a scan code (synthesised) are held by their code.
    void withoutScanCode()
    {
        send(m_window, QEvent::KeyPress, Qt::Key_7, 0, Qt::NoModifier, QStringLiteral("7"));
        QCOMPARE(int(m_keys->lowestHeld()), 0x37);
        send(m_window, QEvent::KeyRelease, Qt::Key_7, 0, Qt::NoModifier, QStringLiteral("7"));
        QCOMPARE(int(m_keys->lowestHeld()), 0);
    }
};

QTEST_MAIN(tst_HeldKeys)
#include "tst_HeldKeys.moc"
