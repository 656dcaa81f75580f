#pragma once

#include "app/PulseRecord.h"
#include "app/RecordingGap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The classic data export of one session: a signals file (one row per 60 Hz sample), an HRV
// file (one row per pulse record reached) and a combined file (signals, the latest HRV values and
// the marks on every sample). Files are UTF-8 without a byte-order mark, cells joined by commas,
// rows ending in CR LF; a cell holding a comma, a quote or a line break is quoted with its quotes
// doubled, every other cell is written as it is. Numbers and dates never follow the user's locale.
class SessionCsvExport {
public:
    // Column key -> selected; a key the dialog did not set counts as not selected.
    using Selection = std::map<std::string, bool>;

    struct AskedQuestion {
        int sample = 0;
        int entryIndex = 0; // into questionTexts
    };
    struct AnswerMark {
        bool yes = false;
        int sample = 0;
    };

    // What the export reads, copied from the window once.
    struct Snapshot {
        std::array<QVector<float>, 12> channels; // chart-slot order (0 BVP ... 11 CO2)
        std::array<QVector<float>, 20> camera;   // camera measures 0 ... 19
        std::vector<std::uint8_t> events;        // one key byte per sample, 0 for none
        // Device outages of the recording: the sample at which the device was lost and how long it
        // stayed away (-1 unknown); their mark joins the event cell of that sample.
        std::vector<std::pair<int, qint64>> outages;
        // Gaps the recording's rows skip (counter jumps, reconnections): a counter jump is marked
        // like an outage, and the clock times of every row after a gap or outage are moved on by
        // the time lost (an outage's own length when no reconnection gap times it).
        QVector<RecordingGap> gaps;
        // The first row the recording's writer did not store, -1 when it stored every row: marked
        // in the event cell. A mark past the last row is never dropped: it joins the last row's
        // event cell as outside the stored recording.
        qint64 storageStopRow = -1;
        std::vector<PulseRecord> pulses;
        QVector<AskedQuestion> asked;
        QVector<AnswerMark> answers;
        QStringList questionTexts;
        bool extendedChannels = false;
        std::uint32_t sessionStartTime = 0; // seconds since 1970
        QString yesText = QStringLiteral("Yes");
        QString noText = QStringLiteral("No");
    };

    struct Headers {
        QStringList hrv;
        QStringList signalsHeader;
        QStringList combined;
        QStringList hrvCarry; // one "0" per selected HRV key
    };

    struct Paths {
        QString hrv;
        QString signalsFile;
        QString combined;
        QString folder; // the chosen folder; every file must lie directly in it
        QStringList all() const { return {hrv, signalsFile, combined}; }
    };

    // Longest label part of a file name, in UTF-8 bytes: with " signals.csv" it stays a name
    // Linux accepts.
    static constexpr int labelMaxBytes = 240;

    // Receives each finished row (with its CR LF) of the three files.
    class RowSink {
    public:
        virtual ~RowSink() = default;
        virtual void hrvRow(const QByteArray& row) = 0;
        virtual void signalsRow(const QByteArray& row) = 0;
        virtual void combinedRow(const QByteArray& row) = 0;
    };

    // The keys in file order; the four extended signal keys only when `extended`.
    static QStringList signalKeys(bool extended);
    static QStringList hrvKeys();
    static QStringList markKeys();

    static Headers buildExportHeaders(const Selection& selection, bool extended);

    // Cells.
    static QString formatFloatCell(float value);
    static QString formatChannelCell(const QVector<float>& values, int k);
    static QString formatEventCell(const std::vector<std::uint8_t>& events, int k);
    // Row k's clock time: one row every 1/60 s from the start, plus lostMs lost before it.
    static QString timestampCell(std::uint32_t sessionStartTime, int k, qint64 lostMs = 0);
    static QString sessionTimeCell(int k, qint64 lostMs = 0);
    static QString quoteCell(const QString& cell);
    static QByteArray csvRow(const QStringList& cells);

    // <folder><label> hrv.csv and the others; a '/' is put between a folder and the label when
    // the folder does not end with one. The label is made a file name first ('/' and control
    // characters to '_', no leading '.', at most labelMaxBytes).
    static Paths filePaths(const QString& folder, const QString& label);
    // filePaths, or when any of those names exists, the first "<label> (n)" (n from 2) whose three
    // names are all free.
    static Paths newPaths(const QString& folder, const QString& label);
    // The data folder's "export/".
    static QString defaultFolder(const QString& dataFolder);
    // Creates the folder (mode 0700) when it is missing; false when it cannot be made.
    static bool ensureFolder(const QString& folder);
    static bool anyExists(const Paths& paths);

    // The row loop. `progress` (percent) is called when more than 500 ms passed since the last
    // call or the start.
    static void writeRows(const Snapshot& snapshot, const Selection& selection, RowSink& sink,
                          const std::function<void(int)>& progress = {});

    // Finishes what a killed export left in the folder: its pending ".hrv-…", ".signals-…" and
    // ".all-<32 hex>.part" files and its ".removing-…" entries go, unless a live export holds
    // them. Run by writeFiles() and at start-up on the default folder; answers how many went.
    static int settleLeftovers(const QString& folder);

    // Writes the three files (mode 0600) under pending names in the folder, syncs them, and only
    // when all three are complete gives them their names, never replacing one: an existing name
    // refuses the whole set before anything is written. On failure every file of this export is
    // taken back, pending or published, and false comes with the file's path in `error` and the
    // system's reason in `reason`. A kill leaves at most pending ".hrv-…", ".signals-…" and
    // ".all-….part" files (and ".removing-…" entries), never a torn file under a final name; the
    // next export into the folder takes them away.
    static bool writeFiles(const Snapshot& snapshot, const Selection& selection, const Paths& paths,
                           QString* error = nullptr, const std::function<void(int)>& progress = {},
                           QString* reason = nullptr);
};
