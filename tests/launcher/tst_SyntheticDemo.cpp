// The synthetic demonstration: what it stores, the recording it writes beside the database (read
// back with python3, sha256sum and sqlite3), and that it never writes over anything, also when
// the recording's name is taken or a write fails half-way.

#include "LauncherTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "launcher/SyntheticDemo.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <cerrno>
#include <cmath>

using KestrilonNext::Store;
using KestrilonNext::createSyntheticDemo;
using KestrilonNext::syntheticRecordingPath;
using StoreTest::messageOf;

namespace {

// Expected when either of the two names is already taken at the start. The exact text matters:
// other refusals, such as a held lock or an existing database reached by another spelling, carry
// different messages, so comparing against this one also shows which check stopped the run.
const QString refusal =
    QStringLiteral("Synthetic demo requires a new database and new recording path; never overwrite existing data");

// Returns a marker instead of an empty array when the file cannot be opened, so a missing file or
// dangling link is not mistaken for an empty file in before/after comparisons.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// NewOnly makes the open fail if the name exists, so the fixture cannot replace anything itself. A
// failed check is recorded for the running test but returns only from this helper, not from its
// caller.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// Hidden and System are needed for the comparison to be complete: Qt lists dangling links only
// with System, and dot files only with Hidden. Sorting by name lets two listings be compared
// directly.
QStringList folderEntriesSyntheticDemo(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Text that does not parse, or has no such key, gives an empty array rather than an error, so
// callers notice it through their size, name or value checks.
QJsonArray channelsOf(const QByteArray &document)
{
    return QJsonDocument::fromJson(document).object().value(QStringLiteral("channels")).toArray();
}

// Takes the first channel with the name. An unknown name gives an empty array, and reading a
// sample from that yields 0 rather than a crash.
QJsonArray samplesOf(const QJsonArray &channels, const QString &name)
{
    for (const QJsonValue &channel : channels)
        if (channel.toObject().value(QStringLiteral("name")).toString() == name)
            return channel.toObject().value(QStringLiteral("samples")).toArray();
    return QJsonArray();
}

// Clears the fault handler when the test scope ends, also when a failed QVERIFY or QCOMPARE
// returns early. The handlers capture locals of the test by reference, so one left installed would
// run in a later test with dangling references.
struct FaultReset
{
    ~FaultReset() { NewFile::setFaultForTesting({}); }
};

}

// Checks the demo in two layers. The first tests examine the generated recording document and
// dossier entries in memory; the others run createSyntheticDemo in a temporary folder and examine
// what is left on disk, partly with outside programs so that the result does not rest on the same
// code that wrote it. The refusal and failure tests share one pattern: note the bytes or digest,
// run the demo, compare its message, then show that nothing already there has changed.
class tst_SyntheticDemo : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the _data suffix first and then runs its partner once for each
    // row, so the two names must stay paired.
    void recordingSampleValues_data();
    void recordingSampleValues();
    void recordingAmplitudesChangeAtEightAndSixteenSeconds();
    void recordingTextIsIndentedAndLocaleFree();
    void dossierEntryKeys();
    void demoStoresTheSyntheticCase();
    void demoRefusesTakenNames_data();
    void demoRefusesTakenNames();
    void demoRefusesWhileAnotherOwnerHoldsTheLock();
    void demoNeverOpensAnExistingDatabaseReachedAnotherWay();
    void recordingNameTakenMidDemo();
    void recordingWriteFails_data();
    void recordingWriteFails();
};

void tst_SyntheticDemo::recordingSampleValues_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("k");
    QTest::addColumn<double>("value");
    // Sample k lies at k * 0.1 s, so 110 is the 11 s mark. The two GSR rows fit 10 + 3 * exp(-((t
    // - 11) / 2)^2): at t = 11 the exponent is 0 and the value 13, at t = 0 it is -(5.5^2) =
    // -30.25.
    QTest::newRow("GSR bump at 11 s") << "GSR" << 110 << 13.0;
    QTest::newRow("GSR level at 0") << "GSR" << 0 << 10.000000000000218; // exp(-30.25) * 3 + 10
    QTest::newRow("BVP at 0") << "BVP" << 0 << 100.0;
    QTest::newRow("RESP at 0") << "RESP" << 0 << 30.0;
    // Equals 30 + 5 * sin(0.2), so unlike RESP this channel does not start at its resting level of
    // 30.
    QTest::newRow("RESP2 at 0") << "RESP2" << 0 << 30.993346653975305;
    QTest::newRow("BPHEG at 0") << "BPHEG" << 0 << 50.0;
    // One unit above the row for 0 s, a rise of 0.1 per second on average.
    QTest::newRow("BPHEG ramp at 10 s") << "BPHEG" << 100 << 51.0;
}

