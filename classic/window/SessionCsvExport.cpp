/*
 * Turns a snapshot of one recorded session into three CSV files and puts them in a folder as a
 * set. Two static tables define the signal and HRV columns, and both the header builder and the
 * row loop walk them with the same selection, which keeps cells under their headings. The row loop
 * makes one pass over the samples and hands finished rows to a sink, knowing nothing of files. The
 * file writer checks names, clears leftovers, opens pending files, runs the loop, syncs all three
 * and only then publishes them, so a failure at any step can take the whole set back.
 */
#include "classic/window/SessionCsvExport.h"
#include "classic/window/DeviceOutageWatch.h"
#include "classic/window/RecordingTimeline.h"

#include "evidence/ExportFileName.h"
#include "platform/LeftoverFile.h"
#include "platform/MonotonicClock.h"
#include "platform/NewFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a signal column's values come from: camera chooses the snapshot's camera array over its
// channels array, and index is the position in the chosen one. An extended column is left out
// unless the session has extended channels.
struct SignalColumn {
    const char* key;
    bool camera;
    int index;
    bool extended;
};

// Table order is file order, not slot order: temp reads slot 2 but stands after resp2, which reads
// slot 4. Moving a line moves the column in the header and in every row together.
const SignalColumn signalColumns[] = {
    {"bvp", false, 0, false},
    {"gsr", false, 1, false},
    {"resp", false, 3, false},
    {"resp2", false, 4, false},
    {"temp", false, 2, false},
    {"bpheg", false, 5, false},
    {"pres", false, 6, false},
    {"co2", false, 11, false},
    {"pres2", false, 7, true},
    {"pres3", false, 8, true},
    {"res", false, 9, true},
    {"res2", false, 10, true},
    {"yaw", true, 0, false},
    {"pitch", true, 1, false},
    {"roll", true, 2, false},
    {"hr_cam", true, 3, false},
    {"brow_raised_left", true, 4, false},
    {"brow_raised_right", true, 5, false},
    {"brow_lowered_left", true, 6, false},
    {"brow_lowered_right", true, 7, false},
    {"smile", true, 8, false},
    {"kiss", true, 9, false},
    {"mouth_open", true, 10, false},
    {"eyes_closed_left", true, 11, false},
    {"eyes_closed_right", true, 12, false},
    {"eyes_turn_left", true, 13, false},
    {"eyes_turn_right", true, 14, false},
    {"eyes_up", true, 15, false},
    {"eyes_down", true, 16, false},
    {"tongue_out", true, 17, false},
    {"puff_right", true, 18, false},
    {"puff_left", true, 19, false},
};

using Cell = QString (*)(const PulseRecord&);
// Pairs a column key with the function that makes its cell from a pulse record. The lambdas in the
// table capture nothing, which is what lets them convert to the plain function pointer.
struct HrvColumn {
    const char* key;
    Cell cell;
};

// Short helpers for the table below: whole numbers are written as they are, floats through the
// same six-decimal format as the signal cells.
QString u(unsigned v) { return QString::number(v); }
QString f(float v) { return SessionCsvExport::formatFloatCell(v); }

