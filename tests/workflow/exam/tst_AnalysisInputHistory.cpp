// The analysis input history reads over the scripted exam's two runs: the newest 100 receipts,
// the retained output verified against its digest (and against sha256sum of the bytes the
// sqlite3 shell writes out), the 32 MiB bound, the access gate and the manifest summary line.
#include "ExamFixture.h"
#include "ExamTestSupport.h"
#include "ServiceTestSupport.h"
#include "workflow/exam/AnalysisInputHistory.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../repositories/WorkflowTestDatabase.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;

namespace {

// Unicode's left-to-right isolate and, below, the mark that ends it. The expected texts wrap time
// stamps and run ids in this pair, which keeps them in reading order inside right-to-left text.
const QChar kLriAnalysisInputHistory(0x2066);
const QChar kPdiAnalysisInputHistory(0x2069);
const char kUnavailable[] = "Analysis input history unavailable. Reload and check your account.";

// A made-up run id with `n` as twelve decimal digits: 7 gives
// 00000000-0000-4000-8000-000000000007. The SQL in listsTheNewestHundredFirst() builds the same
// form with printf, so the two have to stay alike.
QString runId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Lower-case hex, 64 characters, the form the output_sha256 column is filled with here.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

// Checks the history functions against one scripted exam. The exam is seeded once and every test,
// and every data row of a test, works on a file copy of it, so tests may add or change rows
// without touching each other. The helpers write rows by SQL, past the service, to create states
// that the service itself is not asked to produce.
class tst_AnalysisInputHistory : public QObject
{
    Q_OBJECT

    std::unique_ptr<ExamFixture::SeededCopies> m_seeded;
    // The folder holds the database file that m_service works on, so the service has to be
    // released before the folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::unique_ptr<WorkflowService> m_service;
    ExamFixture::Exam m_exam;

    QString path() const { return m_path; }

    QString addReceipt(const QString &run, const QString &analyticsJson = QStringLiteral("{}"))
    {
        // The result is the error text, empty when the row went in. The new receipt is the latest
        // one inserted, so it comes first in the list that the tests load. With the default "{}"
        // it carries no input manifest.
        return execBound(path(),
                         "INSERT INTO analysis_summary_receipts(run_uuid, exam_id, layer, analytics_status, "
                         "physiological_summary, data_quality_summary, procedural_quality_summary, "
                         "machine_interpretation, confidence_level, limitations_text, governance_snapshot, "
                         "analytics_json) VALUES(?1, ?2, 'machine', 'completed', '', '', '', '', '', '', '', ?3)",
                         {run, m_exam.examId, analyticsJson});
    }

    // As text, or as a blob (the form the analysis runs store).
    QString addSnapshot(const QString &run, const QByteArray &output, const QString &digest, bool asBlob = false)
    {
        // The caller picks the output and its digest separately, so the two can be made to
        // disagree. The decoded inputs are the same in every row. Both arms of the choice are
        // wrapped in QVariant, because the type decides whether execBound() binds a blob or text.
        return execBound(path(),
                         "INSERT INTO analysis_run_snapshots(run_uuid, exam_id, layer, contract, output_json, "
                         "output_sha256, decoded_inputs, decoded_inputs_sha256) VALUES(?1, ?2, 'machine', "
                         "'native-atomic-analysis-output-1', ?3, ?4, x'0102030405', ?5)",
                         {run, m_exam.examId, asBlob ? QVariant(output) : QVariant(QString::fromUtf8(output)), digest,
                          QString(64, QLatin1Char('a'))});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        // Small charts keep the seeding short: 300 rows each, 900 in all. The runs stay switched
        // on, which leaves two receipts, one for the machine pass and one for the reviewed pass.
        // Several tests count on exactly these two.
        ExamFixture::Options options;
        options.rowsPerChart = 300;
        options.withFinding = false;
        m_seeded = std::make_unique<ExamFixture::SeededCopies>(options);
        QCOMPARE(m_seeded->error(), QString());
    }

