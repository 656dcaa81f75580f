#include "platform/SerialPort.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <thread>
#include <poll.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair of the test's own; the slave plays the serial port.
struct PtyPair {
    PtyPair()
    {
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            path = QString::fromLocal8Bit(name);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~PtyPair()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    int master = -1;
    int slave = -1;
    QString path;
};

}

class tst_SerialPort : public QObject {
    Q_OBJECT

private slots:
    void openedPortIsInExclusiveUse();
    void secondOpenerIsRefusedWhateverTheName_data();
    void secondOpenerIsRefusedWhateverTheName();
    void anotherAccountCannotOpenTheHeldPort();
    void bytesWrittenByTheDeviceAreRead();
    void burstsAreReadWholeAndInOrder_data();
    void burstsAreReadWholeAndInOrder();
    void hangUpEndsTheReads();
    void inputWaitingAtOpenIsRead();
};

void tst_SerialPort::openedPortIsInExclusiveUse()
{
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    int exclusive = -1;
    QCOMPARE(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    {
        SerialPort port;
        QVERIFY2(port.open(pty.path), qPrintable(port.errorText()));
        QCOMPARE(::ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
    }
}

// A port name that is a link (as a test's or a udev rule's is) reaches the same terminal as its
// device path: while one opener holds it, no other name opens it again.
void tst_SerialPort::secondOpenerIsRefusedWhateverTheName_data()
{
    QTest::addColumn<bool>("firstByLink");
    QTest::addColumn<bool>("secondByLink");
    QTest::newRow("device path, then the same path") << false << false;
    QTest::newRow("device path, then a link") << false << true;
    QTest::newRow("link, then the device path") << true << false;
    QTest::newRow("link, then another link") << true << true;
}

void tst_SerialPort::secondOpenerIsRefusedWhateverTheName()
{
    QFETCH(bool, firstByLink);
    QFETCH(bool, secondByLink);
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    QTemporaryDir one;
    QTemporaryDir two;
    const QString linkOne = one.filePath(QStringLiteral("ttyDEVICE"));
    const QString linkTwo = two.filePath(QStringLiteral("ttyOTHER"));
    QVERIFY(QFile::link(pty.path, linkOne));
    QVERIFY(QFile::link(pty.path, linkTwo));

    SerialPort first;
    QVERIFY2(first.open(firstByLink ? linkOne : pty.path), qPrintable(first.errorText()));
    SerialPort second;
    QVERIFY(!second.open(secondByLink ? linkTwo : pty.path));
    QVERIFY(!second.isOpen());
    // The first one still reads what the device sends.
    QCOMPARE(::write(pty.master, "abc", 3), ssize_t(3));
    char buffer[8] = {};
    qint64 got = 0;
    for (int round = 0; round < 100 && got < 3; ++round) {
        const qint64 n = first.read(buffer + got, 3 - got, 100);
        QVERIFY(n >= 0);
        got += n;
    }
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("abc"));

    first.close();
    QVERIFY2(second.open(secondByLink ? linkTwo : pty.path), qPrintable(second.errorText()));
}

// Another program (another account, as a shell or a terminal program would run) gets "busy".
void tst_SerialPort::anotherAccountCannotOpenTheHeldPort()
{
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    // Open to every account, so that only the exclusive use can refuse the opener below.
    QCOMPARE(::fchmod(pty.slave, 0666), 0);
    SerialPort port;
    QVERIFY2(port.open(pty.path), qPrintable(port.errorText()));
    const QByteArray path = pty.path.toLocal8Bit();
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Only async-signal-safe calls after fork.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd < 0 && errno == EBUSY ? 0 : fd >= 0 ? 1 : 2);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void tst_SerialPort::bytesWrittenByTheDeviceAreRead()
{
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyDEVICE"));
    QVERIFY(QFile::link(pty.path, link));
    SerialPort port;
    QVERIFY2(port.open(link), qPrintable(port.errorText()));
    QCOMPARE(port.write("xy", 2), qint64(2));
    char back[2] = {};
    qint64 got = 0;
    for (int round = 0; round < 100 && got < 2; ++round) {
        const ssize_t n = ::read(pty.master, back + got, size_t(2 - got));
        if (n > 0)
            got += n;
        else
            QThread::msleep(10);
    }
    QCOMPARE(QByteArray(back, int(got)), QByteArray("xy"));
}

void tst_SerialPort::burstsAreReadWholeAndInOrder_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("bursts");
    QTest::newRow("one byte") << 1 << 3;
    QTest::newRow("a frame") << 33 << 5;
    QTest::newRow("one short of the port's buffer") << 4095 << 2;
    QTest::newRow("the port's buffer") << 4096 << 2;
    QTest::newRow("one past the port's buffer") << 4097 << 2;
    QTest::newRow("three buffers and a byte") << 12289 << 2;
}

