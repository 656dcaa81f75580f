/*
 * Builds a prepared session in stages, each of which needs what the earlier ones stored in
 * Session. offered creates both databases, the offer, the customer and the answers; transferred
 * adds the transfer; reserve adds the session row, the receipt and the journal path. After that
 * writeJournal and recordAndFinalize can run, since both read the receipt. The receipt's own flags
 * then decide which fields the save result carries.
 */
#include "PreparedSessionFixture.h"

#include "acquisition/HostReceipt.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "app/MigrationRunner.h"
#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedOffer.h"
#include "next/handoff/PreparedTransfer.h"
#include "next/handoff/SessionSidecar.h"
#include "tests/next/PlanTestSupport.h"

#include <QDir>

namespace PreparedFixture {

using KestrilonNext::Store;

// The inner block destroys the ClassicDatabase object before the migration runner works on the
// same path. The base tables are made first and the migrations run over them.
void createClassicDatabase(const QString &path)
{
    {
        ClassicDatabase classic(path);
        QVERIFY(classic.createTables());
    }
    MigrationRunner::initEmbeddedResources();
    MigrationRunner runner(path, nullptr);
    runner.registerEmbeddedMigrations();
    const MigrationRunResult result = runner.run();
    QVERIFY2(result.ok, qPrintable(result.message));
}

QString createFrozenExam(const QString &prepDatabase, int questions)
{
    auto store = std::make_unique<Store>();
    // The second argument is true only when the file does not exist yet; buildOffer passes false
    // because it reads a database that is already there.
    store->open(prepDatabase, !QFileInfo::exists(prepDatabase));
    const StoreTest::Scene scene = StoreTest::makeScene(*store);
    static const char *const types[] = {"relevant", "neutral", "comparison", "instruction"};
    // The type index wraps at four: three questions become relevant, neutral and comparison, and a
    // fifth would be relevant again. Questions are added before approval, confirmation and
    // freezing, which act on the exam as a whole.
    for (int i = 0; i < questions; ++i)
        store->addManualQuestion(scene.examId, StoreTest::manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1),
                                                                       QLatin1String(types[i % 4])));
    PlanTest::approveAll(*store, scene.examId);
    PlanTest::confirmPreparation(*store, scene.examId);
    store->freezeExam(scene.examId, PlanTest::examiner);
    return scene.examId;
}

QJsonObject buildOffer(const QString &prepDatabase, const QString &examId, const QString &actor)
{
    Store store;
    store.open(prepDatabase, false);
    return buildPreparedOffer(store, examId, actor);
}

// The insert reports only success, so the id is read back as the highest in the table. That is the
// new row as long as ids ascend and nothing else inserts a customer in between. A failed insert
// gives 0.
qint32 insertCustomer(const QString &classicDatabase, const QString &name)
{
    ClassicDatabase classic(classicDatabase);
    if (!classic.insertCustomer(name, QString()))
        return 0;
    return qint32(StoreTest::sqlite(classicDatabase, QStringLiteral("SELECT max(id) FROM customer")).toInt());
}

qint32 insertSession(const QString &classicDatabase, qint32 customerId)
{
    ClassicDatabase classic(classicDatabase);
    return classic.insertSession(customerId);
}

// The order follows the data: the offer needs the frozen exam, and the customer needs the migrated
// classic database. The sessions folder is limited to its owner before anything is written into
// it.
Session offered(const StoreTest::Folders &folders, int questions)
{
    Session s;
    s.prepDatabase = folders.path(QStringLiteral("prep.ksnext"));
    s.classicDatabase = folders.path(QStringLiteral("Kestrilon.db"));
    s.sessionsFolder = folders.path(QStringLiteral("sessions"));
    QDir().mkpath(s.sessionsFolder);
    QFile::setPermissions(s.sessionsFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    createClassicDatabase(s.classicDatabase);
    s.examId = createFrozenExam(s.prepDatabase, questions);
    s.offer = buildOffer(s.prepDatabase, s.examId);
    s.customerId = insertCustomer(s.classicDatabase);
    // Even positions are true, which matches the "yes" that writeJournal records for even
    // questions.
    for (int i = 0; i < questions; ++i)
        s.answers.append(i % 2 == 0);
    return s;
}

Session transferred(const StoreTest::Folders &folders, int questions)
{
    Session s = offered(folders, questions);
    s.transfer = transferPreparedQuestions(s.offer, s.customerId, s.answers, s.classicDatabase, s.sessionsFolder, true);
    return s;
}

// These flags travel through reserve into the receipt, and saveResultOf reads them back from
// there.
PreparedSessionRequirements allRequirements()
{
    PreparedSessionRequirements r;
    r.finalization = r.contentDigest = r.roomAudio = r.sourceClock = r.roomAudioHostClock = true;
    return r;
}

PreparedSessionRequirements sourceClockRequirements()
{
    PreparedSessionRequirements r;
    r.finalization = r.contentDigest = r.sourceClock = true;
    return r;
}

// The row is inserted first because its id goes into the reservation and into the receipt path.
// The journal sits beside the receipt with ".events" appended, as the save result does with its
// own suffix.
void reserve(Session &s, const PreparedSessionRequirements &requirements)
{
    s.sessionId = insertSession(s.classicDatabase, s.customerId);
    s.receipt = reservePreparedSession(s.transfer, s.classicDatabase, s.sessionsFolder, s.sessionId, requirements);
    s.journalPath = preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".events");
}