void tst_SyntheticDemo::recordingSampleValues()
{
    QFETCH(QString, channel);
    QFETCH(int, k);
    QFETCH(double, value);
    const QJsonArray channels = channelsOf(KestrilonNext::syntheticRecordingDocument(QStringLiteral("q-1")));
    QStringList names;
    for (const QJsonValue &c : channels) {
        names << c.toObject().value(QStringLiteral("name")).toString();
        // 260 samples at 0.1 s run from k = 0 to 259, so the last one lies at about 25.9 s, after
        // the recovery end at 24 s.
        QCOMPARE(c.toObject().value(QStringLiteral("samples")).toArray().size(), 260);
        QCOMPARE(c.toObject().value(QStringLiteral("unit")).toString(), QStringLiteral("synthetic_units"));
        // Just over two sample steps (0.2 s), so the regular 0.1 s spacing stays well within it.
        QCOMPARE(c.toObject().value(QStringLiteral("max_gap_seconds")).toDouble(), 0.21);
    }
    // The order counts as well as the set: demoStoresTheSyntheticCase reads GSR as channel 1 and
    // RESP2 as channel 4.
    QCOMPARE(names, QStringList({"BVP", "GSR", "BPHEG", "RESP", "RESP2"}));
    const QJsonObject sample = samplesOf(channels, channel).at(k).toObject();
    // QCOMPARE allows a small relative difference between doubles. The value below is therefore
    // compared as 17-digit text, which is enough to tell any two doubles apart.
    QCOMPARE(sample.value(QStringLiteral("t")).toDouble(), k * 0.1);
    // Bit for bit: the values are compared as the file holds them.
    QCOMPARE(QByteArray::number(sample.value(QStringLiteral("v")).toDouble(), 'g', 17),
             QByteArray::number(value, 'g', 17));
}

// Finds the largest distance from the resting level inside and outside the window from 8 s to 16
// s, then checks the two edges of the window on RESP.
void tst_SyntheticDemo::recordingAmplitudesChangeAtEightAndSixteenSeconds()
{
    const QJsonArray channels = channelsOf(KestrilonNext::syntheticRecordingDocument(QStringLiteral("q-1")));
    struct Expectation { const char *name; double level; double full; double reduced; };
    for (const Expectation &e : {Expectation{"BVP", 100, 10, 5}, Expectation{"RESP", 30, 5, 2},
                                 Expectation{"RESP2", 30, 5, 2}}) {
        const QJsonArray samples = samplesOf(channels, QString::fromLatin1(e.name));
        double inside = 0;
        double outside = 0;
        for (int k = 0; k < samples.size(); ++k) {
            const double swing = std::fabs(samples.at(k).toObject().value(QStringLiteral("v")).toDouble() - e.level);
            // Half-open window: k = 80 to 159, that is 8.0 s to 15.9 s, counts as inside. The
            // reference lets one statement update whichever maximum applies.
            double &widest = k >= 80 && k < 160 ? inside : outside;
            widest = std::max(widest, swing);
        }
        QVERIFY2(inside <= e.reduced + 1e-9, e.name);
        // The lower bound proves that the amplitude really differs: for RESP the outer swing must
        // exceed 2.5 and stay within 5. It also fails for a missing channel, where both maxima
        // stay 0.
        QVERIFY2(outside > e.reduced + 0.5 && outside <= e.full + 1e-9, e.name);
    }
    // k = 80 is already reduced, k = 160 full again: RESP at those instants.
    const QJsonArray resp = samplesOf(channels, QStringLiteral("RESP"));
    const double at80 = resp.at(80).toObject().value(QStringLiteral("v")).toDouble();
    const double at160 = resp.at(160).toObject().value(QStringLiteral("v")).toDouble();
    // The sine has a period of 5 s. At 8 s its size is |sin(3.2 pi)|, about 0.588, so the reduced
    // swing is about 1.18, where the full amplitude would give 2.94.
    QVERIFY(std::fabs(std::fabs(at80 - 30) - 2 * std::fabs(std::sin(8 * 0.4 * 3.141592653589793))) < 1e-9);
    // At 16 s the sine is sin(6.4 pi), about 0.951, so the full swing is about 4.76, against 1.90
    // if the reduction still applied.
    QVERIFY(std::fabs(std::fabs(at160 - 30) - 5 * std::fabs(std::sin(16 * 0.4 * 3.141592653589793))) < 1e-9);
}