// Keys and cells sit side by side so that a column cannot be added to the header without its
// value. Columns with no source in the record write a constant 0, which keeps their place in the
// row.
const HrvColumn hrvColumns[] = {
    {"hr", [](const PulseRecord& r) { return u(r.hr); }},
    {"hr_raw", [](const PulseRecord& r) { return u(r.hrRaw); }},
    {"respr_rate", [](const PulseRecord&) { return QStringLiteral("0"); }},
    {"t1", [](const PulseRecord& r) { return u(r.t1); }},
    {"t2", [](const PulseRecord& r) { return u(r.t2); }},
    {"t3", [](const PulseRecord& r) { return u(r.t3); }},
    {"t4", [](const PulseRecord& r) { return u(r.t4); }},
    {"s", [](const PulseRecord& r) { return u(r.s); }},
    {"p1", [](const PulseRecord& r) { return u(r.p1); }},
    {"p2", [](const PulseRecord& r) { return u(r.p2); }},
    {"v", [](const PulseRecord& r) { return u(r.v); }},
    // The pulse record keeps no direction or power of p1; rows made from a live result hold 0.
    {"p1_direction", [](const PulseRecord&) { return QStringLiteral("0"); }},
    {"p1_power", [](const PulseRecord&) { return QStringLiteral("0"); }},
    {"spo2", [](const PulseRecord& r) { return u(r.spo2); }},
    {"mean_rr_epoch", [](const PulseRecord& r) { return f(r.stats.meanRrEpoch); }},
    {"mean_rr_total", [](const PulseRecord& r) { return f(r.stats.meanRrTotal); }},
    {"sdnn_epoch", [](const PulseRecord& r) { return f(r.stats.sdnnEpoch); }},
    {"sdnn_total", [](const PulseRecord& r) { return f(r.stats.sdnnTotal); }},
    {"rmssd_epoch", [](const PulseRecord& r) { return f(r.stats.rmssdEpoch); }},
    {"rmssd_total", [](const PulseRecord& r) { return f(r.stats.rmssdTotal); }},
    {"nn50_epoch", [](const PulseRecord& r) { return QString::number(r.stats.nn50Epoch); }},
    {"nn50_total", [](const PulseRecord& r) { return QString::number(r.stats.nn50Total); }},
    {"vlf_peak_epoch", [](const PulseRecord& r) { return f(r.stats.vlfPeakEpoch); }},
    {"vlf_peak_total", [](const PulseRecord& r) { return f(r.stats.vlfPeakTotal); }},
    {"lf_peak_epoch", [](const PulseRecord& r) { return f(r.stats.lfPeakEpoch); }},
    {"lf_peak_total", [](const PulseRecord& r) { return f(r.stats.lfPeakTotal); }},
    {"hf_peak_epoch", [](const PulseRecord& r) { return f(r.stats.hfPeakEpoch); }},
    {"hf_peak_total", [](const PulseRecord& r) { return f(r.stats.hfPeakTotal); }},
    {"vlf_power_epoch", [](const PulseRecord& r) { return f(r.stats.vlfPowerEpoch); }},
    {"vlf_power_total", [](const PulseRecord& r) { return f(r.stats.vlfPowerTotal); }},
    {"lf_power_epoch", [](const PulseRecord& r) { return f(r.stats.lfPowerEpoch); }},
    {"lf_power_total", [](const PulseRecord& r) { return f(r.stats.lfPowerTotal); }},
    {"hf_power_epoch", [](const PulseRecord& r) { return f(r.stats.hfPowerEpoch); }},
    {"hf_power_total", [](const PulseRecord& r) { return f(r.stats.hfPowerTotal); }},
    {"vlf_power_prcnt_epoch", [](const PulseRecord& r) { return f(r.stats.vlfPowerPrcntEpoch); }},
    {"vlf_power_prcnt_total", [](const PulseRecord& r) { return f(r.stats.vlfPowerPrcntTotal); }},
    {"lf_power_prcnt_epoch", [](const PulseRecord& r) { return f(r.stats.lfPowerPrcntEpoch); }},
    {"lf_power_prcnt_total", [](const PulseRecord& r) { return f(r.stats.lfPowerPrcntTotal); }},
    {"hf_power_prcnt_epoch", [](const PulseRecord& r) { return f(r.stats.hfPowerPrcntEpoch); }},
    {"hf_power_prcnt_total", [](const PulseRecord& r) { return f(r.stats.hfPowerPrcntTotal); }},
    {"lf_div_hf_prcnt_epoch", [](const PulseRecord& r) { return f(r.stats.lfDivHfPrcntEpoch); }},
    {"lf_div_hf_prcnt_total", [](const PulseRecord& r) { return f(r.stats.lfDivHfPrcntTotal); }},
    {"hf_power_nu_epoch", [](const PulseRecord& r) { return f(r.stats.hfPowerNuEpoch); }},
    {"hf_power_nu_total", [](const PulseRecord& r) { return f(r.stats.hfPowerNuTotal); }},
};

