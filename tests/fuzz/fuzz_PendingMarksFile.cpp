// A pending-marks file left by an earlier run, as the next start reads it: a refused file is left
// closed; an accepted one gives one settle value per mark, marks of its own session only, each
// sequence once, and every mark reads back from its own encoding; the identity its header names is
// whole (a database and a session start) or none at all.
#include "FuzzSupport.h"

#include "classic/window/PendingMarksFile.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

// Safe to call repeatedly: mkpath() also succeeds when the folder exists. The seeds and the test
// both work at the same path inside it.
QString sessionsFolder()
{
    const QString folder = Fuzz::workFolder() + QStringLiteral("/sessions");
    QDir().mkpath(folder);
    return folder;
}

// The sample follows the sequence, so mark 2 lands on sample 1202, and session 7 matches the files
// created below. The one flag sets both the kind and the yes value.
PendingMark question(qint64 sequence, bool answer)
{
    PendingMark m;
    m.kind = answer ? PendingMark::Kind::Answer : PendingMark::Kind::Question;
    m.sequence = sequence;
    m.sessionId = 7;
    m.sample = 1200 + int(sequence);
    m.questionId = 3;
    m.seconds = 2;
    m.gap = 5;
    m.yes = answer;
    return m;
}

}

// Writes three files in turn through the real class, all at one path, so the path is cleared
// before each create(). Each file is read back inside its block, while the object that wrote it
// still exists.
Fuzz::Seeds Fuzz::seeds()
{
    const QString path = sessionsFolder() + QLatin1Char('/') + PendingMarksFile::fileName(7);
    QFile::remove(path);
    QByteArray written;
    {
        PendingMarksFile file;
        // The database id is text: 4611686018427387903 is above 2^53, so a JSON number held as a
        // double could not keep all its digits.
        FUZZ_REQUIRE(file.create(sessionsFolder(), 7, PendingMarksFile::Identity{QStringLiteral("4611686018427387903"), 1765000000}));
        FUZZ_REQUIRE(file.append(question(1, false), false));
        FUZZ_REQUIRE(file.append(question(2, true), false));
        // Settled between two appends, so the seed mixes a settled mark with open ones and has a
        // mark written after a settle line.
        FUZZ_REQUIRE(file.settle(1, true));
        PendingMark stop;
        stop.kind = PendingMark::Kind::StorageStop;
        stop.sequence = 3;
        stop.sessionId = 7;
        stop.row = 1383;
        FUZZ_REQUIRE(file.append(stop, false));
        written = Fuzz::readFile(path);
    }
    QFile::remove(path);
    // A prepared session's rows, an outage with its end, a gap and the raw packets of the stop.
    QByteArray evidence;
    {
        PendingMarksFile file;
        FUZZ_REQUIRE(file.create(sessionsFolder(), 7, PendingMarksFile::Identity{QStringLiteral("4611686018427387903"), 1765000000}));
        // Borrows the fields of an ordinary question and changes the kind alone.
        PendingMark ask = question(1, false);
        ask.kind = PendingMark::Kind::PreparedQuestion;
        FUZZ_REQUIRE(file.append(ask, false));
        PendingMark answer = question(2, true);
        answer.kind = PendingMark::Kind::PreparedAnswer;
        FUZZ_REQUIRE(file.append(answer, false));
        PendingMark lost;
        lost.kind = PendingMark::Kind::DeviceOutage;
        lost.sequence = 3;
        lost.sessionId = 7;
        lost.row = 1250;
        lost.lostAt = QStringLiteral("2026-12-17 10:26:50");
        FUZZ_REQUIRE(file.append(lost, false));
        // The copy keeps the session, row 1250 and the lost time, so the end names the same outage
        // as its start. The sequence must be new, because the test rejects repeated ones.
        PendingMark back = lost;
        back.kind = PendingMark::Kind::DeviceOutageEnd;
        back.sequence = 4;
        back.durationMs = 6012;
        FUZZ_REQUIRE(file.append(back, false));
        PendingMark gap;
        gap.kind = PendingMark::Kind::RecordingGap;
        gap.sequence = 5;
        gap.sessionId = 7;
        gap.row = 1250;
        gap.framesLost = 360;
        gap.lostMs = 6004;
        gap.cause = 2;
        FUZZ_REQUIRE(file.append(gap, false));
        FUZZ_REQUIRE(file.settle(3, true));
        // Carries just its kind, sequence and session; the remaining fields keep their defaults.
        PendingMark fill;
        fill.kind = PendingMark::Kind::RawFill;
        fill.sequence = 6;
        fill.sessionId = 7;
        FUZZ_REQUIRE(file.append(fill, false));
        evidence = Fuzz::readFile(path);
    }
    QFile::remove(path);
    // Beats' pulse rows as the HRV engine hands them over, one settled unsynced.
    QByteArray beats;
    {
        PendingMarksFile file;
        FUZZ_REQUIRE(file.create(sessionsFolder(), 7, PendingMarksFile::Identity{QStringLiteral("4611686018427387903"), 1765000000}));
        // Gives sequences 1 to 3 on rows 1300, 1390 and 1480, with raw rates 66, 67 and 68.
        for (int k = 0; k < 3; ++k) {
            PendingMark beat;
            beat.kind = PendingMark::Kind::Pulse;
            beat.sequence = k + 1;
            beat.sessionId = 7;
            beat.row = 1300 + 90 * k;
            beat.hrRaw = 66 + k;
            beat.pulse.time = int(beat.row);
            beat.pulse.t1 = std::uint16_t(900 + k);
            beat.pulse.hr = std::uint16_t(66 + k);
            // The means 909.5, 910.5 and 911.5 are exact in a float, and the -1 below adds a
            // negative count to the round trip.
            beat.pulse.stats.meanRrEpoch = 909.5f + float(k);
            beat.pulse.stats.nn50Total = -1;
            FUZZ_REQUIRE(file.append(beat, false));
        }
        FUZZ_REQUIRE(file.settle(1, true, false));
        beats = Fuzz::readFile(path);
    }
    QFile::remove(path);
    // Without the reserve's zeros: the lines as a reader sees them.
    const QByteArray lines = written.left(written.lastIndexOf('\n') + 1);
    // Keeps the text through its last newline. Without a newline, lastIndexOf() gives -1 and the
    // result is empty.
    const QByteArray evidenceLines = evidence.left(evidence.lastIndexOf('\n') + 1);
    const QByteArray beatLines = beats.left(beats.lastIndexOf('\n') + 1);
    // The hand-written headers vary the identity: whole, absent, with the two value types swapped,
    // and with a database beside a session time of -1. The torn seed ends inside a fourth record.
    return {{QStringLiteral("written.pending"), lines},
            {QStringLiteral("torn-last-line.pending"), lines + "{\"seq\":4,\"kind\""},
            {QStringLiteral("header-only.pending"),
             "{\"pending_marks\":1,\"session\":7,\"database\":\"12345\",\"session_time\":1765000000}\n"},
            {QStringLiteral("earlier-header.pending"), "{\"pending_marks\":1,\"session\":7}\n"},
            {QStringLiteral("identity-wrong-types.pending"),
             "{\"pending_marks\":1,\"session\":7,\"database\":12345,\"session_time\":\"1765000000\"}\n"},
            {QStringLiteral("negative-session-time.pending"),
             "{\"pending_marks\":1,\"session\":7,\"database\":\"12345\",\"session_time\":-1}\n"},
            {QStringLiteral("evidence-rows.pending"), evidenceLines},
            {QStringLiteral("pulse-rows.pending"), beatLines}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The name is for session 7 whatever the input's header says, so the marks below are compared
    // with the id the opened file reports, not with 7.
    const QString path = sessionsFolder() + QLatin1Char('/') + PendingMarksFile::fileName(7);
    QFile::remove(path);
    // Opening can shorten the file, so each input is written anew to a cleared path.
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, Fuzz::bytes(data, size)));
    QVector<PendingMark> marks;
    QVector<int> settled;
    PendingMarksFile file;
    if (file.openLeftover(path, marks, settled) == PendingMarksFile::Leftover::Opened) {
        FUZZ_REQUIRE(file.isOpen());
        const PendingMarksFile::Identity& identity = file.identity();
        // Half an identity must come back as none: an empty database together with -1, never one
        // without the other.
        FUZZ_REQUIRE(identity.isValid() || (identity.database.isEmpty() && identity.sessionTime == -1));
        // The lists run in parallel, settled[i] belonging to marks[i]; equal sizes are checked
        // before the loop indexes both.
        FUZZ_REQUIRE(marks.size() == settled.size());
        QSet<qint64> sequences;
        for (int i = 0; i < marks.size(); ++i) {
            const PendingMark& m = marks[i];
            FUZZ_REQUIRE(m.sessionId == file.sessionId());
            FUZZ_REQUIRE(!sequences.contains(m.sequence));
            sequences.insert(m.sequence);
            // Relies on NotSettled being the lowest settle value and Refused the highest; a new
            // value outside them has to widen this check.
            FUZZ_REQUIRE(settled[i] >= PendingMarksFile::NotSettled && settled[i] <= PendingMarksFile::Refused);
            PendingMark again;
            FUZZ_REQUIRE(PendingMarksFile::decode(PendingMarksFile::encode(m), again));
            // The sequence is compared on its own, beside the row comparison.
            FUZZ_REQUIRE(again.sequence == m.sequence && again.sameRow(m));
            // A pulse row's record comes back bit for bit.
            if (m.kind == PendingMark::Kind::Pulse)
                FUZZ_REQUIRE(PendingMarksFile::encode(again) == PendingMarksFile::encode(m));
        }
        // Only whole lines stay: a torn last line is cut off the file.
        const QByteArray kept = Fuzz::readFile(path);
        // An empty file is allowed as well as one ending in a newline.
        FUZZ_REQUIRE(kept.isEmpty() || kept.endsWith('\n'));
    } else {
        // Any result but Opened must leave the object closed and both lists empty, so a caller
        // cannot act on marks from a refused file.
        FUZZ_REQUIRE(!file.isOpen());
        FUZZ_REQUIRE(marks.isEmpty() && settled.isEmpty());
    }
    file.remove();
    // Removed by name too, which covers a refused file that the object does not hold open; the
    // next input needs the path free.
    QFile::remove(path);
    return 0;
}
