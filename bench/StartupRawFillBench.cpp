// The classic start-up over an office whose sessions all wait for their raw packets (2,000
// sessions of one hour, 216,000 chart records each, as a database from before the rows were
// stored): the time from the road's start to a window that answers its first event, against the
// same start with nothing to fill (the same sessions without charts, watched as long, its stalls
// printed for comparison), in the same run (target: at most that time plus 1 s); then, for
// `seconds` while the fill runs behind the window, the
// longest stall of the window's thread: the longest gap between the ticks of a 5 ms timer and the
// longest write of the window's own connection (one every tenth tick), each against 100 ms. The window then
// closes, the fill stops after its slice, and the rows stored so far are counted. The charts are
// one file under every session's name (hard links), so that the office takes little disk.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_startup_raw_fill [sessions=2000] [records=216000] [seconds=10]

#include "BenchTarget.h"
#include "app/ClassicDatabase.h"
#include "app/InterfaceLanguageRestart.h"
#include "app/ApplicationUiTranslator.h"
#include "app/ui/ClassicStartup.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ClassicWindowInputs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

struct Run {
    double usableSeconds = -1;
    double longestGapMs = 0;
    double longestWriteMs = 0;
    int writes = 0;
    int failedWrites = 0;
};

// A window that notes when its first event runs, then ticks every 5 ms for `seconds`, writing an
// option through the window's connection at each tick, and closes.
class ProbeWindow : public QMainWindow
{
public:
    ProbeWindow(const ClassicWindowInputs& inputs, const QElapsedTimer& sinceStart, int seconds, Run& run)
        : m_db(inputs.classicDb), m_run(run), m_seconds(seconds)
    {
        QTimer::singleShot(0, this, [this, &sinceStart] {
            m_run.usableSeconds = sinceStart.nsecsElapsed() / 1e9;
            m_clock.start();
            m_last = 0;
            m_tick.start(5);
        });
        connect(&m_tick, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_run.longestGapMs = std::max(m_run.longestGapMs, (now - m_last) / 1e6);
            if (m_db && ++m_ticks % 10 == 0) {
                QElapsedTimer write;
                write.start();
                if (!m_db->writeOption(QStringLiteral("bench-window-write"), int(now / 1000000)))
                    ++m_run.failedWrites;
                ++m_run.writes;
                m_run.longestWriteMs = std::max(m_run.longestWriteMs, write.nsecsElapsed() / 1e6);
            }
            m_last = m_clock.nsecsElapsed();
            if (m_last > qint64(m_seconds) * 1000000000) {
                m_tick.stop();
                close();
            }
        });
    }

private:
    ClassicDatabase* m_db;
    Run& m_run;
    int m_seconds;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    int m_ticks = 0;
};

struct QuietAsk : AskUser {
    void warn(const QString& text) override { std::fprintf(stderr, "warning: %s\n", qPrintable(text)); }
    void inform(const QString&) override {}
    bool confirm(const QString&) override { return false; }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

// Modal questions are answered at once; notices are shown, as the program shows them (a progress
// notice never shown would show itself later and keep the program from ending with its window).
struct NoDialogs : DialogRunner {
    int exec(QDialog&) override { return QDialog::Rejected; }
    void show(QWidget& notice) override { notice.show(); }
};

QByteArray chartBytes(int records)
{
    QByteArray bytes(qint64(records) * ClassicDatabase::chartRowSize, '\0');
    for (int r = 0; r < records; ++r) {
        auto* row = reinterpret_cast<uchar*>(bytes.data()) + qint64(r) * ClassicDatabase::chartRowSize;
        for (int word = 0; word < 7; ++word)
            qToLittleEndian<quint16>(quint16((r * 7 + word * 131) & 0xffff), row + 2 * word);
        row[24] = uchar(r % 5 == 0 ? 1 : 0);
    }
    return bytes;
}

// A data folder with `sessions` sessions and no raw packets; with charts, one file linked under
// every session's id.
bool makeOffice(const QString& data, int sessions, int records, bool charts)
{
    if (!QDir().mkpath(data + QStringLiteral("sessions")))
        return false;
    QFile ini(data + QStringLiteral("Kestrilon.ini"));
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[Setting]\nlogs=0\nLocal_Port=0\n") <= 0)
        return false;
    ini.close();
    {
        ClassicDatabase db(data + QStringLiteral("Kestrilon.db"));
        if (!db.isOpen())
            return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(data + QStringLiteral("Kestrilon.db")).constData(), &db) != SQLITE_OK)
        return false;
    const QByteArray sql = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                          "INSERT INTO sessions (id, userID, time) SELECT i, 1, 1600000000 + i FROM n;")
                               .arg(sessions)
                               .toUtf8();
    const bool inserted = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!inserted || !charts)
        return inserted;
    const QString first = data + QStringLiteral("sessions/1");
    QFile chart(first);
    const QByteArray bytes = chartBytes(records);
    if (!chart.open(QIODevice::WriteOnly) || chart.write(bytes) != bytes.size())
        return false;
    chart.close();
    for (int id = 2; id <= sessions; ++id) {
        const QByteArray name = QFile::encodeName(data + QStringLiteral("sessions/") + QString::number(id));
        if (::link(QFile::encodeName(first).constData(), name.constData()) != 0)
            return false;
    }
    return true;
}