// The row loop adds its mark cells by hand in this order, and markKeys() repeats the same list, so
// a change here has to be made in all three places.
const char* const markColumns[] = {"event", "question", "answer"};

// Looks the key up with find because the map is const and operator[] would need to insert the
// missing key.
bool selected(const SessionCsvExport::Selection& selection, const char* key)
{
    const auto it = selection.find(key);
    return it != selection.end() && it->second;
}

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// One export file: written under a pending name of its own in the chosen folder (created new,
// mode 0600, held exclusively), rows gathered and written in large pieces; it takes its final
// name only when the whole set is written and synced. The first failure is kept with its errno.
class ExportFile {
public:
    // Creates the pending file and tells whether that worked. The random part of the name is 32
    // hex digits without braces or dashes, the form settleLeftovers() matches; a change to the
    // name here needs the same change in that pattern.
    bool open(const QString& folder, const char* kind, const QString& finalPath)
    {
        // Set before the file is created, so that a failed open can still report which file it was
        // for.
        m_finalPath = finalPath;
        NewFile::Status status;
        m_file = NewFile::create(folder + QStringLiteral("/.") + QLatin1String(kind) + QLatin1Char('-')
                                     + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part"),
                                 0600, status);
        // A failure may come without a system error number; the status then supplies one, because
        // zero in m_error means no failure.
        if (status != NewFile::Status::Ok)
            m_error = m_file.lastError() ? m_file.lastError() : createErrno(status);
        return status == NewFile::Status::Ok;
    }
    // Gathers rows until 1 MiB (1048576 bytes) is waiting, then writes them in one piece. No
    // result is returned: a failed write stays in m_error and comes to light in sync().
    void append(const QByteArray& row)
    {
        m_pending += row;
        if (m_pending.size() >= (1 << 20))
            flush();
    }
    bool flush()
    {
        // Once an error is set nothing more is written, so the first error number is kept and no
        // later piece lands after a missing one.
        if (!m_error && !m_pending.isEmpty() && m_file.write(m_pending) != NewFile::Status::Ok)
            m_error = m_file.lastError() ? m_file.lastError() : EIO;
        // Cleared after a failure too, so the rows still arriving from the loop do not pile up in
        // memory.
        m_pending.clear();
        return !m_error;
    }
    // Writes the last partial piece first, since up to 1 MiB may still be waiting. When that fails
    // the sync is skipped and the earlier error stands.
    bool sync()
    {
        if (flush() && m_file.sync() != NewFile::Status::Ok)
            m_error = m_file.lastError() ? m_file.lastError() : EIO;
        return !m_error;
    }
    // Gives the file its final name. Only the bare file name is passed on, since the file is
    // already in the target folder.
    bool publish()
    {
        const NewFile::Status status = m_file.publishAs(QFileInfo(m_finalPath).fileName());
        // A pending name left behind leads to another file now, or is a second name of the
        // finished file: the file itself is complete under its final name.
        if (status == NewFile::Status::Ok || status == NewFile::Status::PendingNameLeft)
            return true;
        m_error = m_file.lastError() ? m_file.lastError() : EIO;
        return false;
    }
    // Takes back the file under whatever name it has now, pending or final, while that name
    // still leads to it.
    void discard()
    {
        // A set is taken back as a whole, including files whose open failed or was never tried;
        // those have nothing to discard.
        if (m_file.isOpen())
            m_file.discard();
    }
    void close() { m_file.close(); }
    int error() const { return m_error; }
    const QString& finalPath() const { return m_finalPath; }

private:
    // Stands in for a missing system error number, so that the caller can always turn the failure
    // into a readable reason.
    static int createErrno(NewFile::Status status)
    {
        switch (status) {
        case NewFile::Status::FolderUnavailable: return ENOENT;
        case NewFile::Status::Exists: return EEXIST;
        case NewFile::Status::InvalidPath: return EINVAL;
        default: return EIO;
        }
    }

