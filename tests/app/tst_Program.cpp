// Runs the built main program the way a script or an installer does.
#include "tests/SqliteShell.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

namespace {

const QString program = QStringLiteral(KESTRILON_BINARY_DIR "/bin/Kestrilon-camera-preview");

struct Run
{
    bool finished = false;
    int exitCode = -1000;
    QByteArray out;
    QByteArray err;
};

const QByteArray checkKeys =
    "{\"av_synchronization_verified\":false,\"contract\":\"legacy-media-runtime-check-1\","
    "\"customer_release_approved\":false,\"decode_verified\":false,"
    "\"device_capture_requested\":false,\"initialization_available\":%1,"
    "\"media_opened\":false,\"network_requested\":false}\n";

QByteArray checkLine(bool available)
{
    QByteArray line = checkKeys;
    return line.replace("%1", available ? "true" : "false");
}

QString sqlite(const QString& database, const char* sql)
{
    return sqliteshell::query(database, QString::fromLatin1(sql), {QStringLiteral("-batch")});
}

QByteArray sha256(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QByteArray();
    return process.readAllStandardOutput().left(64);
}

// Copies the program's libVLC and libVLC core into `folder`, which then holds a runtime of
// its own: libVLC looks for its plugins only beside its core library. Answers the folder of
// the machine's core library (where its plugins are) or an empty text on failure.
QString copyLibVlc(const QString& folder)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {program});
    if (!ldd.waitForFinished(-1) || !QDir().mkpath(folder))
        return QString();
    const QString listing = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    QString coreFolder;
    int copied = 0;
    const QRegularExpression line(QStringLiteral("(libvlc(core)?\\.so\\.\\d+) => (\\S+)"));
    auto it = line.globalMatch(listing);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString source = QFileInfo(match.captured(3)).canonicalFilePath();
        const QString target = folder + QLatin1Char('/') + match.captured(1);
        QFile::remove(target);
        if (!QFile::copy(source, target))
            return QString();
        if (!match.captured(2).isEmpty())
            coreFolder = QFileInfo(source).absolutePath();
        ++copied;
    }
    return copied == 2 ? coreFolder : QString();
}

// Mirrors `from` into `to` with links, leaving out the files named in `left` (relative paths);
// a folder holding none of them is linked whole.
bool mirrorWithout(const QString& from, const QString& to, const QStringList& left)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        QStringList inside;
        for (const QString& path : left) {
            if (path.startsWith(name + QLatin1Char('/')))
                inside << path.mid(name.size() + 1);
        }
        const QString target = to + QLatin1Char('/') + name;
        if (left.contains(name))
            continue;
        if (!inside.isEmpty()) {
            if (!mirrorWithout(entry.filePath(), target, inside))
                return false;
        } else if (!QFile::link(entry.filePath(), target)) {
            return false;
        }
    }
    return true;
}

}

