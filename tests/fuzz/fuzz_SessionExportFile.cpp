// Classic session export files (".bst") imported as the session list does: into a database and a
// sessions folder in a temporary folder. A refused file leaves no row and no file; an accepted one
// exports back to its canonical form.
#include "FuzzSupport.h"

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"
#include "app/SessionExportFile.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <sqlite3.h>

namespace {

// The codes a refused import may report. A new refusal code in the import has to be added here, or
// the first input that triggers it is reported as a failure.
const QSet<QString> kImportCodes = {
    QStringLiteral("import_unreadable"), QStringLiteral("import_malformed"), QStringLiteral("transaction_failed"),
    QStringLiteral("name_too_long"), QStringLiteral("customer_insert_failed"), QStringLiteral("session_insert_failed"),
    QStringLiteral("pulse_insert_failed"), QStringLiteral("chart_exists"), QStringLiteral("chart_create_failed"),
    QStringLiteral("chart_write_failed"), QStringLiteral("commit_failed"), QStringLiteral("id_limit_reached")};

// One database and its folders, shared by the seeds and by every input in the process. The
// database object is created once and never deleted here.
struct Place {
    QString root;
    QString sessions; // with its trailing '/', as the program passes it
    QString out;
    ClassicDatabase* db = nullptr;
};

// Built on the first call and returned by reference afterwards. Since the rows outlive an input,
// the entry has to undo its own imports at the end.
Place& place()
{
    static Place p = [] {
        Place x;
        x.root = Fuzz::workFolder() + QStringLiteral("/bst");
        x.sessions = x.root + QStringLiteral("/sessions/");
        x.out = x.root + QStringLiteral("/out");
        QDir().mkpath(x.sessions);
        QDir().mkpath(x.out);
        x.db = new ClassicDatabase(x.root + QStringLiteral("/Kestrilon.db"));
        return x;
    }();
    return p;
}

// Gives one text to compare, such as "1,2,4,2" for one customer, two sessions, four pulses and a
// highest session id of 2. ifnull is needed for an empty table: joining a NULL would make the
// whole text NULL. A failed query gives an empty string.
QString rowCounts(ClassicDatabase& db)
{
    sqlite3_stmt* s = nullptr;
    QString text;
    if (sqlite3_prepare_v2(db.handle(),
                           "SELECT (SELECT count(*) FROM customer) || ',' || (SELECT count(*) FROM sessions) || ',' || "
                           "(SELECT count(*) FROM pulse) || ',' || (SELECT ifnull(max(id), 0) FROM sessions)",
                           -1, &s, nullptr) == SQLITE_OK
        && sqlite3_step(s) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    // The text is copied into a QString before this, because the column's memory goes away with
    // the statement.
    sqlite3_finalize(s);
    return text;
}

// Runs a statement with one bound id that returns no rows. A DELETE that matches nothing also
// counts as success.
bool run(ClassicDatabase& db, const char* sql, int id)
{
    sqlite3_stmt* s = nullptr;
    const bool ok = sqlite3_prepare_v2(db.handle(), sql, -1, &s, nullptr) == SQLITE_OK
        && sqlite3_bind_int(s, 1, id) == SQLITE_OK && sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return ok;
}

struct Parts {
    QByteArray name; // UTF-16LE units
    QByteArray time;
    int pulses = 0;
    QByteArray pulseBytes;
    QByteArray chart;
};

// Cuts a file at its length fields without checking them, so it may only be given files that the
// import accepted or the export wrote. For a name of 5 units the name starts at 4, the time at 14,
// the pulse count at 18 and the pulses at 22; the rest is the chart.
Parts split(const QByteArray& b)
{
    Parts p;
    const qint32 n = qFromLittleEndian<qint32>(b.constData());
    p.name = b.mid(4, 2 * n);
    p.time = b.mid(4 + 2 * n, 4);
    p.pulses = qFromLittleEndian<qint32>(b.constData() + 8 + 2 * n);
    p.pulseBytes = b.mid(12 + 2 * n, p.pulses * PulseRecord::byteSize);
    p.chart = b.mid(12 + 2 * n + p.pulses * PulseRecord::byteSize);
    return p;
}

QByteArray int32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian<qint32>(v, b.data());
    return b;
}

// Writes the layout that split reads. name.size() counts UTF-16 units, not characters, which is
// what the length field holds. The chart is appended as given, so a caller can add a broken tail.
QByteArray file(const QString& name, int pulses, const QByteArray& chart)
{
    QByteArray b = int32(name.size());
    for (QChar c : name) {
        char u[2];
        qToLittleEndian<quint16>(c.unicode(), u);
        b.append(u, 2);
    }
    b += int32(1700000000) + int32(pulses);
    for (int i = 0; i < pulses; ++i) {
        PulseRecord r;
        r.time = 1000 * i;
        r.hrRaw = 60 + i;
        r.iterval = 900;
        b += r.toBytes();
    }
    return b + chart;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QByteArray rows;
    // Gives 78 bytes that differ from row to row; the value wraps within a byte, so i = 37 gives
    // 259, stored as 3.
    for (int i = 0; i < 3 * 26; ++i)
        rows += char(i * 7);
    // One made by the export itself, from a session imported from a hand-made file.
    Place& p = place();
    const QString hand = p.root + QStringLiteral("/hand.bst");
    Fuzz::writeFile(hand, file(QStringLiteral("Ann \u00e9"), 2, rows));
    int id = 0;
    QString error;
    QString exported;
    QByteArray written;
    // The order matters: the export needs the id that the import sets. If either fails, written
    // stays empty and the check below stops the run. The imported session stays in the database,
    // so the entry compares with counts it takes itself.
    if (SessionExportFile::importSession(*p.db, p.sessions, hand, &error, &id)
        && SessionExportFile::exportSession(*p.db, id, p.sessions, p.out, &error, &exported))
        written = Fuzz::readFile(exported);
    QFile::remove(exported);
    QFile::remove(hand);
    FUZZ_REQUIRE(!written.isEmpty());
    QByteArray negative = file(QStringLiteral("B"), 0, rows);
    // The name "B" is one unit, so the pulse count sits at 8 + 2 * 1 = 10.
    negative.replace(10, 4, int32(-1));
    // The length 13 is passed so that the NUL inside the name is kept. In the last seed 0x40000000
    // units would take 0x80000000 bytes, one more than a 32-bit int can hold.
    return {{QStringLiteral("exported.bst"), written},
            {QStringLiteral("partial-row.bst"), file(QString::fromUtf16(u"Name\0with nul", 13), 1, rows + "xyz")},
            {QStringLiteral("negative-pulses.bst"), negative},
            {QStringLiteral("pulses-past-end.bst"), file(QStringLiteral("C"), 0, int32(0x7fffffff)).replace(10, 4, int32(3))},
            {QStringLiteral("name-past-end.bst"), int32(0x40000000) + "ab"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Place& p = place();
    const QByteArray input = Fuzz::bytes(data, size);
    const QString path = p.root + QStringLiteral("/input.bst");
    FUZZ_REQUIRE(Fuzz::writeFile(path, input));
    const QString rowsBefore = rowCounts(*p.db);
    const QStringList filesBefore = Fuzz::listing(p.sessions);
    // An empty text means the query failed, and two failed queries would compare as equal.
    FUZZ_REQUIRE(!rowsBefore.isEmpty());

    QString code;
    int id = 0;
    const bool accepted = SessionExportFile::importSession(*p.db, p.sessions, path, &code, &id);
    FUZZ_REQUIRE(Fuzz::readFile(path) == input);
    if (!accepted) {
        FUZZ_REQUIRE(kImportCodes.contains(code));
        FUZZ_REQUIRE(rowCounts(*p.db) == rowsBefore);
        FUZZ_REQUIRE(Fuzz::listing(p.sessions) == filesBefore);
        QFile::remove(path);
        return 0;
    }
    FUZZ_REQUIRE(id >= 1);

    // Exported back: the canonical form of the input (the name up to its first NUL, the import's own
    // time, each pulse record's stored fields, whole chart rows only).
    QString exported;
    FUZZ_REQUIRE(SessionExportFile::exportSession(*p.db, id, p.sessions, p.out, &code, &exported));
    const QByteArray back = Fuzz::readFile(exported);
    const Parts in = split(input);
    const Parts out = split(back);
    QByteArray name = in.name;
    // Steps by whole units and tests both bytes. "A" followed by U+0100 is 41 00 00 01, where the
    // two zeros in the middle belong to different units and are no terminator.
    for (int i = 0; i + 1 < name.size(); i += 2) {
        if (name.at(i) == '\0' && name.at(i + 1) == '\0') {
            name.truncate(i);
            break;
        }
    }
    const QString nameText = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.constData()), name.size() / 2);
    // A lone surrogate has no UTF-8 form, so such a name cannot be expected back unchanged and
    // only well-formed names are compared.
    if (QStringView(nameText).isValidUtf16())
        FUZZ_REQUIRE(out.name == name);
    FUZZ_REQUIRE(out.pulses == in.pulses);
    for (int i = 0; i < in.pulses; ++i) {
        const PulseRecord a = PulseRecord::fromBytes(in.pulseBytes.constData() + i * PulseRecord::byteSize);
        const PulseRecord b = PulseRecord::fromBytes(out.pulseBytes.constData() + i * PulseRecord::byteSize);
        // Compares the decoded fields and not the raw record bytes, as the input may carry bytes
        // that the import does not keep.
        FUZZ_REQUIRE(a.time == b.time && a.iterval == b.iterval && a.hrRaw == b.hrRaw);
    }
    // Cuts off an incomplete last row: if a row were 26 bytes, 81 bytes would come back as 78.
    FUZZ_REQUIRE(out.chart == in.chart.left(in.chart.size() - in.chart.size() % SessionExportFile::chartRowSize));
    FUZZ_REQUIRE(Fuzz::readFile(p.sessions + QString::number(id)) == out.chart);

    // The export is canonical: imported and exported again, it comes back the same but for the time.
    int again = 0;
    QString exportedAgain;
    if (!SessionExportFile::importSession(*p.db, p.sessions, exported, &code, &again))
        Fuzz::fail(qPrintable(QStringLiteral("the export does not import again: ") + code));
    // Removed only after the second import has read it, and before the next export writes to the
    // same folder.
    FUZZ_REQUIRE(QFile::remove(exported));
    FUZZ_REQUIRE(SessionExportFile::exportSession(*p.db, again, p.sessions, p.out, &code, &exportedAgain));
    const Parts twice = split(Fuzz::readFile(exportedAgain));
    // Here the raw pulse bytes must match, since both sides were written by the export.
    FUZZ_REQUIRE(twice.name == out.name && twice.pulses == out.pulses && twice.pulseBytes == out.pulseBytes
                 && twice.chart == out.chart);
    FUZZ_REQUIRE(run(*p.db, "DELETE FROM pulse WHERE sessionID = ?1", again));
    FUZZ_REQUIRE(run(*p.db, "DELETE FROM sessions WHERE id = ?1", again));
    FUZZ_REQUIRE(QFile::remove(p.sessions + QString::number(again)));
    FUZZ_REQUIRE(QFile::remove(exportedAgain));

    // Leave the database and the folders as they were for the next input.
    const bool newCustomer = rowCounts(*p.db).section(QLatin1Char(','), 0, 0) != rowsBefore.section(QLatin1Char(','), 0, 0);
    int customer = 0;
    int time = 0;
    // The customer's id has to be read while the session row still exists, since the deletes below
    // remove it.
    FUZZ_REQUIRE(p.db->session(id, customer, time));
    FUZZ_REQUIRE(run(*p.db, "DELETE FROM pulse WHERE sessionID = ?1", id));
    FUZZ_REQUIRE(run(*p.db, "DELETE FROM sessions WHERE id = ?1", id));
    // A customer that was there before this input must stay, as other sessions may belong to it.
    if (newCustomer)
        FUZZ_REQUIRE(run(*p.db, "DELETE FROM customer WHERE id = ?1", customer));
    FUZZ_REQUIRE(QFile::remove(p.sessions + QString::number(id)));
    QFile::remove(path);
    return 0;
}