    NewFile m_file;
    QString m_finalPath;
    QByteArray m_pending;
    // Zero while all is well, otherwise the error number of the failure; flush() and sync() do no
    // more work once it is set.
    int m_error = 0;
};

// Joins the row loop to the three files. Write errors do not pass back through it; each file
// remembers its own.
class FileSink : public SessionCsvExport::RowSink {
public:
    ExportFile hrv, signalsFile, combined;
    void hrvRow(const QByteArray& row) override { hrv.append(row); }
    void signalsRow(const QByteArray& row) override { signalsFile.append(row); }
    void combinedRow(const QByteArray& row) override { combined.append(row); }
};

}

// Uses the same extended filter as buildExportHeaders(), but ignores the selection: these are the
// keys that can be offered, not those chosen.
QStringList SessionCsvExport::signalKeys(bool extended)
{
    QStringList keys;
    for (const SignalColumn& c : signalColumns)
        if (!c.extended || extended)
            keys << QLatin1String(c.key);
    return keys;
}

QStringList SessionCsvExport::hrvKeys()
{
    QStringList keys;
    for (const HrvColumn& c : hrvColumns)
        keys << QLatin1String(c.key);
    return keys;
}

QStringList SessionCsvExport::markKeys()
{
    return {QStringLiteral("event"), QStringLiteral("question"), QStringLiteral("answer")};
}

// Builds the heading rows. The signals file has times, signals, marks; the HRV file has times, HRV
// values, marks; the combined file has times, signals, HRV values, marks. writeRows() must add its
// cells in exactly these orders.
SessionCsvExport::Headers SessionCsvExport::buildExportHeaders(const Selection& selection, bool extended)
{
    Headers h;
    const QStringList times = {QStringLiteral("timestamp"), QStringLiteral("session_time")};
    h.hrv = h.signalsHeader = h.combined = times;
    for (const SignalColumn& c : signalColumns) {
        if ((c.extended && !extended) || !selected(selection, c.key))
            continue;
        h.signalsHeader << QLatin1String(c.key);
        h.combined << QLatin1String(c.key);
    }
    for (const HrvColumn& c : hrvColumns) {
        if (!selected(selection, c.key))
            continue;
        h.hrv << QLatin1String(c.key);
        h.combined << QLatin1String(c.key);
        // One zero for each selected HRV column fills the combined rows that come before the first
        // pulse.
        h.hrvCarry << QStringLiteral("0");
    }
    for (const char* key : markColumns) {
        if (!selected(selection, key))
            continue;
        h.hrv << QLatin1String(key);
        h.signalsHeader << QLatin1String(key);
        h.combined << QLatin1String(key);
    }
    return h;
}

QString SessionCsvExport::formatFloatCell(float value)
{
    // "%f" of the value widened to double, in the C locale.
    return QString::number(double(value), 'f', 6);
}

// A row past the end of a channel gives 0 instead of an empty cell, so a channel shorter than the
// first one still fills its column.
QString SessionCsvExport::formatChannelCell(const QVector<float>& values, int k)
{
    if (k < 0 || k >= values.size())
        return QStringLiteral("0");
    return formatFloatCell(values[k]);
}

// Three cases: no byte stored for the row gives 0, a stored zero byte gives a single space, and
// any other byte gives the character with that code, so 65 becomes A.
QString SessionCsvExport::formatEventCell(const std::vector<std::uint8_t>& events, int k)
{
    if (k < 0 || std::size_t(k) >= events.size())
        return QStringLiteral("0");
    const std::uint8_t code = events[std::size_t(k)];
    if (code == 0)
        return QStringLiteral(" ");
    return QString(QChar(ushort(code)));
}