    void init()
    {
        // After a test that ended early the old service may still be there; it goes before the
        // folder under it is replaced.
        m_service.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_seeded->copy(*m_dir);
        QVERIFY(!m_path.isEmpty());
        m_service = std::make_unique<WorkflowService>(m_path);
        // The ids were recorded while the template was seeded and are valid here because the
        // database is a copy of that file.
        m_exam = m_seeded->exam();
        QVERIFY(ExamFixture::signIn(*m_service, ExamFixture::kExaminer));
    }

    void cleanup()
    {
        m_service.reset();
        m_dir.reset();
    }

    void listsTheNewestHundredFirst()
    {
        const QString e = QString::number(m_exam.examId);
        // Adds runs 1 to 150 in one statement. With the two receipts of the fixture that makes
        // 152, which the trailing SELECT confirms.
        QCOMPARE(sqliteShell(path(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150) "
                                     "INSERT INTO analysis_summary_receipts(run_uuid, exam_id, layer, analytics_status, "
                                     "physiological_summary, data_quality_summary, procedural_quality_summary, "
                                     "machine_interpretation, confidence_level, limitations_text, governance_snapshot, "
                                     "analytics_json, saved_at) SELECT printf('00000000-0000-4000-8000-%012d', i), "
                                     + e + ", 'reviewed', 'completed', '', '', '', '', '', '', '', '{}', "
                                           "'2026-01-01 00:00:00' FROM n; SELECT count(*) FROM analysis_summary_receipts"),
                 QStringLiteral("152"));
        QJsonArray receipts;
        QVERIFY(loadAnalysisSummaryReceipts(m_service.get(), m_exam.incidentId, m_exam.examId, receipts));
        // Only 100 of the 152 come back: runs 150 down to 51. The fixture's own two are the oldest
        // and drop out with runs 1 to 50.
        QCOMPARE(receipts.size(), 100);
        // Insertion order decides, not the time stamps.
        QCOMPARE(receipts.at(0).toObject().value("run_uuid").toString(), runId(150));
        QCOMPARE(receipts.at(99).toObject().value("run_uuid").toString(), runId(51));
        // The exact key list also fails when a field is added. QJsonObject returns its keys
        // sorted, so the order here is alphabetical and not that of the query.
        QCOMPARE(receipts.at(0).toObject().keys(),
                 (QStringList{"analytics_json", "layer", "run_uuid", "saved_at"}));
        QCOMPARE(analysisReceiptListText(receipts.at(0).toObject()),
                 QStringLiteral("Reviewed pass \u2014 ") + kLriAnalysisInputHistory + "2026-01-01 00:00:00" + kPdiAnalysisInputHistory + QStringLiteral(" \u2014 ")
                     + kLriAnalysisInputHistory + runId(150) + kPdiAnalysisInputHistory);
    }

