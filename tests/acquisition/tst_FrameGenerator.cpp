#include "acquisition/tools/FrameGenerator.h"
#include "platform/SerialPort.h"

#include <QtTest>

#include <memory>

// The generator's terminal is the test's own: after the generator has gone, its path never leads
// to another pair (another test's device), so an engine still trying that path reads nothing.
class tst_FrameGenerator : public QObject {
    Q_OBJECT

private slots:
    void aRetiredTerminalNumberIsNotReused();
    void aRetiredTerminalGivesNoFrames();
};

void tst_FrameGenerator::aRetiredTerminalNumberIsNotReused()
{
    QString retired;
    {
        FrameGenerator first;
        QVERIFY(first.isValid());
        retired = first.devicePath();
    }
    // New pairs take the lowest free numbers: a freed one would be among the first handed out.
    std::vector<std::unique_ptr<FrameGenerator>> later;
    for (int i = 0; i < 8; ++i) {
        later.push_back(std::make_unique<FrameGenerator>());
        QVERIFY(later.back()->isValid());
        QVERIFY2(later.back()->devicePath() != retired, qPrintable(retired));
    }
}

void tst_FrameGenerator::aRetiredTerminalGivesNoFrames()
{
    QString retired;
    {
        FrameGenerator gone;
        QVERIFY(gone.isValid());
        retired = gone.devicePath();
        gone.write(FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 1, 1)));
    }
    FrameGenerator other;
    QVERIFY(other.isValid());
    other.startStream(FrameGenerator::Stream());
    SerialPort port;
    if (port.open(retired)) {
        char buffer[64];
        QCOMPARE(port.read(buffer, sizeof buffer, 200), qint64(-1));
    }
    other.stopStream();
}

QTEST_GUILESS_MAIN(tst_FrameGenerator)
#include "tst_FrameGenerator.moc"