void tst_SyntheticDemo::recordingTextIsIndentedAndLocaleFree()
{
    const QByteArray english = KestrilonNext::syntheticRecordingDocument(QStringLiteral("q-1"));
    // French writes a decimal comma, so number formatting that followed the default locale would
    // change the text.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QByteArray french = KestrilonNext::syntheticRecordingDocument(QStringLiteral("q-1"));
    // Put back before the first comparison, because a failing QCOMPARE returns at once and would
    // leave the French default to the tests that follow.
    QLocale::setDefault(QLocale::c());
    QCOMPARE(french, english);
    // The double nearest to 259 * 0.1 needs 17 digits and is not 25.9. The comma and line break
    // after it show the indented layout, with another key following "t".
    QVERIFY(english.contains("\"t\": 25.900000000000002,\n"));
    QVERIFY(english.contains("\n    \"format\": \"kestrilon-next-recording-1\""));
    QVERIFY(!english.contains("25,9"));
    const QJsonObject presentation = QJsonDocument::fromJson(english)
                                         .object()
                                         .value(QStringLiteral("presentations"))
                                         .toArray()
                                         .at(0)
                                         .toObject();
    // The times in seconds line up with the signals: the question starts at 8, where the
    // amplitudes drop, and ends at 11, where GSR peaks.
    const QJsonObject expected{{"question_id", "q-1"},       {"presentation_id", "synthetic-p1"},
                               {"baseline_start", 0},         {"question_onset", 8},
                               {"question_offset", 11},       {"answer_onset", 12},
                               {"answer_offset", 15},         {"recovery_end", 24},
                               {"timing_source", "recorded_events"}};
    // Compares whole objects, so an extra or missing key fails as well as a wrong value.
    QCOMPARE(presentation, expected);
    const QJsonObject top = QJsonDocument::fromJson(english).object();
    // QJsonObject returns its keys sorted, so this fixes which keys exist, not the order in which
    // they were added.
    QCOMPARE(top.keys(), QStringList({"channels", "format", "presentations", "recording_id", "source_kind", "time_basis"}));
    QCOMPARE(top.value("recording_id").toString(), QStringLiteral("synthetic-demo-only"));
    QCOMPARE(top.value("source_kind").toString(), QStringLiteral("synthetic"));
    QCOMPARE(top.value("time_basis").toString(), QStringLiteral("seconds_from_recording_start"));
}

// The second argument decides the scope: an empty subject gives an entry shared by the case, a
// person's id gives one private to that participant.
void tst_SyntheticDemo::dossierEntryKeys()
{
    const QJsonObject shared = KestrilonNext::syntheticDossierEntry("s1", QString(), "allegation", "text");
    QCOMPARE(shared.size(), 15);
    QCOMPARE(shared.value("scope").toString(), QStringLiteral("case_shared"));
    // An absent key would also read as an empty string here, which is why the number of keys is
    // checked first.
    QCOMPARE(shared.value("subject_id").toString(), QString());
    QCOMPARE(shared.value("related_ids").toArray(), QJsonArray());
    QCOMPARE(shared.value("use_confirmed").toBool(), true);
    const QJsonObject own = KestrilonNext::syntheticDossierEntry("s2", "p1", "context", "text");
    QCOMPARE(own.value("scope").toString(), QStringLiteral("participant_private"));
    QCOMPARE(own.value("subject_id").toString(), QStringLiteral("p1"));
    QCOMPARE(own.value("source_id").toString(), QStringLiteral("s2"));
}