namespace {

// Milliseconds from the session's start to row k: 50/3 ms a row, plus the time lost before it.
qint64 rowMs(int k, qint64 lostMs)
{
    // Whole seconds are taken out first, so the rounding of 50/3 starts afresh every 60 rows and
    // never adds up. Row 59 is 2950 / 3 = 983 ms, row 60 is exactly 1000 and row 61 is 1016. A
    // negative loss counts as none.
    return qint64(k / 60) * 1000 + (k % 60) * 50 / 3 + std::max<qint64>(lostMs, 0);
}

}

// Adds the whole seconds to the start time and writes the remainder behind the last colon without
// leading zeros. Row 61 with 1500 ms lost is 2516 ms, so the clock shows the start plus 2 s,
// followed by 516. The time is in the computer's local time zone.
QString SessionCsvExport::timestampCell(std::uint32_t sessionStartTime, int k, qint64 lostMs)
{
    const qint64 ms = rowMs(k, lostMs);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(qint64(sessionStartTime) + ms / 1000, Qt::LocalTime);
    return QLocale::c().toString(local, QStringLiteral("dd/MM/yyyy HH:mm:ss:")) + QString::number(ms % 1000);
}

QString SessionCsvExport::sessionTimeCell(int k, qint64 lostMs)
{
    const qint64 s = rowMs(k, lostMs) / 1000;
    // Hours wrap at 24, so the cell always keeps the form hh:mm:ss. Row 219600 is 3660 s and gives
    // 01:01:00.
    return twoDigits(int((s / 3600) % 24)) + QLatin1Char(':') + twoDigits(int((s / 60) % 60)) + QLatin1Char(':')
        + twoDigits(int(s % 60));
}

QString SessionCsvExport::quoteCell(const QString& cell)
{
    if (!cell.contains(QLatin1Char(',')) && !cell.contains(QLatin1Char('"')) && !cell.contains(QLatin1Char('\n'))
        && !cell.contains(QLatin1Char('\r')))
        return cell;
    QString quoted = cell;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would be
    // doubled as well.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray SessionCsvExport::csvRow(const QStringList& cells)
{
    QString row;
    for (int i = 0; i < cells.size(); ++i) {
        if (i)
            row += QLatin1Char(',');
        row += quoteCell(cells[i]);
    }
    return row.toUtf8() + "\r\n";
}

SessionCsvExport::Paths SessionCsvExport::filePaths(const QString& folder, const QString& label)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    base += ExportFileName::fromText(label, labelMaxBytes);
    Paths paths{base + QStringLiteral(" hrv.csv"), base + QStringLiteral(" signals.csv"),
                base + QStringLiteral(" all.csv"), folder};
    return paths;
}

// Chooses names that are free at this moment; writeFiles() checks again, because another program
// may take one in between.
SessionCsvExport::Paths SessionCsvExport::newPaths(const QString& folder, const QString& label)
{
    Paths paths = filePaths(folder, label);
    // Eight bytes are kept back for the number. The longest suffix, a space and (9999), takes 7,
    // so filePaths() does not cut it off when it shortens the label again.
    const QString name = ExportFileName::fromText(label, labelMaxBytes - 8);
    // The three names move on together, so one taken name gives the whole set a new number. If
    // every number up to 9999 is taken, the last set tried is returned and writeFiles() refuses
    // it.
    for (int n = 2; anyExists(paths) && n < 10000; ++n)
        paths = filePaths(folder, name + QStringLiteral(" (%1)").arg(n));
    return paths;
}

QString SessionCsvExport::defaultFolder(const QString& dataFolder)
{
    QString folder = dataFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("export/");
}

