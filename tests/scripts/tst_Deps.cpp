#include "tests/scripts/ExecutableScript.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// scripts/deps runs before every build and start. It must leave a machine alone when everything is
// there (a package waiting for a trigger included), install only what dpkg does not have without
// upgrading the rest, and say what is missing when the index cannot be reached. dpkg-query,
// apt-get, sudo and locale are stood in for by scripts that record what they were asked.
class tst_Deps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void callsAptOnlyForMissingPackages_data();
    void callsAptOnlyForMissingPackages();

private:
    QTemporaryDir m_bin;
};

namespace {

// States come from $FAKE_STATES ("package state" lines); a package it does not name is installed,
// and the state "unknown" is one dpkg has never heard of (no output, exit 1).
const char fakeDpkgQuery[] = R"SH(#!/bin/sh
shift 2
status=0
for p; do
  state="$(awk -v p="$p" '$1 == p { print $2 }' "$FAKE_STATES")"
  [ -n "$state" ] || state=installed
  if [ "$state" = unknown ]; then
    echo "dpkg-query: no packages found matching $p" >&2; status=1
  else
    printf '%s %s\n' "$p" "$state"
  fi
done
exit $status
)SH";

// Records every call; an install fails until an update when $FAKE_NEEDS_UPDATE is 1.
const char fakeAptGet[] = R"SH(#!/bin/sh
echo "$*" >> "$FAKE_DIR/apt.log"
case "$1" in
  update)
    [ "${FAKE_UPDATE_FAILS:-0}" = 1 ] && { echo "E: cannot reach the mirror" >&2; exit 100; }
    touch "$FAKE_DIR/updated"; exit 0 ;;
  install)
    if [ "${FAKE_NEEDS_UPDATE:-0}" = 1 ] && [ ! -e "$FAKE_DIR/updated" ]; then
      echo "E: Unable to locate package" >&2; exit 100
    fi
    exit 0 ;;
esac
exit 1
)SH";

} // namespace

void tst_Deps::initTestCase()
{
    QVERIFY(m_bin.isValid());
    QVERIFY(writeExecutableScript(m_bin.filePath(QStringLiteral("dpkg-query")), fakeDpkgQuery));
    QVERIFY(writeExecutableScript(m_bin.filePath(QStringLiteral("apt-get")), fakeAptGet));
    QVERIFY(writeExecutableScript(m_bin.filePath(QStringLiteral("sudo")), "#!/bin/sh\nexec \"$@\"\n"));
    QVERIFY(writeExecutableScript(m_bin.filePath(QStringLiteral("locale")), "#!/bin/sh\necho C\necho fr_FR.utf8\n"));
}

void tst_Deps::callsAptOnlyForMissingPackages_data()
{
    QTest::addColumn<QString>("states");
    QTest::addColumn<bool>("needsUpdate");
    QTest::addColumn<bool>("updateFails");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("aptCalls");

    const QString install = QStringLiteral("install -y -qq --no-install-recommends --no-upgrade ");
    QTest::newRow("all installed") << QString() << false << false << 0 << QStringList();
    QTest::newRow("triggers pending") << QStringLiteral("cmake triggers-pending\nsqlite3 triggers-awaited\n")
                                      << false << false << 0 << QStringList();
    QTest::newRow("half configured") << QStringLiteral("ffmpeg half-configured\n") << false << false << 0
                                     << QStringList();
    QTest::newRow("not installed") << QStringLiteral("sqlite3 not-installed\n") << false << false << 0
                                   << QStringList{install + QStringLiteral("sqlite3")};
    QTest::newRow("config files and unknown") << QStringLiteral("cmake config-files\nsqlite3 unknown\n")
                                              << false << false << 0
                                              << QStringList{install + QStringLiteral("cmake sqlite3")};
    QTest::newRow("stale index") << QStringLiteral("sqlite3 not-installed\n") << true << false << 0
                                 << QStringList{install + QStringLiteral("sqlite3"), QStringLiteral("update -qq"),
                                                install + QStringLiteral("sqlite3")};
    QTest::newRow("offline") << QStringLiteral("sqlite3 not-installed\n") << true << true << 1
                             << QStringList{install + QStringLiteral("sqlite3"), QStringLiteral("update -qq")};
}

void tst_Deps::callsAptOnlyForMissingPackages()
{
    QFETCH(QString, states);
    QFETCH(bool, needsUpdate);
    QFETCH(bool, updateFails);
    QFETCH(int, exitCode);
    QFETCH(QStringList, aptCalls);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile statesFile(dir.filePath(QStringLiteral("states")));
    QVERIFY(statesFile.open(QIODevice::WriteOnly));
    statesFile.write(states.toUtf8());
    statesFile.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), m_bin.path() + QStringLiteral(":/usr/bin:/bin"));
    env.insert(QStringLiteral("FAKE_STATES"), statesFile.fileName());
    env.insert(QStringLiteral("FAKE_DIR"), dir.path());
    env.insert(QStringLiteral("FAKE_NEEDS_UPDATE"), needsUpdate ? QStringLiteral("1") : QStringLiteral("0"));
    env.insert(QStringLiteral("FAKE_UPDATE_FAILS"), updateFails ? QStringLiteral("1") : QStringLiteral("0"));

    QProcess deps;
    deps.setProcessEnvironment(env);
    deps.start(QStringLiteral("/bin/bash"), {QStringLiteral(KESTRILON_SOURCE_DIR "/scripts/deps")});
    QVERIFY(deps.waitForFinished(-1));
    const QString err = QString::fromUtf8(deps.readAllStandardError());
    QCOMPARE(deps.exitStatus(), QProcess::NormalExit);
    QVERIFY2(deps.exitCode() == exitCode, qPrintable(err));

    QStringList calls;
    QFile log(dir.filePath(QStringLiteral("apt.log")));
    if (log.open(QIODevice::ReadOnly))
        calls = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(calls, aptCalls);
    if (exitCode != 0) {
        // Offline: the message names what is missing instead of failing half-way.
        QVERIFY2(err.contains(QStringLiteral("Missing packages: sqlite3")), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(tst_Deps)
#include "tst_Deps.moc"