bool runStart(const QString& data, int seconds, Run& run)
{
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(data));
    ClassicStartupSeams seams;
    QuietAsk ask;
    NoDialogs dialogs;
    seams.ask = &ask;
    seams.dialogs = &dialogs;
    QElapsedTimer sinceStart;
    seams.windowFactory = [&](const ClassicWindowInputs& inputs) {
        return std::unique_ptr<QMainWindow>(new ProbeWindow(inputs, sinceStart, seconds, run));
    };
    // The waits a test gives the road: no device to look for.
    seams.pausePasses = 2;
    seams.pauseSleepMs = 5;
    seams.discoveryTiming.bleScanMs = 100;
    seams.discoveryTiming.connectingPasses = 3;
    seams.discoveryTiming.connectingSleepMs = 10;
    seams.discoveryTiming.serialSettleMs = 50;
    seams.engineTiming.serialSettleMs = 50;
    seams.engineTiming.firstPacketWaitMs = 3000;
    seams.engineTiming.minAttemptIntervalMs = 100;
    seams.portLister = [](QStringList& ports) {
        ports.clear();
        return true;
    };
    seams.collectSelection = [](DiscoveryProgress*) { return DeviceSelectionData(); };
    seams.restartStarter = [](const RestartCommand&) { return true; };
    InterfaceLanguageRestart restart;
    restart.settingsPath = data + QStringLiteral("interface-language.ini");
    KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("en"));
    sinceStart.start();
    const int code = runClassicStartup(QStringList{QStringLiteral("bench_startup_raw_fill")}, QStringLiteral("en"),
                                       nullptr, restart, translator, seams);
    return code == 0 && run.usableSeconds >= 0;
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sessions = std::max(1, args.value(1, QStringLiteral("2000")).toInt());
    const int records = std::max(1, args.value(2, QStringLiteral("216000")).toInt());
    const int seconds = std::max(1, args.value(3, QStringLiteral("10")).toInt());

    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    const QString quiet = dir.filePath(QStringLiteral("nothing-to-fill/"));
    const QString full = dir.filePath(QStringLiteral("all-to-fill/"));
    if (!makeOffice(quiet, sessions, records, false) || !makeOffice(full, sessions, records, true)) {
        std::fprintf(stderr, "could not make the offices\n");
        return 2;
    }
    std::printf("%d sessions, %d chart records each (%.1f MiB, one file under every id); %d s watched\n", sessions,
                records, records * double(ClassicDatabase::chartRowSize) / 1048576.0, seconds);
    std::fflush(stdout);

    Run nothing;
    if (!runStart(quiet, seconds, nothing)) {
        std::fprintf(stderr, "the start with nothing to fill failed\n");
        return 2;
    }
    Run filling;
    if (!runStart(full, seconds, filling)) {
        std::fprintf(stderr, "the start with sessions to fill failed\n");
        return 2;
    }
    const QString rowsSql = QStringLiteral("SELECT count(*), count(DISTINCT sessionID) FROM rawpacket;");
    qint64 rows = -1;
    int filled = -1;
    {
        ClassicDatabase db(full + QStringLiteral("Kestrilon.db"));
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db.handle(), rowsSql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
            filled = sqlite3_column_int(statement, 1);
        }
        sqlite3_finalize(statement);
    }
    if (rows <= 0) {
        std::fprintf(stderr, "the fill stored nothing while the window was up\n");
        return 2;
    }
    const double bound = nothing.usableSeconds + 1.0;
    const bool usable = filling.usableSeconds <= bound;
    const bool gap = filling.longestGapMs <= 100.0;
    const bool write = filling.longestWriteMs <= 100.0;
    std::printf("usable window, nothing to fill: %.3f s; then, for comparison, its longest tick gap %.1f ms and "
                "longest write %.1f ms over %d writes\n",
                nothing.usableSeconds, nothing.longestGapMs, nothing.longestWriteMs, nothing.writes);
    std::printf("usable window, %d sessions to fill: %.3f s (target <= %.3f s)%s\n", sessions, filling.usableSeconds,
                bound, BenchTarget::missed(usable));
    std::printf("longest gap between the window's 5 ms ticks while filling: %.1f ms (target <= 100 ms)%s\n",
                filling.longestGapMs, BenchTarget::missed(gap));
    std::printf("longest write of the window's connection while filling: %.1f ms (target <= 100 ms)%s, over %d "
                "writes, %d refused\n",
                filling.longestWriteMs, BenchTarget::missed(write), filling.writes, filling.failedWrites);
    std::printf("rows stored behind the window: %lld in %d sessions (%.0f rows/s)\n", rows, filled,
                rows / double(seconds));
    std::printf("every target met: %s\n", usable && gap && write ? "yes" : "no");
    return 0;
}