// Makes only the last level of the path, so the parent must exist already. A folder that is
// already there counts as success, and so does a link to one, because stat follows links.
bool SessionCsvExport::ensureFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(QDir::cleanPath(folder));
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    struct stat st {};
    // errno is tested before stat is called, since stat may overwrite it.
    return errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SessionCsvExport::anyExists(const Paths& paths)
{
    for (const QString& path : paths.all()) {
        struct stat st {};
        // lstat looks at the name itself, so a link whose target is gone still counts as taken.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            return true;
    }
    return false;
}

void SessionCsvExport::writeRows(const Snapshot& snap, const Selection& selection, RowSink& sink,
                                 const std::function<void(int)>& progress)
{
    const Headers headers = buildExportHeaders(selection, snap.extendedChannels);
    sink.hrvRow(csvRow(headers.hrv));
    sink.signalsRow(csvRow(headers.signalsHeader));
    sink.combinedRow(csvRow(headers.combined));

    // The selection is settled once here, leaving the row loop with plain pointers into the static
    // tables and no key lookups for each sample.
    QVector<const SignalColumn*> signalCells;
    for (const SignalColumn& c : signalColumns)
        if ((!c.extended || snap.extendedChannels) && selected(selection, c.key))
            signalCells << &c;
    QVector<const HrvColumn*> hrvCells;
    for (const HrvColumn& c : hrvColumns)
        if (selected(selection, c.key))
            hrvCells << &c;
    const bool eventOn = selected(selection, "event");
    const bool questionOn = selected(selection, "question");
    const bool answerOn = selected(selection, "answer");
    const QString blank = QStringLiteral(" ");

    // The first channel decides the number of rows. With no samples only the three heading rows
    // are written.
    const int n = snap.channels[0].size();
    // Forward-only positions in the asked questions, answers and pulses. They never step back, so
    // each list must be in order of sample.
    int q = 0, a = 0;
    std::size_t p = 0;
    bool questionSeen = false, answerSeen = false;
    int savedQuestion = 0, savedAnswer = 0;
    QStringList carry = headers.hrvCarry;
    std::uint64_t reference = MonotonicClock::ticks();

    QVector<DeviceOutage> outages;
    for (const auto& outage : snap.outages)
        outages.append(DeviceOutage{outage.first, outage.second});
    const RecordingTimeline timeline(outages, snap.gaps, snap.storageStopRow);
    // What lies past the last row: said in the last row's event cell rather than dropped.
    QString beyondLastRow;
    if (n > 0) {
        QStringList beyond;
        for (const RecordingTimeline::Mark& m : timeline.marks())
            if (m.row >= n)
                beyond << RecordingTimeline::markText(m);
        // A question whose index has no text is named by its number, counted from 1, so that it is
        // still reported here.
        for (const AskedQuestion& question : snap.asked)
            if (question.sample >= n)
                beyond << QStringLiteral("Outside the stored recording: question %1 at chart row %2")
                              .arg(question.entryIndex >= 0 && question.entryIndex < snap.questionTexts.size()
                                       ? snap.questionTexts[question.entryIndex]
                                       : QString::number(question.entryIndex + 1))
                              .arg(question.sample);
        for (const AnswerMark& answer : snap.answers)
            if (answer.sample >= n)
                beyond << QStringLiteral("Outside the stored recording: answer %1 at chart row %2")
                              .arg(answer.yes ? snap.yesText : snap.noText)
                              .arg(answer.sample);
        beyondLastRow = beyond.join(QLatin1Char(' '));
    }
    const auto& steps = timeline.lostSteps();
    std::size_t step = 0;
    qint64 lostMs = 0;
    int mark = 0;

    for (int k = 0; k < n; ++k) {
        // Adds every loss that begins at or before this row, several at once if need be. The total
        // is kept, so all later rows stay shifted.
        while (step < steps.size() && steps[step].first <= k)
            lostMs += steps[step++].second;
        const QString timestamp = timestampCell(snap.sessionStartTime, k, lostMs);
        const QString sessionTime = sessionTimeCell(k, lostMs);
        if (progress) {
            const std::uint64_t now = MonotonicClock::ticks();
            // The clock is compared on every row but progress is called at most about twice a
            // second. As k stays below n, the percentage stays below 100.
            if (now - reference > 500ULL * 1000000ULL) {
                reference = MonotonicClock::ticks();
                progress(int(unsigned(k) * 100u / unsigned(n)));
            }
        }

        QStringList signalsRow = {timestamp, sessionTime};
        for (const SignalColumn* c : signalCells)
            signalsRow << formatChannelCell(c->camera ? snap.camera[std::size_t(c->index)]
                                                      : snap.channels[std::size_t(c->index)],
                                            k);
        QStringList combinedRow = signalsRow;
        QStringList tail;

        if (eventOn) {
            QString cell = formatEventCell(snap.events, k);
            const QVector<RecordingTimeline::Mark>& marks = timeline.marks();
            while (mark < marks.size() && marks[mark].row < k)
                ++mark;
            // Runs on a copy of the position and joins all marks of this row with spaces. Text
            // replaces a blank or 0 cell and follows a real key: key A with one mark gives A, a
            // space and the mark's text.
            for (int m = mark; m < marks.size() && marks[m].row == k; ++m) {
                const QString text = RecordingTimeline::markText(marks[m]);
                cell = cell.trimmed().isEmpty() || cell == QLatin1String("0") ? text : cell + QLatin1Char(' ') + text;
            }
            if (k == n - 1 && !beyondLastRow.isEmpty())
                cell = cell.trimmed().isEmpty() || cell == QLatin1String("0") ? beyondLastRow
                                                                             : cell + QLatin1Char(' ') + beyondLastRow;
            signalsRow << cell;
            tail << cell;
        }

        // Each cursor moves at most one step per sample.
        if (q < snap.asked.size() && snap.asked[q].sample < k)
            ++q;
        // The index is checked here, so savedQuestion only ever points at an entry that has a text
        // and can be used later without another check.
        const bool questionHere = q < snap.asked.size() && snap.asked[q].entryIndex >= 0
            && snap.asked[q].entryIndex < snap.questionTexts.size() && snap.asked[q].sample == k;
        if (questionHere) {
            // Remembered until the next pulse, because the HRV file has no row for this sample
            // unless a pulse falls on it. A question at row 100 shows in the HRV row of a pulse at
            // 130; if two fall between pulses, the later one is shown.
            questionSeen = true;
            savedQuestion = q;
        }
        if (questionOn) {
            const QString cell = questionHere ? snap.questionTexts[snap.asked[q].entryIndex] : blank;
            signalsRow << cell;
            tail << cell;
        }

        if (a < snap.answers.size() && snap.answers[a].sample < k)
            ++a;
        const bool answerHere = a < snap.answers.size() && snap.answers[a].sample == k;
        if (answerHere) {
            answerSeen = true;
            savedAnswer = a;
        }
        if (answerOn) {
            const QString cell = answerHere ? (snap.answers[a].yes ? snap.yesText : snap.noText) : blank;
            signalsRow << cell;
            tail << cell;
        }
        sink.signalsRow(csvRow(signalsRow));

        // Stops at the last record, so that reading pulses[p] below stays in range. With pulses at
        // 40 and 95, p moves on at row 41 and then waits for row 95.
        if (p + 1 < snap.pulses.size() && snap.pulses[p].time < k)
            ++p;
        if (!snap.pulses.empty() && snap.pulses[p].time == k) {
            const PulseRecord& record = snap.pulses[p];
            QStringList values;
            for (const HrvColumn* c : hrvCells)
                values << c->cell(record);
            // Replaced before the combined row is built, so the pulse's own row already carries
            // its values and the rows after it repeat them until the next pulse.
            carry = values;
            QStringList hrvRow = {timestamp, sessionTime};
            hrvRow += values;
            // The HRV file writes the event as a signed number, not as a character: key A is 65
            // here, and a byte of 200 is -56. Outage marks are not added.
            if (eventOn)
                hrvRow << (std::size_t(k) < snap.events.size()
                               ? QString::number(std::int8_t(snap.events[std::size_t(k)]))
                               : QStringLiteral("0"));
            if (questionOn)
                hrvRow << (questionSeen ? snap.questionTexts[snap.asked[savedQuestion].entryIndex] : blank);
            // Cleared even when the column is off, so that a question is reported with one pulse
            // only.
            questionSeen = false;
            if (answerOn)
                hrvRow << (answerSeen ? (snap.answers[savedAnswer].yes ? snap.yesText : snap.noText) : blank);
            answerSeen = false;
            sink.hrvRow(csvRow(hrvRow));
        }

        // HRV values go before the marks, as in the combined heading.
        combinedRow += carry;
        combinedRow += tail;
        sink.combinedRow(csvRow(combinedRow));
    }
}