// Needs reserve to have run, for the path and the receipt. The question count comes from the
// transfer's mapping, and elapsed runs on across questions: question 0 has its onset at 1000,
// offset at 4000 and answer at 4500, and question 1 starts at 5500. With three questions the stop
// falls at 14500, with 350 as its other position value.
void writeJournal(Session &s, bool stop)
{
    NativeSessionEvents events;
    events.open(s.journalPath, s.receipt);
    const int questions = s.transfer.value(QStringLiteral("mapping")).toArray().size();
    qint64 elapsed = 0;
    for (int q = 0; q < questions; ++q) {
        events.append(QStringLiteral("question_onset"), q, 100 * q + 10, elapsed += 1000, QString(), 0);
        events.append(QStringLiteral("question_offset"), q, 100 * q + 20, elapsed += 3000, QString(), 0);
        events.append(QStringLiteral("answer_selected"), q, 100 * q + 30, elapsed += 500,
                      q % 2 == 0 ? QStringLiteral("yes") : QStringLiteral("no"), 0);
    }
    if (stop)
        events.stop(100 * questions + 50, elapsed += 1000, 0);
}

QJsonObject saveResultOf(const QJsonObject &receipt, const RecordingReport &report)
{
    const bool clock = receipt.value(QStringLiteral("source_clock_required")).toBool();
    const bool digest = receipt.value(QStringLiteral("recording_content_digest_required")).toBool();
    // The source clock takes precedence over the digest when the contract is chosen. A receipt
    // from sourceClockRequirements asks for both, so it gets contract 3 and also the digest fields
    // added below. The session digest covers the whole receipt, so altering any receipt field
    // afterwards breaks the match.
    QJsonObject result{
        {QStringLiteral("contract"), clock ? QStringLiteral("native-prepared-save-result-3")
                                     : digest ? QStringLiteral("native-prepared-save-result-2")
                                              : QStringLiteral("native-prepared-save-result-1")},
        {QStringLiteral("session_id"), receipt.value(QStringLiteral("session_id"))},
        {QStringLiteral("session_digest"), jsonDigest(receipt)},
        {QStringLiteral("finalized"), report.finalized},
        {QStringLiteral("success"), report.success},
        {QStringLiteral("flushed"), report.flushed},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("accepted_chart_records"), double(report.accepted_chart_records)},
        {QStringLiteral("accepted_camera_records"), double(report.accepted_camera_records)},
        {QStringLiteral("chart_bytes"), double(report.chart_bytes)},
        {QStringLiteral("camera_bytes"), double(report.camera_bytes)},
        {QStringLiteral("pending_chart_records"), double(report.pending_chart_records)},
        {QStringLiteral("pending_camera_records"), double(report.pending_camera_records)},
        {QStringLiteral("error"), report.error},
    };
    if (digest) {
        result.insert(QStringLiteral("digest_algorithm"), QStringLiteral("sha256"));
        result.insert(QStringLiteral("digest_scope"), QStringLiteral("acknowledged_native_file_bytes"));
        result.insert(QStringLiteral("chart_sha256"), report.chart_sha256);
        result.insert(QStringLiteral("camera_sha256"), report.camera_sha256);
    }
    if (clock) {
        result.insert(QStringLiteral("source_clock_required"), true);
        result.insert(QStringLiteral("source_clock_sha256"), report.source_clock_sha256);
        result.insert(QStringLiteral("source_clock_bytes"), double(report.source_clock_bytes));
        result.insert(QStringLiteral("source_clock_rows"), double(report.source_clock_rows));
        result.insert(QStringLiteral("pending_source_clock"), double(report.pending_source_clock));
        // The ticks are written as text because a JSON number held as a double is exact only up to
        // 2^53. A zero value leaves the key out altogether.
        if (report.source_gate_ticks != 0)
            result.insert(QStringLiteral("source_gate_ticks"), QString::number(report.source_gate_ticks));
    }
    return result;
}

// The counter is cut to eight bits, so 255 is followed by 0 for an argument of 256. The delta
// stays 1 across that wrap, which fits callers that count up by one.
HostReceipt decodedReceiptNow(int counter)
{
    HostReceipt receipt;
    receipt.hostTicks = qpcNow();
    receipt.runGeneration = 1;
    receipt.origin = HostReceipt::Decoded;
    receipt.counter = std::uint8_t(counter);
    receipt.counterDelta = 1;
    receipt.counterAvailable = 1;
    receipt.deltaAvailable = 1;
    receipt.continuitySeen = 1;
    return receipt;
}

// Requires a reserved session. If the saver cannot open it, the result is an empty object and no
// sidecar is written, so callers can test for emptiness.
QJsonObject recordAndFinalize(Session &s, int rows)
{
    // Session keeps its folder without a trailing slash, so the slash is added here.
    SaverEngine saver(s.sessionsFolder + QLatin1Char('/'));
    const QJsonObject clock = s.receipt.value(QStringLiteral("source_clock")).toObject();
    if (!saver.openPreparedSession(s.sessionId, clock, jsonDigest(s.receipt)))
        return QJsonObject();
    for (int i = 0; i < rows; ++i) {
        HostReceipt receipt = decodedReceiptNow(i);
        DevicePacket packet;
        // Each packet carries a distinct value, 30000 for row 0 and 30001 for row 1, up to row
        // 35535, after which the 16 bits wrap to 0.
        packet.setU16At(0, std::uint16_t(30000 + i));
        saver.notifyKind5Packet(packet, nullptr, &receipt);
    }
    // The gate is closed before finalizing, and the report comes from finalizeSession, so the
    // result can only be built after both.
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    const QJsonObject result = saveResultOf(s.receipt, report);
    writeSessionSidecar(preparedReceiptPath(s.sessionsFolder, s.sessionId) + QStringLiteral(".save-result"), result);
    return result;
}

}