    void retainedOutputMatchesItsDigest()
    {
        QJsonArray receipts;
        QVERIFY(loadAnalysisSummaryReceipts(m_service.get(), m_exam.incidentId, m_exam.examId, receipts));
        QCOMPARE(receipts.size(), 2);
        // Newest first, and the fixture made its reviewed run after the machine run.
        QCOMPARE(receipts.at(0).toObject().value("layer").toString(), QStringLiteral("reviewed"));
        QCOMPARE(receipts.at(1).toObject().value("layer").toString(), QStringLiteral("machine"));
        // "Machine pass", a blank, the dash and another blank make 15 characters; the sixteenth is
        // the isolate mark in front of the time stamp.
        QCOMPARE(analysisReceiptListText(receipts.at(1).toObject()).left(16), QStringLiteral("Machine pass \u2014 ") + kLriAnalysisInputHistory);

        QTemporaryDir out;
        for (const QJsonValue &receipt : qAsConst(receipts)) {
            const QString run = receipt.toObject().value("run_uuid").toString();
            const QString file = out.filePath(run + ".json");
            // The workflow database keeps text as UTF-16, which writefile() writes out as is; the
            // digest covers the UTF-8 text, which the shell prints (with one line end).
            const QString shell = sqliteShell(path(), "SELECT typeof(output_json), output_sha256, "
                                              "writefile('" + file + ".utf16', output_json) FROM "
                                              "analysis_run_snapshots WHERE run_uuid='" + run + "'");
            // The shell separates columns with a bar: the first is the storage type, the second
            // the digest. The third is only what writefile() returns; its use is the file it
            // writes.
            QCOMPARE(shell.section(QLatin1Char('|'), 0, 0), QStringLiteral("text"));
            const QString stored = shell.section(QLatin1Char('|'), 1, 1);
            QCOMPARE(stored.size(), 64);
            // .once sends the output of the next statement to the file, so the text arrives as
            // UTF-8 without passing through a QString.
            sqliteShellArgs(path(), {".once " + file,
                                     "SELECT output_json FROM analysis_run_snapshots WHERE run_uuid='" + run + "'"});
            QFile written(file);
            QVERIFY(written.exists());
            // Cuts off the line end that the shell added; with it the digest could not match.
            QVERIFY(written.resize(written.size() - 1));
            QCOMPARE(sha256sum(file), stored);
            QFile utf16(file + ".utf16");
            QVERIFY(utf16.open(QIODevice::ReadOnly));
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray wide = utf16.readAll();
            // Two bytes make one UTF-16 unit, hence half the size. This shows that both files hold
            // the same text, so the digest checked above also speaks for the stored column.
            QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(wide.constData()), wide.size() / 2),
                     QString::fromUtf8(written.readAll()));
            written.close();

            QJsonObject output;
            QVERIFY(loadRetainedAnalysisOutput(m_service.get(), m_exam.incidentId, m_exam.examId, run, output));
            QCOMPARE(output.value("run_uuid").toString(), run);
            QCOMPARE(output.value("exam_id").toInt(), m_exam.examId);
            // Opened again because the comparison above read the file to its end. Comparing
            // documents and not bytes leaves key order and spacing out of it.
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(QJsonDocument(output), QJsonDocument::fromJson(written.readAll()));
            written.close();