int SessionCsvExport::settleLeftovers(const QString& folder)
{
    // The three words must match the kinds used in writeFiles(). The end anchor \z, unlike $, does
    // not accept a name with a line break after .part.
    static const QRegularExpression pending(QStringLiteral("^\\.(?:hrv|signals|all)-[0-9a-f]{32}\\.part\\z"));
    return LeftoverFile::settleCopiesIn(folder, pending);
}

bool SessionCsvExport::writeFiles(const Snapshot& snapshot, const Selection& selection, const Paths& paths,
                                  QString* error, const std::function<void(int)>& progress, QString* reason)
{
    // Fills in whichever of the two outputs the caller asked for and returns false, so each
    // failing step can report and leave in one statement.
    const auto report = [&](const QString& path, int code) {
        if (error)
            *error = QDir::toNativeSeparators(path);
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(code));
        return false;
    };
    // Names are made from the examinee's name: none may land outside the chosen folder.
    for (const QString& path : paths.all()) {
        if (!ExportFileName::liesDirectlyIn(paths.folder, path))
            return report(path, EINVAL);
    }
    // Files already there are never rewritten: the set is refused before anything is written.
    for (const QString& path : paths.all()) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            return report(path, EEXIST);
    }
    // Through the folder's real path: the layer that writes reaches it without links.
    const QString folder = QFileInfo(paths.folder).canonicalFilePath();
    // The canonical path is empty when the folder does not exist; the first file's path is then
    // the one reported.
    if (folder.isEmpty())
        return report(paths.hrv, ENOENT);

    settleLeftovers(folder);

    FileSink sink;
    // These three arrays go by the same index, in the order of Paths::all(): HRV, signals,
    // combined.
    ExportFile* const files[] = {&sink.hrv, &sink.signalsFile, &sink.combined};
    const char* const kinds[] = {"hrv", "signals", "all"};
    const QStringList finals = paths.all();
    // Discards all three files, not just the failed one, then reports the failed one with its
    // stored error.
    const auto takeBack = [&](ExportFile& failed) {
        for (ExportFile* file : files)
            file->discard();
        return report(failed.finalPath(), failed.error());
    };
    for (int i = 0; i < 3; ++i) {
        if (!files[i]->open(folder, kinds[i], finals[i]))
            return takeBack(*files[i]);
    }
    // Gives no result: a write that fails during the loop is found by the sync that follows.
    writeRows(snapshot, selection, sink, progress);
    // All three are synced before any is published, so a full disk shows up while every file still
    // has its pending name.
    for (ExportFile* file : files) {
        if (!file->sync())
            return takeBack(*file);
    }
    // Names are given one at a time, so a later failure can find earlier files already published;
    // takeBack() removes those too.
    for (ExportFile* file : files) {
        if (!file->publish())
            return takeBack(*file);
    }
    // Closed only after the last publish, because discard() does nothing for a file that is no
    // longer open.
    for (ExportFile* file : files)
        file->close();
    return true;
}
