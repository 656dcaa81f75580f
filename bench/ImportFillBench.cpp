// DB Import of a session file of `hours` hours (216,000 chart records and 3,600 pulse records an
// hour) in the examination window: how long the import's click holds the window's thread (target:
// at most 100 ms, whatever the file's length), then, while the import runs on its thread and the
// session's writer stores the raw packets, the longest gap between the ticks of a 5 ms timer on the
// window's thread (target: at most 100 ms), and the time until every chart record is a row (no
// target: reported).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_import_fill [hours=2] [rounds=3]

#include "BenchTarget.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Stands in for the person at the window: the file prompt gets `path` at once and every question
// is declined. Messages are appended to `said` in order, and main reads that list both to notice
// that an import has ended and to learn how it ended.
struct FileAsk : AskUser {
    QString path;
    QStringList said;
    void warn(const QString& text) override { said << text; }
    void inform(const QString& text) override { said << text; }
    bool confirm(const QString&) override { return false; }
    bool chooseFolder(const QString&, QString&) override { return false; }
    bool chooseOpenFile(const QString&, const QString&, const QString&, QString& chosen) override
    {
        chosen = path;
        return true;
    }
};

// Modal dialogs return Rejected without opening, so no nested event loop can stop the run to wait
// for input.
struct NoDialogs : DialogRunner {
    int exec(QDialog&) override { return QDialog::Rejected; }
    void show(QWidget&) override {}
};

// A session file: the customer's name, a time, `pulses` zero pulse records, `records` chart rows.
bool writeSessionFile(const QString& path, int records, int pulses)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QString name = QStringLiteral("Bench Import");
    // The name is stored as a 32-bit little-endian count of UTF-16 units, then two bytes per unit.
    // "Bench Import" has 12 units, so it takes 4 + 24 bytes, and the time and the pulse count
    // bring the head to 36.
    QByteArray head(4, '\0');
    qToLittleEndian<qint32>(name.size(), head.data());
    for (const QChar c : name) {
        char unit[2];
        qToLittleEndian<quint16>(c.unicode(), unit);
        head.append(unit, 2);
    }
    char field[4];
    qToLittleEndian<qint32>(1600000000, field);
    head.append(field, 4);
    qToLittleEndian<qint32>(pulses, field);
    head.append(field, 4);
    // The count is widened to qint64 before multiplying, so the block's size is not computed in
    // int.
    if (out.write(head) != head.size() || out.write(QByteArray(qint64(pulses) * PulseRecord::byteSize, '\0')) < 0)
        return false;
    // One buffer serves every block of 4096 rows; only the first 14 bytes of a row are rewritten,
    // so any others keep their zeros.
    QByteArray rows(qint64(ClassicDatabase::chartRowSize) * 4096, '\0');
    for (int r = 0; r < records; r += 4096) {
        // The last block may be short: 432,000 records make 105 full blocks and one of 1,920 rows.
        const int n = std::min(4096, records - r);
        for (int k = 0; k < n; ++k) {
            auto* row = reinterpret_cast<uchar*>(rows.data()) + k * ClassicDatabase::chartRowSize;
            // Values depend on the row's index in the whole file, not in the block, and wrap at
            // 65,536: row 1, word 2 holds 7 + 262 = 269.
            for (int word = 0; word < 7; ++word)
                qToLittleEndian<quint16>(quint16(((r + k) * 7 + word * 131) & 0xffff), row + 2 * word);
        }
        if (out.write(rows.constData(), qint64(n) * ClassicDatabase::chartRowSize) != qint64(n) * ClassicDatabase::chartRowSize)
            return false;
    }
    return true;
}