// Every byte of each burst is read, in order, without the device sending anything more: the
// reader may wait only for input that has not arrived yet.
void tst_SerialPort::burstsAreReadWholeAndInOrder()
{
    QFETCH(int, size);
    QFETCH(int, bursts);
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    SerialPort port;
    QVERIFY2(port.open(pty.path), qPrintable(port.errorText()));
    for (int burst = 0; burst < bursts; ++burst) {
        QByteArray sent(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            sent[i] = char((i * 7 + burst * 13) & 0xFF);
        // The device writes while the port reads: the terminal holds only a few KiB at a time.
        std::thread device([&pty, &sent] {
            qint64 done = 0;
            while (done < sent.size()) {
                pollfd room{pty.master, POLLOUT, 0};
                ::poll(&room, 1, 100);
                const ssize_t n = ::write(pty.master, sent.constData() + done, size_t(sent.size() - done));
                if (n > 0)
                    done += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return;
            }
        });
        QByteArray got;
        int emptyInARow = 0;
        while (got.size() < size && emptyInARow < 8) {
            char buffer[1000];
            const qint64 n = port.read(buffer, sizeof buffer, 5000);
            if (n < 0)
                break;
            got.append(buffer, int(n));
            emptyInARow = n == 0 ? emptyInARow + 1 : 0;
        }
        device.join();
        QCOMPARE(got.size(), size);
        QVERIFY(got == sent);
    }
    // Nothing more arrives: a read waits, then ends without data.
    char extra[8];
    QCOMPARE(port.read(extra, sizeof extra, 50), qint64(0));
}

// The device's end closes: what it sent is still read, then the port fails instead of waiting.
void tst_SerialPort::hangUpEndsTheReads()
{
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    SerialPort port;
    QVERIFY2(port.open(pty.path), qPrintable(port.errorText()));
    QCOMPARE(::write(pty.master, "abc", 3), ssize_t(3));
    char buffer[8] = {};
    qint64 got = 0;
    for (int round = 0; round < 8 && got < 3; ++round) {
        const qint64 n = port.read(buffer + got, 3 - got, 5000);
        QVERIFY(n >= 0);
        got += n;
    }
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("abc"));
    ::close(pty.master);
    pty.master = -1;
    qint64 n = 0;
    for (int round = 0; round < 8 && n == 0; ++round)
        n = port.read(buffer, sizeof buffer, 5000);
    QCOMPARE(n, qint64(-1));
    QCOMPARE(port.read(buffer, sizeof buffer, 0), qint64(-1));
}

// Bytes the device sent before the port was opened raise no new edge: they are read all the same.
void tst_SerialPort::inputWaitingAtOpenIsRead()
{
    PtyPair pty;
    QVERIFY(!pty.path.isEmpty());
    // Raw already, as the port will set it, so that the count below sees bytes and not lines.
    termios raw{};
    QCOMPARE(::tcgetattr(pty.slave, &raw), 0);
    ::cfmakeraw(&raw);
    QCOMPARE(::tcsetattr(pty.slave, TCSANOW, &raw), 0);
    QCOMPARE(::write(pty.master, "early", 5), ssize_t(5));
    // The terminal's input worker has passed them on once the test's own end sees them.
    int waiting = 0;
    for (int round = 0; round < 500 && waiting < 5; ++round) {
        QCOMPARE(::ioctl(pty.slave, FIONREAD, &waiting), 0);
        if (waiting < 5)
            QThread::msleep(10);
    }
    QCOMPARE(waiting, 5);
    SerialPort port;
    QVERIFY2(port.open(pty.path), qPrintable(port.errorText()));
    char buffer[8] = {};
    qint64 got = 0;
    for (int round = 0; round < 4 && got < 5; ++round) {
        const qint64 n = port.read(buffer + got, 5 - got, 5000);
        QVERIFY(n >= 0);
        got += n;
    }
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("early"));
}

QTEST_GUILESS_MAIN(tst_SerialPort)
#include "tst_SerialPort.moc"
