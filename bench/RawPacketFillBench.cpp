// The raw packets of a stopped 1-hour session (216,000 chart records): the fill through
// ClassicDatabase::fillRawPacketsFromChart against the sqlite3 shell importing the same rows from
// CSV into the same table in one transaction, on the same disk in the same run (target: at most
// 2x); then the whole Stop of such a session (recorder close, label, chart reset, fill).
//
//   build/bench/bench_raw_packet_fill [records] [rounds]

#include "BenchTarget.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/tools/PulseWave.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Answers for the operator without a dialog: confirmations and folder choices are declined, so
// nothing waits for input, while warnings still reach stderr.
struct SilentAsk : AskUser {
    void warn(const QString& text) override { std::fprintf(stderr, "warning: %s\n", qPrintable(text)); }
    void inform(const QString&) override {}
    bool confirm(const QString&) override { return false; }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

// Plays the window for both QuestionMarks and SessionControl. QuestionMarks takes the port in its
// constructor, so `marks` can only be set afterwards; resetLiveView uses it without a null check,
// so it must be set before the session starts.
struct Port : QuestionMarks::Port, SessionControl::Port {
    LiveIntake& intake;
    SaverEngine& saver;
    HrvEngine& hrv;
    QuestionMarks* marks = nullptr;
    Port(LiveIntake& i, SaverEngine& s, HrvEngine& h) : intake(i), saver(s), hrv(h) {}
    int currentSampleIndex() override
    {
        // Pending samples are taken in before the size is read, so the index does not lag behind
        // packets already notified.
        intake.takeSamples(0);
        return intake.channelData[0].size();
    }
    int sampleCount() override { return currentSampleIndex(); }
    void showStatus(const QString&) override {}
    void showStatus(const QString&, int) override {}
    void showAskButton(bool) override {}
    void allAnswered() override {}
    int stripWidth() override { return 600; }
    void haltOnEvidenceFailure(const QString&) override {}
    bool sensorConnected() override { return true; }
    void runStartDialog(int& customer, int& set) override
    {
        // The ids of the one customer and the one question set that main inserts into each fresh
        // database.
        customer = 1;
        set = 1;
    }
    void resetLiveView() override
    {
        intake.resetSeries();
        hrv.reset();
        saver.closeSession();
        marks->clear();
    }
    void discardSamples() override { intake.resetSeries(); }
    void setSessionUiMode(bool, bool) override {}
    void showRecordingUi() override {}
    void setWindowTitleFor(const QString&) override {}
    void setQuestionButtonsEnabled(bool) override {}
    void setPauseText(const QString&) override {}
    // Takes ownership: the process is deleted at once, so the caller must not use the pointer
    // afterwards.
    void addPendingMux(ChildProcess* process, const QString&) override { delete process; }
    void waitMs(int) override {}
};

// Makes 26-byte records: seven little-endian 16-bit words at offsets 0 to 12, the key at offset
// 24, and zeros elsewhere. Word 0 follows the pulse wave, which must hold at least `records`
// samples because the index is not checked.
QByteArray chartRecords(int records)
{
    const PulseWave wave = PulseWave::regular(records / 45 + 2, 7);
    QByteArray bytes(records * 26, '\0');
    for (int k = 0; k < records; ++k) {
        uchar* row = reinterpret_cast<uchar*>(bytes.data()) + 26 * k;
        qToLittleEndian<quint16>(wave.samples[std::size_t(k)], row);
        // Each word climbs at its own rate and wraps at 65,536: for k = 3000 and w = 1, 3000 * 32
        // = 96,000 is stored as 30,464.
        for (int w = 1; w < 7; ++w)
            qToLittleEndian<quint16>(quint16((k * (31 + w)) & 0xFFFF), row + 2 * w);
        // The key is down for the first 60 of every 600 records, one second in ten at 60 records a
        // second.
        row[24] = k % 600 < 60 ? 'A' : 0;
    }
    return bytes;
}

// Sorts its own copy, so the caller's order stays. An even count yields the upper middle value: 1,
// 2, 3, 4 gives 3. The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}

// Each round times the fill, the shell import and the Stop on databases of their own, so no
// measurement meets rows left by another. The exit code tells which step failed: 1 the input
// files, 2 the fill, 3 the import's row count, 4 the session's set-up, 5 the rows stored by Stop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 216000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString chart = dir.filePath(QStringLiteral("chart"));
    const QByteArray bytes = chartRecords(records);
    {
        // The block closes the file, so all bytes are written out before the fill opens it by
        // path.
        QFile f(chart);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    // The same rows as CSV: id, sessionID, time, the seven words, key.
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    {
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray text;
        text.reserve(records * 48);
        for (int k = 0; k < records; ++k) {
            const uchar* row = reinterpret_cast<const uchar*>(bytes.constData()) + 26 * k;
            // Ids count from 1 and times from 0, so record 0 starts with "1,1,0". The import
            // matches fields to columns by position, so this order must follow the table's.
            text += QByteArray::number(k + 1) + ",1," + QByteArray::number(k);
            for (int w = 0; w < 7; ++w)
                text += ',' + QByteArray::number(qFromLittleEndian<quint16>(row + 2 * w));
            text += ',' + QByteArray::number(row[24]) + '\n';
        }
        f.write(text);
    }

    std::vector<double> fill, shell, stop;
    for (int r = 0; r < rounds; ++r) {
        const QString ours = dir.filePath(QStringLiteral("ours%1.db").arg(r));
        const QString theirs = dir.filePath(QStringLiteral("shell%1.db").arg(r));
        {
            // Opened before the timer starts, so making the tables is not counted.
            ClassicDatabase db(ours);
            QElapsedTimer t;
            t.start();
            qint64 rows = 0;
            if (db.fillRawPacketsFromChart(1, chart, &rows) != ClassicDatabase::RawFill::Stored || rows != records)
                return 2;
            fill.push_back(t.nsecsElapsed() / 1e6);
        }
        {
            { ClassicDatabase db(theirs); } // its constructor makes the tables
            QProcess sqlite;
            sqlite.start(QStringLiteral("sqlite3"), {theirs});
            // Waiting here keeps the launch of the process out of the measured time.
            sqlite.waitForStarted();
            QElapsedTimer t;
            t.start();
            sqlite.write(QStringLiteral("BEGIN;\n.import --csv %1 rawpacket\nCOMMIT;\n").arg(csv).toUtf8());
            // End of input makes the shell exit; without it the unlimited wait below would never
            // return.
            sqlite.closeWriteChannel();
            sqlite.waitForFinished(-1);
            shell.push_back(t.nsecsElapsed() / 1e6);
            // The import's exit status is not read, so the row count is what proves that every
            // record arrived.
            QProcess count;
            count.start(QStringLiteral("sqlite3"), {theirs, QStringLiteral("SELECT count(*) FROM rawpacket")});
            count.waitForFinished(-1);
            if (count.readAllStandardOutput().trimmed().toInt() != records)
                return 3;
        }
        {
            // The whole Stop of a session that recorded the same number of packets.
            const QString sessions = dir.filePath(QStringLiteral("sessions%1/").arg(r));
            QDir().mkpath(sessions);
            ClassicDatabase db(dir.filePath(QStringLiteral("stop%1.db").arg(r)));
            if (!db.insertCustomer(QStringLiteral("Dana Levi"), QString()) || !db.insertQuestionSet(QStringLiteral("Set")))
                return 4;
            ClassicWindowState state;
            SaverEngine saver(sessions);
            HrvEngine hrv(nullptr);
            LiveIntake intake(state, &saver, &hrv);
            Port port(intake, saver, hrv);
            QuestionMarks marks(state, &db, port);
            port.marks = &marks;
            SilentAsk ask;
            SessionControl control(state, marks, &db, &saver, &hrv, ask, port, sessions);
            if (!control.startSession(nullptr, -1, -1))
                return 4;
            HostReceipt receipt;
            receipt.hostTicks = 1;
            receipt.runGeneration = 1;
            receipt.origin = HostReceipt::Decoded;
            for (int k = 0; k < records; ++k) {
                DevicePacket p;
                // Only word 0 is copied from the chart bytes; the packet's other words keep their
                // initial values.
                p.setU16At(0, qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + 26 * k));
                intake.notifyKind5Packet(p, nullptr, &receipt);
                // Takes samples in batches while the packets arrive. With 216,000 records the last
                // batch here is at k = 212,992, which leaves 3,007 packets for the call after the
                // loop.
                if (k % 4096 == 0)
                    intake.takeSamples(0);
            }
            // Done before the timer starts, so Stop is not charged for intake still outstanding.
            intake.takeSamples(0);
            QElapsedTimer t;
            t.start();
            control.stop();
            stop.push_back(t.nsecsElapsed() / 1e6);
            // A Stop that stored fewer rows would look fast, so its time counts only when every
            // packet was filled.
            if (control.lastRawFillRows() != records)
                return 5;
        }
    }
    const double f = median(fill), s = median(shell);
    std::printf("records %d, rounds %d (medians)\n", records, rounds);
    std::printf("raw-packet fill (ClassicDatabase):   %9.1f ms\n", f);
    std::printf("sqlite3 .import of the same CSV:     %9.1f ms\n", s);
    std::printf("ratio fill / sqlite3 import:         %9.2f (target <= 2)%s\n", f / s, BenchTarget::missed(f / s <= 2));
    std::printf("whole Stop of the session:           %9.1f ms\n", median(stop));
    return 0;
}