            const QString details =
                analysisInputDetailsText(m_service.get(), m_exam.incidentId, m_exam.examId, receipts,
                                         receipts.toVariantList().indexOf(receipt.toVariant()));
            const QJsonObject shown = QJsonDocument::fromJson(details.toUtf8()).object();
            QCOMPARE(shown.value("retained_output").toObject(), output);
            // The manifest has to count every raw row of the recording, 900 here.
            QCOMPARE(shown.value("input_manifest").toObject().value("raw_count").toInt(), m_exam.rawRows);
        }
    }

    void aSnapshotThatDoesNotVerifyIsRefusedForItsRowOnly_data()
    {
        // Only the first row has a digest that does not fit. In the others the digest is right and
        // the content is at fault, so a check of the digest alone would let them through.
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong digest") << "digest";
        QTest::newRow("not json") << "garbage";
        QTest::newRow("json array") << "array";
        QTest::newRow("names another run") << "run";
        QTest::newRow("names another exam") << "exam";
        QTest::newRow("exam id as text") << "examText";
    }
    void aSnapshotThatDoesNotVerifyIsRefusedForItsRowOnly()
    {
        QFETCH(QString, kind);
        const QString run = runId(7);
        QJsonObject object{{"run_uuid", kind == "run" ? runId(8) : run},
                           {"exam_id", kind == "exam" ? m_exam.examId + 1 : m_exam.examId}};
        // The number is correct but stored as a string; a reader that converts silently would
        // accept it.
        if (kind == "examText")
            object.insert("exam_id", QString::number(m_exam.examId));
        QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
        if (kind == "garbage")
            bytes = "{\"run_uuid\":";
        else if (kind == "array")
            bytes = "[1,2]";
        // The digest of one byte more is well formed but belongs to other content.
        const QString digest = kind == "digest" ? hex(bytes + "x") : hex(bytes);
        QCOMPARE(addReceipt(run), QString());
        QCOMPARE(addSnapshot(run, bytes, digest), QString());

        // Starts out filled, so the check for empty shows that a refusal clears what the caller
        // passed in.
        QJsonObject output{{"left", "over"}};
        QVERIFY(!loadRetainedAnalysisOutput(m_service.get(), m_exam.incidentId, m_exam.examId, run, output));
        QVERIFY(output.isEmpty());
        QJsonArray receipts;
        QVERIFY(loadAnalysisSummaryReceipts(m_service.get(), m_exam.incidentId, m_exam.examId, receipts));
        // The fixture's two receipts and the added one, which is the newest and therefore at index
        // 0.
        QCOMPARE(receipts.size(), 3);
        QCOMPARE(analysisInputDetailsText(m_service.get(), m_exam.incidentId, m_exam.examId, receipts, 0),
                 QString::fromLatin1(kUnavailable));
        // The runs beside it still show.
        QVERIFY(analysisInputDetailsText(m_service.get(), m_exam.incidentId, m_exam.examId, receipts, 1)
                    .contains("\"retained_output\""));
    }

    void aRunWithoutSnapshotShowsItsManifestAlone()
    {
        const QString run = runId(9);
        QCOMPARE(addReceipt(run, QStringLiteral("{\"input_manifest\":{\"contract\":\"native-decoded-analysis-input-1\","
                                                "\"run_uuid\":\"%1\",\"raw_count\":5,\"heart_count\":0}}")
                                     .arg(run)),
                 QString());
        QJsonObject output{{"left", "over"}};
        // A missing snapshot is not an error: the call succeeds with an empty object, while a
        // snapshot that fails its checks gives false.
        QVERIFY(loadRetainedAnalysisOutput(m_service.get(), m_exam.incidentId, m_exam.examId, run, output));
        QVERIFY(output.isEmpty());
        QJsonArray receipts;
        QVERIFY(loadAnalysisSummaryReceipts(m_service.get(), m_exam.incidentId, m_exam.examId, receipts));
        const QJsonObject shown = QJsonDocument::fromJson(
            analysisInputDetailsText(m_service.get(), m_exam.incidentId, m_exam.examId, receipts, 0).toUtf8()).object();
        // With no output to show, the manifest is itself the top level of the text. When there is
        // one, the two stand side by side under input_manifest and retained_output.
        QCOMPARE(shown.value("raw_count").toInt(), 5);
        QVERIFY(!shown.contains("retained_output"));
        // Three receipts mean indexes 0 to 2. One past the end and -1 both give an empty text and
        // not the message about unavailable history.
        QCOMPARE(analysisInputDetailsText(m_service.get(), m_exam.incidentId, m_exam.examId, receipts, 3), QString());
        QCOMPARE(analysisInputDetailsText(m_service.get(), m_exam.incidentId, m_exam.examId, receipts, -1), QString());
    }

    void outputsAreBoundedAt32MiB_data()
    {
        // The size is that of the whole JSON text in bytes. Each form, blob and text, is tried
        // exactly at the limit and just above it.
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("asBlob");
        QTest::addColumn<QString>("padding");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("small text") << 100000 << false << "x" << true;
        QTest::newRow("exactly 32 MiB, blob") << kRetainedOutputLimit << true << "x" << true;
        QTest::newRow("one byte more, blob") << kRetainedOutputLimit + 1 << true << "x" << false;
        QTest::newRow("exactly 32 MiB, text") << kRetainedOutputLimit << false << "x" << true;
        QTest::newRow("one byte more, text") << kRetainedOutputLimit + 1 << false << "x" << false;
        // Fewer characters than the limit, more UTF-8 bytes.
        QTest::newRow("two-byte letters over the limit, text") << kRetainedOutputLimit + 2 << false
                                                               << QString(QChar(0x05d0)) << false;
        QTest::newRow("two-byte letters within the limit, text") << kRetainedOutputLimit << false
                                                                 << QString(QChar(0x05d0)) << true;
    }
    void outputsAreBoundedAt32MiB()
    {
        QFETCH(int, size);
        QFETCH(bool, asBlob);
        QFETCH(QString, padding);
        QFETCH(bool, accepted);
        const QString run = runId(11);
        const QByteArray head = QStringLiteral("{\"exam_id\":%1,\"run_uuid\":\"%2\",\"pad\":\"").arg(m_exam.examId).arg(run).toUtf8();
        const QByteArray unit = padding.toUtf8();
        // What is left for the padding after the opening part and the closing quote and brace.
        const int room = size - head.size() - 2;
        // Fills the room exactly even if the unit does not divide it: 7 bytes with a two-byte
        // letter become three letters and one x. The size check below guards this sum.
        QByteArray pad = unit.repeated(room / unit.size()) + QByteArray(room % unit.size(), 'x');
        QByteArray bytes = head + pad + "\"}";
        QCOMPARE(bytes.size(), size);
        QCOMPARE(addReceipt(run), QString());
        QCOMPARE(addSnapshot(run, bytes, hex(bytes), asBlob), QString());
        // Releases about 32 MiB before the load needs its own copies.
        bytes.clear();
        QJsonObject output;
        QCOMPARE(loadRetainedAnalysisOutput(m_service.get(), m_exam.incidentId, m_exam.examId, run, output), accepted);
        // An accepted output must come back whole. A refused one leaves no "pad" at all, which
        // reads as empty.
        QCOMPARE(output.value("pad").toString().toUtf8(), accepted ? pad : QByteArray());
    }

    void refusesWithoutAccess_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("zeroIncident");
        QTest::addColumn<bool>("zeroExam");
        // The two rows with an id of 0 use the reviewer, whose role is enough, so only the id can
        // be the reason for the refusal.
        QTest::newRow("exam id 0") << "rev" << false << true;
        QTest::newRow("incident id 0") << "rev" << true << false;
        QTest::newRow("signed out") << "none" << false << false;
        QTest::newRow("user without a role") << "clerk" << false << false;
        QTest::newRow("account deactivated behind the session") << "deactivated" << false << false;
    }
    void refusesWithoutAccess()
    {
        QFETCH(QString, who);
        QFETCH(bool, zeroIncident);
        QFETCH(bool, zeroExam);
        if (who == "none") {
            (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        } else if (who == "clerk") {
            // Has to hold the fixture's password, because ExamFixture::signIn() tries no other.
            // The empty role list is the point of the case.
            QVERIFY(ServiceTestSupport::addUser(path(), "clerk", "Cal Clerk",
                                                WorkflowPasswordHash::hash(ExamFixture::kPassword), "s", true, {}));
            QVERIFY(ExamFixture::signIn(*m_service, "clerk"));
        } else if (who == "deactivated") {
            // Changed over a separate connection while the service stays signed in as this user.
            // The service is not told, so a refusal has to come from reading the account again.
            QCOMPARE(execBound(path(), "UPDATE workflow_users SET active_flag=0 WHERE login_name='exa'", {}), QString());
        } else {
            QVERIFY(ExamFixture::signIn(*m_service, "rev"));
        }
        // One element to begin with, so an untouched list would be noticed.
        QJsonArray receipts{QJsonValue(1)};
        QVERIFY(!loadAnalysisSummaryReceipts(m_service.get(), zeroIncident ? 0 : m_exam.incidentId,
                                             zeroExam ? 0 : m_exam.examId, receipts));
        QVERIFY(receipts.isEmpty());
        QJsonObject output{{"left", "over"}};
        // No such run exists. With access that would give true and an empty object, so false here
        // can only mean that access was refused.
        QVERIFY(!loadRetainedAnalysisOutput(m_service.get(), zeroIncident ? 0 : m_exam.incidentId,
                                            zeroExam ? 0 : m_exam.examId, runId(1), output));
        QVERIFY(output.isEmpty());
    }

    void developerBypassIsRefused()
    {
        WorkflowTestDatabase setup;
        WorkflowService service(setup.path());
        // The login itself must succeed without a name or password, or the refusal below would
        // prove nothing about this kind of session. The ids are not 0, which rules out that reason
        // as well.
        QVERIFY(service.login(QString(), QString(), true).ok);
        QJsonArray receipts;
        QVERIFY(!loadAnalysisSummaryReceipts(&service, 1, 1, receipts));
    }

    void anotherIncidentSeesNothing()
    {
        QJsonArray receipts;
        // The exam exists but not under this incident. The call succeeds and finds nothing, which
        // callers can tell from a refusal.
        QVERIFY(loadAnalysisSummaryReceipts(m_service.get(), m_exam.incidentId + 1, m_exam.examId, receipts));
        QVERIFY(receipts.isEmpty());
        const QString run = sqliteShell(path(), "SELECT run_uuid FROM analysis_run_snapshots LIMIT 1");
        QJsonObject output;
        // The run id is a real one, so it is the incident that keeps the output back.
        QVERIFY(loadRetainedAnalysisOutput(m_service.get(), m_exam.incidentId + 1, m_exam.examId, run, output));
        QVERIFY(output.isEmpty());
        // A run id that tries to leave its quotes is only a value.
        QVERIFY(loadRetainedAnalysisOutput(m_service.get(), m_exam.incidentId, m_exam.examId,
                                           QStringLiteral("x' OR '1'='1"), output));
        QVERIFY(output.isEmpty());
    }

    void manifestSummary_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        const QString none = QStringLiteral("No recorded input manifest. Do not infer provenance for an older analysis.");
        // Three ways to have no usable manifest, all with the same sentence: the key is absent,
        // the JSON does not parse, or the contract name differs in its last digit.
        QTest::newRow("no manifest") << "{}" << none;
        QTest::newRow("unreadable") << "{not json" << none;
        QTest::newRow("other contract") << "{\"input_manifest\":{\"contract\":\"native-decoded-analysis-input-0\"}}" << none;
        QTest::newRow("recorded")
            << "{\"input_manifest\":{\"contract\":\"native-decoded-analysis-input-1\",\"run_uuid\":\"r-1\","
               "\"raw_count\":150000,\"heart_count\":3000.0}}"
            << QStringLiteral("Analysis run: ") + kLriAnalysisInputHistory + "r-1" + kPdiAnalysisInputHistory
                   + QStringLiteral(" | Decoded packets: 150000 | Heart-rate rows: 3000\nHistorical receipts may contain "
                                    "fingerprints only. New atomic runs retain decoded input fields and output tables. "
                                    "This is not original-wire verification, complete reproduction, synchronization or "
                                    "a validated method.");
        // A signed 64-bit integer ends near 9.2e18 on either side, so both numbers lie outside it.
        // They are shown as 0, where a plain cast from double would be undefined.
        QTest::newRow("counts no 64-bit integer holds")
            << "{\"input_manifest\":{\"contract\":\"native-decoded-analysis-input-1\",\"run_uuid\":\"r-2\","
               "\"raw_count\":1.9e98,\"heart_count\":-1e19}}"
            << QStringLiteral("Analysis run: ") + kLriAnalysisInputHistory + "r-2" + kPdiAnalysisInputHistory
                   + QStringLiteral(" | Decoded packets: 0 | Heart-rate rows: 0\nHistorical receipts may contain "
                                    "fingerprints only. New atomic runs retain decoded input fields and output tables. "
                                    "This is not original-wire verification, complete reproduction, synchronization or "
                                    "a validated method.");
    }
    void manifestSummary()
    {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(inputManifestSummaryText(json), expected);
    }

    void fixtureRunsRecordTheirManifest()
    {
        // The fixture made one machine run, so this yields a single JSON text. It links the
        // summary line to what a real run stores, where the rows above use hand-written manifests.
        const QString analytics = sqliteShell(
            path(), "SELECT analytics_json FROM analysis_summary_receipts WHERE layer='machine'");
        QVERIFY(inputManifestSummaryText(analytics).contains(
            QStringLiteral("| Decoded packets: %1 |").arg(m_exam.rawRows)));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc output is included after it because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_AnalysisInputHistory)
#include "tst_AnalysisInputHistory.moc"