double median(std::vector<double> v)
{
    // Sorts its own copy, so the caller's order stays. An even count gives the upper middle value,
    // the third of four; an empty list makes at() throw.
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Text that is not a number converts to 0 and is raised to 1, so there is always at least one
    // hour and one round.
    const int hours = std::max(1, args.value(1, QStringLiteral("2")).toInt());
    const int rounds = std::max(1, args.value(2, QStringLiteral("3")).toInt());
    const int records = hours * 216000;

    const QString data = QFile::decodeName(qgetenv("KESTRILON_DATA_DIR"));
    const QString sessions = data + QStringLiteral("/sessions/");
    // The sessions folder lies inside the data folder, so mkpath also creates the place for the
    // settings, the import file and the database.
    if (data.isEmpty() || !QDir().mkpath(sessions))
        return 2;
    {
        // The enclosing block closes the file, which flushes the settings to disk before the
        // window is created.
        QFile ini(data + QStringLiteral("/Kestrilon.ini"));
        if (!ini.open(QIODevice::WriteOnly) || ini.write("[General]\nDeviceModel=Arvo-2\n") <= 0)
            return 2;
    }
    const QString file = data + QStringLiteral("/import.bst");
    if (!writeSessionFile(file, records, hours * 3600))
        return 2;
    const QString databasePath = data + QStringLiteral("/Kestrilon.db");
    ClassicDatabase db(databasePath);
    SaverEngine saver(sessions);
    HrvEngine hrv(nullptr);
    FileAsk ask;
    ask.path = file;
    NoDialogs dialogs;
    ClassicWindowInputs inputs;
    // The inputs carry plain pointers to locals of main, which must outlive the window.
    inputs.saver = &saver;
    inputs.hrvEngine = &hrv;
    inputs.classicDb = &db;
    inputs.localPort = 0;
    inputs.sessionsFolder = sessions;
    inputs.ask = &ask;
    inputs.dialogs = &dialogs;
    std::unique_ptr<QMainWindow> window = createClassicMainWindow(inputs);
    auto* main = qobject_cast<MainWindow*>(window.get());
    if (!main)
        return 2;
    window->show();
    // Handles the events of the first showing here, so they are not charged to the first click.
    QApplication::processEvents();

    std::printf("a %d-hour session file: %d chart records, %d pulse records; %d rounds\n", hours, records, hours * 3600,
                rounds);
    std::vector<double> clicks, gaps, fills;
    for (int round = 0; round < rounds; ++round) {
        // The import reports its end through `ask`, so a longer list than this means the round's
        // import has finished or failed.
        const int before = ask.said.size();
        QElapsedTimer tick;
        double longest = 0;
        QTimer ticks;
        // Records the time since the previous tick, so even an idle window shows about 5 ms; a
        // blocked event loop delays the tick and shows up as a longer gap.
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longest = std::max(longest, tick.nsecsElapsed() / 1e6);
            tick.restart();
        });
        QElapsedTimer click;
        click.start();
        main->form()->actionImport_to_DB->trigger();
        clicks.push_back(click.nsecsElapsed() / 1e6);
        // From the click on: the import on its thread, then the fill on the session's writer.
        tick.start();
        ticks.start(5);
        // Events must keep running here, because the ticks are delivered by this thread's event
        // loop.
        while (ask.said.size() == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Success is recognised by the exact wording, so a change to that message in the window
        // must be made here too.
        if (ask.said.last() != QLatin1String("Session was imported successfully!")) {
            std::fprintf(stderr, "the import failed: %s\n", qPrintable(ask.said.last()));
            return 2;
        }
        // The newest session is the import's; the rows are counted on a connection of their own.
        QVector<int> ids, customers, times;
        if (!db.sessions(ids, customers, times) || ids.isEmpty())
            return 2;
        // Taking the largest id makes the order in which sessions are listed irrelevant.
        const int session = *std::max_element(ids.begin(), ids.end());
        std::atomic<bool> whole{false};
        // Polling from a second thread keeps these queries out of the measured gaps. Any answer
        // but 1 leads to another look 20 ms later, so the fill time can come out late by about
        // that much.
        std::thread watch([&] {
            ClassicDatabase reader(databasePath);
            while (reader.rawFillDone(session, sessions + QString::number(session)) != 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            whole = true;
        });
        while (!whole.load())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ticks.stop();
        // Setting the flag is the thread's last act, so join hardly waits.
        watch.join();
        // The clock still runs from the click, so this figure covers the import as well as the
        // fill, in seconds where the other two are in milliseconds.
        fills.push_back(click.nsecsElapsed() / 1e9);
        gaps.push_back(longest);
    }
    // The targets are ceilings, so the worst round is judged, and one slow round is enough to
    // miss.
    const double click = *std::max_element(clicks.begin(), clicks.end());
    const double gap = *std::max_element(gaps.begin(), gaps.end());
    std::printf("import click holding the window, longest of %d: %.1f ms (target <= 100 ms)%s; median %.1f ms\n",
                rounds, click, BenchTarget::missed(click <= 100.0), median(clicks));
    std::printf("longest gap between the window's 5 ms ticks while the import and the fill ran: %.1f ms (target <= 100 ms)%s\n",
                gap, BenchTarget::missed(gap <= 100.0));
    std::printf("session stored and its raw packets whole after the click, median: %.2f s\n", median(fills));
    std::printf("every target met: %s\n", click <= 100.0 && gap <= 100.0 ? "yes" : "no");
    // Destroys the window while the database, the engines and the prompts it points to still
    // exist.
    window.reset();
    return 0;
}