// Runs the demo once undisturbed, then checks row counts, the recording on disk and finally the
// records as the store itself returns them.
void tst_SyntheticDemo::demoStoresTheSyntheticCase()
{
    StoreTest::Folders folders;
    const QString path = folders.path(QStringLiteral("demo.ksnext"));
    const QString recording = syntheticRecordingPath(path);
    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }), QStringLiteral("<no error>"));

    using LauncherTest::sqlite;
    const QString counts = sqlite(
        path, QStringLiteral("SELECT (SELECT count(*) FROM persons),(SELECT count(*) FROM cases),"
                             "(SELECT count(*) FROM sources),(SELECT count(*) FROM assertions),"
                             "(SELECT count(*) FROM case_plans),(SELECT count(*) FROM participant_contexts),"
                             "(SELECT count(*) FROM exams),(SELECT count(*) FROM plan_runs),"
                             "(SELECT count(*) FROM analyses),(SELECT count(*) FROM participants)"));
    // In the order of the query: 3 persons, 1 case, 4 sources, 6 assertions, 1 plan, 3 contexts, 3
    // exams, 3 plan runs, 1 analysis, 3 participants. The 6 assertions are the five dossier
    // entries and one plain assertion told apart further down.
    QCOMPARE(counts, QStringLiteral("3|1|4|6|1|3|3|3|1|3"));
    // Ties the stored analysis to the exact bytes on disk; any later change to the recording would
    // break this match.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT source_digest FROM analyses")), LauncherTest::sha256sum(recording));
    // Read and write for the owner alone. Qt reports the owner's rights and those of the current
    // user as separate flags, so both pairs appear here.
    QCOMPARE(QFileInfo(recording).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".next-lock")));

    QProcess python;
    // The set of sample counts prints as a single 260 only if the channels all have the same
    // length. Python's own JSON parser must also arrive at the same doubles, such as
    // 25.900000000000002 for the last time.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys\n"
                                 "d=json.load(open(sys.argv[1]))\n"
                                 "c=d['channels']\n"
                                 "print(len(c),*{len(x['samples']) for x in c},[x['name'] for x in c][1],"
                                 "c[1]['samples'][110]['v'],repr(c[4]['samples'][0]['v']),"
                                 "repr(c[0]['samples'][259]['t']))"),
                  recording});
    QVERIFY(python.waitForFinished(-1));
    QCOMPARE(python.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
             QStringLiteral("5 260 GSR 13 30.993346653975305 25.900000000000002"));

    Store store;
    store.open(path, false);
    const QJsonArray cases = store.listRecords(QStringLiteral("cases"));
    QCOMPARE(cases.size(), 1);
    const QString caseId = cases.at(0).toObject().value("id").toString();
    QCOMPARE(cases.at(0).toObject().value("title").toString(),
             QStringLiteral("Synthetic equipment case — not a real investigation"));

    QStringList names;
    for (const QJsonValue &person : store.listRecords(QStringLiteral("persons")))
        names << person.toObject().value("name").toString();
    // Both lists are sorted, so the test does not depend on the order in which the store returns
    // persons.
    names.sort();
    QStringList expectedNames = KestrilonNext::syntheticExamineeNames();
    expectedNames.sort();
    QCOMPARE(names, expectedNames);
    for (const QString &name : expectedNames)
        QVERIFY(name.endsWith(QLatin1String(" (synthetic)")));

    // Two shared and three private dossier entries beside the one assertion.
    QMap<QString, int> scopes;
    int assertions = 0;
    // One table holds both kinds of row; the contract value separates dossier entries from the
    // plain assertion.
    for (const QJsonValue &row : store.listRecords(QStringLiteral("assertions"), caseId)) {
        const QJsonObject entry = row.toObject();
        if (entry.value("contract").toString() == QLatin1String("case-dossier-entry-1"))
            ++scopes[entry.value("scope").toString()];
        else
            ++assertions;
    }
    QCOMPARE(assertions, 1);
    QCOMPARE(scopes.value("case_shared"), 2);
    QCOMPARE(scopes.value("participant_private"), 3);

    // The third examinee: residence declined and collection point conflicted, both without value.
    const QString third = sqlite(path, QStringLiteral("SELECT id FROM participant_contexts ORDER BY rowid DESC LIMIT 1"));
    // The id comes from the highest rowid, which is the context row stored last, so the examinees
    // must be stored in order for this to be the third.
    const QJsonObject fields =
        store.loadRecord(QStringLiteral("participant_contexts"), third).value("fields").toObject();
    QCOMPARE(fields.value("person.residence").toObject(), QJsonObject({{"state", "declined"}, {"value", QJsonValue()}}));
    QCOMPARE(fields.value("context.collection_point").toObject(),
             QJsonObject({{"state", "conflicted"}, {"value", QJsonValue()}}));
    QCOMPARE(fields.value("context.role").toObject(), QJsonObject({{"state", "known"}, {"value", "courier"}}));

    // The analysis belongs to the first examinee's exam and presents a shared-removal question.
    const QString analysedPerson = sqlite(
        path, QStringLiteral("SELECT e.person_id FROM analyses a JOIN exams e ON e.id = a.exam_id"));
    QCOMPARE(store.loadRecord(QStringLiteral("persons"), analysedPerson).value("name").toString(),
             KestrilonNext::syntheticExamineeNames().at(0));
    const QJsonObject document = QJsonDocument::fromJson(readAll(recording)).object();
    // The id is read from the file and looked up in the database, which shows that the recording
    // refers to a question that was really stored.
    const QString questionId =
        document.value("presentations").toArray().at(0).toObject().value("question_id").toString();
    QCOMPARE(store.loadRecord(QStringLiteral("questions"), questionId).value("basis").toString(),
             QStringLiteral("shared-removal"));
}

