#include <QDir>
#include "tests/scripts/ExecutableScript.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// scripts/start --simulated-device keeps the simulated device for as long as a program uses it:
// a language change ends the program and starts another in its place (detached, with the same
// environment), and that one must still find the device. The program and the simulator are
// stood in for by scripts that record what they saw.
class tst_StartScript : public QObject
{
    Q_OBJECT

private slots:
    void simulatorOutlivesTheProgramThatReplacedIt();
    void simulatorEndsWithTheProgramWhenNothingReplacedIt();
    void simulatorSlowToStartIsWaitedFor();
};

namespace {

// Prints the path of its "port" (a file that exists while it plays), then plays until SIGTERM.
// FAKE_SIMULATOR_DELAY holds it back first, as a busy machine does.
const char fakeSimulator[] = R"SH(#!/bin/bash
sleep "${FAKE_SIMULATOR_DELAY:-0}"
port="$FAKE_DIR/port"
: > "$port"
echo "$port"
trap 'rm -f "$port"; exit 0' TERM
while :; do sleep 0.05; done
)SH";

// The first program: with FAKE_RESTART=1 it starts its replacement as a language change does
// (a new session, not waited for; open descriptors inherited) and ends at once.
const char fakeProgram[] = R"SH(#!/bin/bash
if [ "${FAKE_REPLACEMENT:-0}" = 1 ]; then
  echo "$KESTRILON_SERIAL_PORTS" > "$FAKE_DIR/replacement-ports"
  touch "$FAKE_DIR/replacement-started"
  while [ ! -e "$FAKE_DIR/go" ]; do sleep 0.05; done
  if [ -e "${KESTRILON_SERIAL_PORTS%%:*}" ]; then echo alive; else echo gone; fi > "$FAKE_DIR/replacement-saw"
  exit 0
fi
echo "$KESTRILON_SERIAL_PORTS" > "$FAKE_DIR/first-ports"
if [ "${FAKE_RESTART:-0}" = 1 ]; then
  FAKE_REPLACEMENT=1 setsid "$0" --ui-language fr < /dev/null > /dev/null 2>&1 &
fi
exit 0
)SH";

struct StartScriptRun
{
    QTemporaryDir root;
    QString fake;
    QProcess start;

    bool prepare()
    {
        fake = root.filePath(QStringLiteral("fake"));
        const QString bin = root.filePath(QStringLiteral("build/bin"));
        return root.isValid() && QDir().mkpath(fake) && QDir().mkpath(bin)
               && QDir().mkpath(root.filePath(QStringLiteral("home")))
               && writeExecutableScript(bin + QStringLiteral("/Kestrilon-camera-preview"), fakeProgram)
               && writeExecutableScript(bin + QStringLiteral("/kestrilon-device-simulator"), fakeSimulator);
    }

    void run(bool restart, int simulatorDelaySeconds = 0)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KESTRILON_BUILD_DIR"), root.filePath(QStringLiteral("build")));
        environment.insert(QStringLiteral("KESTRILON_DATA_DIR"), root.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        environment.remove(QStringLiteral("KESTRILON_SERIAL_PORTS"));
        environment.insert(QStringLiteral("FAKE_DIR"), fake);
        environment.insert(QStringLiteral("FAKE_RESTART"), restart ? QStringLiteral("1") : QStringLiteral("0"));
        environment.insert(QStringLiteral("FAKE_SIMULATOR_DELAY"), QString::number(simulatorDelaySeconds));
        start.setProcessEnvironment(environment);
        start.setProcessChannelMode(QProcess::MergedChannels);
        start.start(QStringLiteral(KESTRILON_SOURCE_DIR "/scripts/start"), {QStringLiteral("--simulated-device")});
    }

    QString read(const QString &name) const
    {
        QFile file(fake + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
};

} // namespace

void tst_StartScript::simulatorOutlivesTheProgramThatReplacedIt()
{
    StartScriptRun run;
    QVERIFY(run.prepare());
    run.run(true);
    QVERIFY(run.start.waitForStarted());
    const QString port = run.fake + QStringLiteral("/port");
    // The first program has ended once its replacement runs; the device must still be there.
    // A script that ended before says why.
    const QString started = run.fake + QStringLiteral("/replacement-started");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started) || run.start.state() == QProcess::NotRunning, 600000);
    QVERIFY2(QFileInfo::exists(started), run.start.readAll().constData());
    QCOMPARE(run.read(QStringLiteral("first-ports")), port);
    QCOMPARE(run.read(QStringLiteral("replacement-ports")), port);
    QVERIFY(QFile(run.fake + QStringLiteral("/go")).open(QIODevice::WriteOnly));
    QVERIFY(run.start.waitForFinished(-1));
    QCOMPARE(run.start.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.start.exitCode() == 0, run.start.readAll().constData());
    QCOMPARE(run.read(QStringLiteral("replacement-saw")), QStringLiteral("alive"));
    // Stopped once the last program ended.
    QVERIFY(!QFileInfo::exists(port));
}

void tst_StartScript::simulatorEndsWithTheProgramWhenNothingReplacedIt()
{
    StartScriptRun run;
    QVERIFY(run.prepare());
    run.run(false);
    QVERIFY(run.start.waitForFinished(-1));
    QCOMPARE(run.start.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.start.exitCode() == 0, run.start.readAll().constData());
    QCOMPARE(run.read(QStringLiteral("first-ports")), run.fake + QStringLiteral("/port"));
    QVERIFY(!QFileInfo::exists(run.fake + QStringLiteral("/port")));
    QVERIFY(QFileInfo::exists(run.root.filePath(QStringLiteral("data/Kestrilon.ini"))));
}

// The script once gave the simulator five seconds to name its port and then stopped; a loaded
// machine took longer. It now waits for as long as the simulator runs.
void tst_StartScript::simulatorSlowToStartIsWaitedFor()
{
    StartScriptRun run;
    QVERIFY(run.prepare());
    run.run(false, 7);
    QVERIFY(run.start.waitForFinished(-1));
    QCOMPARE(run.start.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.start.exitCode() == 0, run.start.readAll().constData());
    QCOMPARE(run.read(QStringLiteral("first-ports")), run.fake + QStringLiteral("/port"));
    QVERIFY(!QFileInfo::exists(run.fake + QStringLiteral("/port")));
}

QTEST_MAIN(tst_StartScript)
#include "tst_StartScript.moc"