class tst_Program : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_data;

    QProcessEnvironment environment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        m_data = m_dir.filePath(QStringLiteral("data%1").arg(++m_counter));
        env.insert(QStringLiteral("KESTRILON_DATA_DIR"), m_data);
        env.insert(QStringLiteral("KESTRILON_KEY_DIR"), m_data + QStringLiteral("/keys"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        return env;
    }

    Run run(const QStringList& arguments, QProcessEnvironment env = QProcessEnvironment())
    {
        if (env.isEmpty())
            env = environment();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        Run result;
        if (!process.waitForStarted(-1))
            return result;
        // Nothing here may wait for a person: a chooser would leave the process hanging.
        result.finished = process.waitForFinished(60000);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(-1);
            return result;
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2000;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath(QStringLiteral("self")).toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("self/keys")).toUtf8());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("runtime"))));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    }

    void listsTheInterfaceLanguages_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("alone") << QStringList{"--list-interface-languages"};
        QTest::newRow("beside an unknown language")
            << QStringList{"--ui-language", "xx", "--list-interface-languages"};
        QTest::newRow("beside a doubled language")
            << QStringList{"--list-interface-languages", "--ui-language", "he", "--ui-language", "he"};
        QTest::newRow("beside a trailing option") << QStringList{"--list-interface-languages", "--ui-language"};
    }

    void listsTheInterfaceLanguages()
    {
        QFETCH(QStringList, arguments);
        const Run r = run(arguments);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QByteArray("en | English\nhe | Hebrew\nar | Arabic\nru | Russian\n"
                                   "fr | French\nes | Spanish\n"));
        QVERIFY2(!QFile::exists(m_data), "listing touches no data folder");
    }

    void invalidUiLanguageEndsSilentlyWithFour_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("twice, same value") << QStringList{"--ui-language", "he", "--ui-language", "he"};
        QTest::newRow("twice, other values") << QStringList{"--ui-language", "he", "--ui-language", "fr"};
        QTest::newRow("last argument") << QStringList{"--legacy-media-runtime-check", "--ui-language"};
        QTest::newRow("unknown value") << QStringList{"--ui-language", "xx"};
        QTest::newRow("alias with region") << QStringList{"--ui-language", "eng-us"};
    }

    void invalidUiLanguageEndsSilentlyWithFour()
    {
        QFETCH(QStringList, arguments);
        const Run r = run(arguments);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 4);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(r.err, QByteArray());
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/interface-language.ini")));
    }

    // A script or an installer may run without any display: what only prints (or ends on its
    // options) answers there as it does on a desktop, instead of the GUI application aborting.
    void printingOptionsNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("out");
        const QByteArray list = "en | English\nhe | Hebrew\nar | Arabic\nru | Russian\nfr | French\nes | Spanish\n";
        QTest::newRow("language list") << QStringList{"--list-interface-languages"} << 0 << list;
        QTest::newRow("language list beside a road")
            << QStringList{"--preparation-preview", "--list-interface-languages"} << 0 << list;
        QTest::newRow("unknown language") << QStringList{"--ui-language", "xx"} << 4 << QByteArray();
        QTest::newRow("language as the last argument") << QStringList{"--ui-language"} << 4 << QByteArray();
        QTest::newRow("media runtime check") << QStringList{"--legacy-media-runtime-check"} << 0 << checkLine(true);
        QTest::newRow("smoke test without its path") << QStringList{"--preparation-smoke-new"} << 2 << QByteArray();
        QTest::newRow("smoke test without its path, in Hebrew")
            << QStringList{"--ui-language", "he", "--preparation-preview", "--preparation-smoke-new"} << 2
            << QByteArray();
    }

    void printingOptionsNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QByteArray, out);
        QProcessEnvironment env = environment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(variable));
        const Run r = run(arguments, env);
        QVERIFY(r.finished);
        QVERIFY2(r.exitCode == code, qPrintable(QStringLiteral("exit %1: %2").arg(r.exitCode).arg(QString::fromLocal8Bit(r.err))));
        QCOMPARE(r.out, out);
        QVERIFY2(!r.err.contains("display"), r.err.constData());
    }

    // No chooser may appear (the run would hang); the language is not saved; the classic road
    // goes up to the examination window, which this program is not given, says so and ends with -1.
    // The road runs through to the examination window: its live-data server answers on the
    // settings file's port, and no chooser was asked. Nobody closes the window here, so the
    // test ends the process itself.
    void givenLanguageIsAcceptedWithoutChooser()
    {
        QProcessEnvironment env = environment();
        QVERIFY(QDir().mkpath(m_data));
        const int port = 20000 + (QCoreApplication::applicationPid() % 20000);
        QFile ini(m_data + QStringLiteral("/Kestrilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Setting]\nlogs=0\nLocal_Port=%1\n").arg(port).toLatin1());
        ini.close();
        // No serial port to choose among: the system's are the machine's, none is added.
        env.remove(QStringLiteral("KESTRILON_SERIAL_PORTS"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {QStringLiteral("--ui-language"), QStringLiteral("HEBREW")});
        QVERIFY(process.waitForStarted(-1));
        const QString url = QStringLiteral("http://127.0.0.1:%1/GetData.html").arg(port);
        bool answered = false;
        for (int attempt = 0; attempt < 120 && !answered && process.state() == QProcess::Running; ++attempt) {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--max-time"),
                                                QStringLiteral("2"), url});
            QVERIFY(curl.waitForFinished(-1));
            answered = curl.exitCode() == 0;
            if (!answered)
                QTest::qWait(500);
        }
        const bool stillRunning = process.state() == QProcess::Running;
        process.kill();
        process.waitForFinished(-1);
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(answered, err.constData());
        QVERIFY2(stillRunning, err.constData());
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/interface-language.ini")));
        QFile log(m_data + QStringLiteral("/DeviceSearch.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Application startup\r\n"));
        QVERIFY(QFile::exists(m_data + QStringLiteral("/Kestrilon.db")));
    }

    // A start prints nothing on standard output or standard error: what the examiner does not
    // need to see (a Bluetooth search that cannot start, say) goes to the data folder's logs.
    // The program runs on an X server of its own (Xvfb, 1024x768), as an examiner's would: Qt's
    // headless platform prints notes of its own.
    void startPrintsNothing_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void startPrintsNothing()
    {
        QFETCH(QString, language);
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY2(xvfb.waitForStarted(-1), "Xvfb cannot start: scripts/deps installs it with the package xvfb");
        const auto endXvfb = qScopeGuard([&] {
            xvfb.terminate();
            xvfb.waitForFinished(-1);
        });
        // Xvfb writes its display number once it accepts connections.
        QTRY_VERIFY_WITH_TIMEOUT(xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning, 60000);
        const QByteArray display = xvfb.readLine().trimmed();
        QVERIFY2(!display.isEmpty(), xvfb.readAllStandardError().constData());

        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("XAUTHORITY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("KESTRILON_SERIAL_PORTS"));
        QVERIFY(QDir().mkpath(m_data));
        const int port = 20000 + ((QCoreApplication::applicationPid() + 7 + m_counter) % 20000);
        QFile ini(m_data + QStringLiteral("/Kestrilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Setting]\nlogs=0\nLocal_Port=%1\n").arg(port).toLatin1());
        ini.close();
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, {QStringLiteral("--ui-language"), language});
        QVERIFY(process.waitForStarted(-1));
        const QString url = QStringLiteral("http://127.0.0.1:%1/GetData.html").arg(port);
        bool answered = false;
        for (int attempt = 0; attempt < 120 && !answered && process.state() == QProcess::Running; ++attempt) {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--max-time"),
                                                QStringLiteral("2"), url});
            QVERIFY(curl.waitForFinished(-1));
            answered = curl.exitCode() == 0;
            if (!answered)
                QTest::qWait(500);
        }
        process.kill();
        process.waitForFinished(-1);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(answered, err.constData());
        QCOMPARE(out, QByteArray());
        QCOMPARE(err, QByteArray());
        // The device search ran, Bluetooth included, and its log kept what it had to say.
        QFile log(m_data + QStringLiteral("/DeviceSearch.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        QVERIFY2(lines.contains("BLE scan started\r\n") && lines.contains("Total raw candidates: "), lines.constData());
    }

    // Started under a permissive umask, the program still creates every file and folder of the
    // data folder for the user alone; the folder it was given open to others is named in the log.
    void freshDataFolderIsTheUsersAlone()
    {
        QProcessEnvironment env = environment();
        QVERIFY(QDir().mkpath(m_data));
        QVERIFY(QFile::setPermissions(m_data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        const int port = 20000 + ((QCoreApplication::applicationPid() + 7919) % 20000);
        QFile ini(m_data + QStringLiteral("/Kestrilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Setting]\nlogs=1\nLocal_Port=%1\n").arg(port).toLatin1());
        ini.close();
        env.remove(QStringLiteral("KESTRILON_SERIAL_PORTS"));
        QProcess process;
        process.setProcessEnvironment(env);
        const mode_t kept = ::umask(022);
        process.start(program, {QStringLiteral("--ui-language"), QStringLiteral("en")});
        ::umask(kept);
        QVERIFY(process.waitForStarted(-1));
        const QString url = QStringLiteral("http://127.0.0.1:%1/GetData.html").arg(port);
        bool answered = false;
        for (int attempt = 0; attempt < 120 && !answered && process.state() == QProcess::Running; ++attempt) {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--max-time"),
                                                QStringLiteral("2"), url});
            QVERIFY(curl.waitForFinished(-1));
            answered = curl.exitCode() == 0;
            if (!answered)
                QTest::qWait(500);
        }
        process.kill();
        process.waitForFinished(-1);
        QVERIFY2(answered, process.readAllStandardError().constData());

        // find, as a user would check it: the mode and the type letter, which no locale translates
        // (stat's "%F" names the type in the user's language).
        QProcess find;
        find.start(QStringLiteral("find"), {m_data, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                            QStringLiteral("-not"), QStringLiteral("-name"), QStringLiteral("Kestrilon.ini"),
                                            QStringLiteral("-printf"), QStringLiteral("%m %y %p\\n")});
        QVERIFY(find.waitForFinished(-1));
        QCOMPARE(find.exitCode(), 0);
        const QStringList entries =
            QString::fromUtf8(find.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!entries.isEmpty());
        QStringList open;
        for (const QString &entry : entries) {
            const bool folder = entry.section(QLatin1Char(' '), 1, 1) == QLatin1String("d");
            if (!entry.startsWith(folder ? QLatin1String("700 ") : QLatin1String("600 ")))
                open << entry;
        }
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        for (const char *made : {"/Kestrilon.db", "/MainLog.log", "/WorkflowMigrations.log", "/sessions",
                                 "/logs/WorkflowStartup.log"})
            QVERIFY2(QFile::exists(m_data + QLatin1String(made)), made);
        QFile log(m_data + QStringLiteral("/MainLog.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QCOMPARE(text.count("Data folder is open to other users (mode 755): "), 1);
    }

    void mediaRuntimeCheckPrintsOneLine()
    {
        const Run r = run({QStringLiteral("--legacy-media-runtime-check")});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, checkLine(true));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/interface-language.ini")));
    }

    void mediaRuntimeCheckWinsOverPreparation()
    {
        const Run r = run({QStringLiteral("--preparation-preview"), QStringLiteral("--legacy-media-runtime-check"),
                           QStringLiteral("--preparation-smoke-new")});
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, checkLine(true));
    }

    // libVLC finds its plugins beside its core library; a copy of the two libraries without
    // them is a runtime that cannot start.
    void mediaRuntimeCheckReportsAnUnavailableRuntime()
    {
        const QString lonely = m_dir.filePath(QStringLiteral("lonely-vlc"));
        QVERIFY(!copyLibVlc(lonely).isEmpty());
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), lonely);
        env.remove(QStringLiteral("VLC_PLUGIN_PATH"));
        const Run r = run({QStringLiteral("--legacy-media-runtime-check")}, env);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 8);
        QCOMPARE(r.out, checkLine(false));
    }

    // A runtime that starts but cannot draw into the player's X window would show a black
    // picture: without the X window embedding or the plain X11 display it counts as unavailable.
    // The same copy with every plugin is available, so the copy itself is sound.
    void mediaRuntimeCheckNeedsTheXVideoOutput_data()
    {
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("available");
        QTest::newRow("every plugin") << QStringList{} << true;
        QTest::newRow("no X11 display") << QStringList{"plugins/video_output/libxcb_x11_plugin.so"} << false;
        QTest::newRow("no X window embedding") << QStringList{"plugins/video_output/libxcb_window_plugin.so"} << false;
        QTest::newRow("no video output plugins") << QStringList{"plugins/video_output"} << false;
    }

    void mediaRuntimeCheckNeedsTheXVideoOutput()
    {
        QFETCH(QStringList, left);
        QFETCH(bool, available);
        const QString runtime = m_dir.filePath(QStringLiteral("vlc-runtime%1").arg(++m_counter));
        const QString coreFolder = copyLibVlc(runtime);
        QVERIFY(!coreFolder.isEmpty());
        const QString plugins = coreFolder + QStringLiteral("/vlc");
        for (const QString& path : left)
            QVERIFY2(QFileInfo::exists(plugins + QLatin1Char('/') + path), qPrintable(path));
        QVERIFY(mirrorWithout(plugins, runtime + QStringLiteral("/vlc"), left));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), runtime);
        env.remove(QStringLiteral("VLC_PLUGIN_PATH"));
        const Run r = run({QStringLiteral("--legacy-media-runtime-check")}, env);
        QVERIFY(r.finished);
        QCOMPARE(r.out, checkLine(available));
        QCOMPARE(r.exitCode, available ? 0 : 8);
    }

    void numbersKeepTheirDecimalPointUnderFrench()
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("fr_FR.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("fr_FR.UTF-8"));
        // The same environment must really select French, or the run proves nothing.
        QProcess locale;
        locale.setProcessEnvironment(env);
        locale.start(QStringLiteral("locale"), {QStringLiteral("-k"), QStringLiteral("decimal_point")});
        QVERIFY(locale.waitForFinished(-1));
        QCOMPARE(locale.readAllStandardOutput().trimmed(), QByteArray("decimal_point=\",\""));
        QCOMPARE(locale.readAllStandardError(), QByteArray());

        const Run r = run({QStringLiteral("--legacy-media-runtime-check")}, env);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, checkLine(true));
    }

    // The smoke test creates a schema-5 database, shows the window and closes it 300 ms later.
    void smokeTestCreatesANewDatabase_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("alone") << QStringList{};
        QTest::newRow("beside the preview") << QStringList{"--preparation-preview"};
        QTest::newRow("in Hebrew") << QStringList{"--ui-language", "he"};
    }

    void smokeTestCreatesANewDatabase()
    {
        QFETCH(QStringList, extra);
        const QString folder = m_dir.filePath(QStringLiteral("smoke%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/new.ksnext");
        QElapsedTimer clock;
        clock.start();
        const Run r = run(QStringList{"--preparation-smoke-new", path} + extra);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(elapsed >= 300, qPrintable(QString::number(elapsed)));
        QCOMPARE(sqlite(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(sqlite(path, "SELECT value FROM metadata WHERE key='schema_version'"), QStringLiteral("5"));
        // The window's store let go of the database: only the database is left beside nothing else
        // of ours, and no language was saved by a test mode.
        QVERIFY(!QFile::exists(path + QStringLiteral(".next-lock")));
        QVERIFY(!QFile::exists(m_data + QStringLiteral("/interface-language.ini")));
    }

    // Refusals end with 2 and change nothing on disk.
    void smokeTestRefusals_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("no path") << "none";
        QTest::newRow("same path again") << "again";
        QTest::newRow("text suffix") << "txt";
        QTest::newRow("link to a new name") << "dangling";
        QTest::newRow("link to a database") << "link";
        QTest::newRow("missing folder") << "folder";
        QTest::newRow("blank path") << "blank";
    }

    void smokeTestRefusals()
    {
        QFETCH(QString, which);
        const QString folder = m_dir.filePath(QStringLiteral("refusal%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(folder));
        const QString existing = folder + QStringLiteral("/existing.ksnext");
        {
            const Run first = run({"--preparation-smoke-new", existing});
            QCOMPARE(first.exitCode, 0);
        }
        QStringList arguments{"--preparation-smoke-new"};
        if (which == QLatin1String("again")) {
            arguments << existing;
        } else if (which == QLatin1String("txt")) {
            arguments << folder + QStringLiteral("/new.txt");
        } else if (which == QLatin1String("dangling")) {
            QVERIFY(QFile::link(folder + QStringLiteral("/target.ksnext"), folder + QStringLiteral("/link.ksnext")));
            arguments << folder + QStringLiteral("/link.ksnext");
        } else if (which == QLatin1String("link")) {
            QVERIFY(QFile::link(existing, folder + QStringLiteral("/link.ksnext")));
            arguments << folder + QStringLiteral("/link.ksnext");
        } else if (which == QLatin1String("folder")) {
            arguments << folder + QStringLiteral("/absent/new.ksnext");
        } else if (which == QLatin1String("blank")) {
            arguments << QStringLiteral("   ");
        }
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        const QByteArray digest = sha256(existing);
        QVERIFY(!digest.isEmpty());
        const Run r = run(arguments);
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
        QCOMPARE(sha256(existing), digest);
    }

    // Power cut while the window is up over its new database: the file that is left is a sound
    // database, and the name stays taken (a later smoke test on it ends with 2, changing nothing).
    void killedSmokeTestLeavesASoundDatabase()
    {
        const QString folder = m_dir.filePath(QStringLiteral("killed%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/killed.ksnext");
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, {"--preparation-smoke-new", path});
        QVERIFY(process.waitForStarted(-1));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path) || process.state() != QProcess::Running, 30000);
        QVERIFY(process.state() == QProcess::Running);
        process.kill();
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(sqlite(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
        const QByteArray digest = sha256(path);
        const Run again = run({"--preparation-smoke-new", path});
        QCOMPARE(again.exitCode, 2);
        QCOMPARE(sha256(path), digest);
    }

    // A second program racing on the same new name: exactly one creates it, the other ends with 2.
    void twoSmokeTestsRaceForOneName()
    {
        const QString folder = m_dir.filePath(QStringLiteral("race%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/race.ksnext");
        QProcess a;
        QProcess b;
        a.setProcessEnvironment(environment());
        b.setProcessEnvironment(environment());
        a.start(program, {"--preparation-smoke-new", path});
        b.start(program, {"--preparation-smoke-new", path});
        QVERIFY(a.waitForFinished(-1));
        QVERIFY(b.waitForFinished(-1));
        QList<int> codes{a.exitCode(), b.exitCode()};
        std::sort(codes.begin(), codes.end());
        QCOMPARE(codes, (QList<int>{0, 2}));
        QCOMPARE(sqlite(path, "PRAGMA integrity_check"), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_Program.moc"