void tst_SyntheticDemo::demoRefusesTakenNames_data()
{
    QTest::addColumn<QString>("taken"); // which name exists before the run
    QTest::addColumn<bool>("link");     // as a dangling link rather than a file
    QTest::newRow("database") << "demo.ksnext" << false;
    QTest::newRow("recording") << "demo.ksnext.synthetic-recording.json" << false;
    QTest::newRow("database as dangling link") << "demo.ksnext" << true;
    QTest::newRow("recording as dangling link") << "demo.ksnext.synthetic-recording.json" << true;
}

void tst_SyntheticDemo::demoRefusesTakenNames()
{
    QFETCH(QString, taken);
    QFETCH(bool, link);
    StoreTest::Folders folders;
    const QString folder = folders.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/demo.ksnext");
    const QString takenPath = folder + QLatin1Char('/') + taken;
    // The link target lies outside the work folder and does not exist. A plain existence check
    // follows links and would call such a name free, so these rows need the name itself to be
    // examined.
    if (link)
        QVERIFY(QFile::link(folders.path(QStringLiteral("nowhere")), takenPath));
    else
        writeFile(takenPath, "examiner's own bytes\n");
    const QStringList before = folderEntriesSyntheticDemo(folder);
    const QByteArray bytes = readAll(takenPath);

    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }), refusal);
    QCOMPARE(folderEntriesSyntheticDemo(folder), before);
    // For a dangling link both reads give the unreadable marker, so those rows rest on the folder
    // listing and on the target check below.
    QCOMPARE(readAll(takenPath), bytes);
    // Writing through the dangling link would have created its target, so the target must still be
    // absent.
    QVERIFY(!QFileInfo::exists(folders.path(QStringLiteral("nowhere"))));
}

void tst_SyntheticDemo::demoRefusesWhileAnotherOwnerHoldsTheLock()
{
    StoreTest::Folders folders;
    const QString folder = QFileInfo(folders.path(QStringLiteral("."))).canonicalFilePath();
    const QString path = folder + QStringLiteral("/demo.ksnext");
    // Holds the lock under the database's name plus ".next-lock" until the test ends. Both demo
    // names are still free, so only the lock can cause the refusal.
    QLockFile owner(path + QStringLiteral(".next-lock"));
    QVERIFY(owner.tryLock(0));
    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }),
             QStringLiteral("Database is already owned by another workspace; close it before reopening"));
    // Neither file may appear: the lock has to be obtained before anything is created.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(syntheticRecordingPath(path)));
}

void tst_SyntheticDemo::demoNeverOpensAnExistingDatabaseReachedAnotherWay()
{
    StoreTest::Folders folders;
    const QString folder = folders.path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(folder));
    const QString existing = folder + QStringLiteral("/demo.ksnext");
    {
        // The inner scope closes the store before the digest and the listing are taken, so they
        // describe the database at rest.
        Store store;
        store.open(existing, true);
        store.createPerson(QJsonObject{{"name", "Real Examinee"}, {"language", "en"}});
    }
    const QString digest = LauncherTest::sha256sum(existing);
    const QStringList before = folderEntriesSyntheticDemo(folder);
    // The name as given does not exist (its folder "missing" does not), but it leads to the
    // existing database once cleaned: the first check passes, opening must still refuse.
    const QString roundabout = folder + QStringLiteral("/missing/../demo.ksnext");
    QCOMPARE(messageOf([&] { createSyntheticDemo(roundabout); }),
             QStringLiteral("NEW database required; existing files are never opened or overwritten by this action"));
    QCOMPARE(LauncherTest::sha256sum(existing), digest);
    // Also shows that the folder "missing" was not created and that no recording or lock file was
    // left behind.
    QCOMPARE(folderEntriesSyntheticDemo(folder), before);
}

void tst_SyntheticDemo::recordingNameTakenMidDemo()
{
    StoreTest::Folders folders;
    FaultReset reset;
    const QString path = folders.path(QStringLiteral("demo.ksnext"));
    const QString recording = syntheticRecordingPath(path);
    const QByteArray leaf = QFileInfo(recording).fileName().toUtf8();
    const QByteArray intruder = "written by someone else\n";
    // The handler sees each operation with the file's name. Returning 0 lets the operation go on;
    // recordingWriteFails returns an errno value to make it fail. The leaf comparison keeps other
    // files out of it.
    NewFile::setFaultForTesting([&](NewFile::Operation operation, const QByteArray &name) {
        // Another process takes the name between the demo's first check and its create.
        if (operation == NewFile::Operation::Create && name == leaf && !QFileInfo::exists(recording)) {
            QFile file(recording);
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                file.write(intruder);
        }
        // No fault is injected: the real create goes ahead and must fail by itself because the
        // name now exists.
        return 0;
    });
    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }), QStringLiteral("Cannot create synthetic recording"));
    NewFile::setFaultForTesting({});
    QCOMPARE(readAll(recording), intruder);
    // The work before the recording stays; nothing was analysed.
    QCOMPARE(LauncherTest::sqlite(path, "SELECT (SELECT count(*) FROM persons),(SELECT count(*) FROM analyses)"),
             QStringLiteral("3|0"));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".next-lock")));

    const QString databaseDigest = LauncherTest::sha256sum(path);
    // The database from the first run exists now, and so does the intruder's file, so the second
    // run must stop without touching either.
    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }), refusal);
    QCOMPARE(LauncherTest::sha256sum(path), databaseDigest);
    QCOMPARE(readAll(recording), intruder);
}

void tst_SyntheticDemo::recordingWriteFails_data()
{
    QTest::addColumn<int>("operation");
    // The operation travels as an int, so the enum needs no registration as a metatype; the
    // handler casts back when it compares.
    QTest::newRow("write") << int(NewFile::Operation::Write);
    // Here the bytes are written but not confirmed on disk, and the demo must report this just
    // like a failed write.
    QTest::newRow("file sync") << int(NewFile::Operation::SyncFile);
}

void tst_SyntheticDemo::recordingWriteFails()
{
    QFETCH(int, operation);
    StoreTest::Folders folders;
    FaultReset reset;
    const QString path = folders.path(QStringLiteral("demo.ksnext"));
    const QString recording = syntheticRecordingPath(path);
    const QByteArray leaf = QFileInfo(recording).fileName().toUtf8();
    NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
        // Only the chosen operation on the recording fails, so the database work before it
        // completes as usual.
        return int(op) == operation && name == leaf ? EIO : 0;
    });
    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }), QStringLiteral("Synthetic recording write failed"));
    NewFile::setFaultForTesting({});
    // A half-written recording stays under its name and blocks the next run.
    QVERIFY(QFileInfo::exists(recording));
    // The analysis may be stored only after the recording has been written and synced, so either
    // fault leaves none.
    QCOMPARE(LauncherTest::sqlite(path, "SELECT count(*) FROM analyses"), QStringLiteral("0"));
    const QString databaseDigest = LauncherTest::sha256sum(path);
    const QByteArray recordingBytes = readAll(recording);
    QCOMPARE(messageOf([&] { createSyntheticDemo(path); }), refusal);
    QCOMPARE(LauncherTest::sha256sum(path), databaseDigest);
    QCOMPARE(readAll(recording), recordingBytes);
}

// Supplies main() and runs the slots. The class with Q_OBJECT is defined in a .cpp, so its moc
// output has to be included here, after the definition.
QTEST_MAIN(tst_SyntheticDemo)
#include "tst_SyntheticDemo.moc"
