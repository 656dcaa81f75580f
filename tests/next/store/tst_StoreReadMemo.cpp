/*
 * Checks that reading through a Store::ReadScope gives the same answers as reading without one,
 * costs no extra statements as data grows and never hides or delays a write. Baselines come from
 * reads made before a scope opens or from storedRows, which queries the database directly; the
 * same calls are then repeated inside a scope and compared. StatementCounter hooks into the
 * store's connection to compare the cost of small and large data sets. The last test starts this
 * same program as a child, which writes inside an open scope and is killed, so main has to look at
 * its arguments before it runs any test.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"

#include <QCoreApplication>
#include <QHash>

#include <sqlite3.h>

#include <csignal>
#include <cstring>
#include <thread>

using namespace StoreTest;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

namespace {

// Marks a run of this program as the writing child; main compares it with the first argument.
constexpr char writerOption[] = "--write-in-read-scope";

// Counts the statements the store's connection starts while it lives.
class StatementCounter
{
public:
    explicit StatementCounter(Store &store) : m_db(store.ownerConnection())
    {
        // SQLite keeps one trace callback per connection, and a new registration replaces the old
        // one. Two counters on the same store must therefore not overlap, which is why the tests
        // close a block around the first. The address of this object is handed over, so it has to
        // stay in place while it is registered.
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementCounter::onStatement, this);
    }
    // Takes the callback out again; otherwise SQLite would go on calling into a destroyed counter.
    // The connection is borrowed, so the store has to outlive the counter.
    ~StatementCounter() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    int count() const { return m_count; }

private:
    // A static function, because SQLite takes a plain C function pointer; the object comes back
    // through the context argument. For this kind of event the last argument is the SQL text.
    static int onStatement(unsigned, void *self, void *, void *sql)
    {
        // Statements that triggers run report themselves as comments; only the caller's count.
        if (std::strncmp(static_cast<const char *>(sql), "--", 2) != 0)
            ++static_cast<StatementCounter *>(self)->m_count;
        return 0;
    }
    sqlite3 *m_db;
    int m_count = 0;
};

// The approved flag depends on the stored digest, so it is removed before hashing; otherwise
// approving a question would change its own digest.
QString wordingDigest(Store &store, const QString &questionId)
{
    QJsonObject question = store.loadRecord(QStringLiteral("questions"), questionId);
    question.remove(QStringLiteral("approved"));
    return KestrilonNext::jsonDigest(question);
}

// Writes a confirmed review straight into the table instead of calling reviewQuestion. That gives
// a fixed review time and leaves approved_digest untouched, so the caller has to set the approval
// itself. Both digests are taken from the present state; an edit made afterwards leaves the review
// outdated.
void review(Store &store, const QString &examId, const QString &questionId, const QString &kind)
{
    const QJsonObject record{{"contract", "question-review-2"}, {"kind", kind}, {"decision", "confirmed"},
                             {"reviewer", "Reviewer R"}, {"note", "Read aloud; understood"},
                             {"wording_digest", wordingDigest(store, questionId)},
                             {"dependency_digest", store.reviewDependencyDigest(examId, questionId)},
                             {"reviewed_at", "2024-05-01T08:30:00.250Z"}};
    StoreTransaction transaction(store);
    store.insertRecord(QStringLiteral("question_reviews"), record, {QStringLiteral("question_id")}, {questionId});
    transaction.commit();
}

// An exam of `questions` questions: every one reviewed both ways and approved, the first one's
// wording edited afterwards (its reviews no longer count), the second one reviewed the older way.
QStringList addReviewedQuestions(Store &store, const QString &examId, int questions)
{
    // Needs at least one question, because the first id is edited at the end. One question always
    // ends up unapproved: 3 questions give 2 approvals and 15 give 14, numbers that the tests
    // below rely on.
    QStringList ids;
    for (int i = 0; i < questions; ++i) {
        const QString id =
            store.addManualQuestion(examId, manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1)));
        ids.append(id);
        // Index 1 is the second question. The older call stores the approval itself and refuses
        // questions with separate reviews, so the rest of the loop is skipped for it.
        if (i == 1) {
            store.approveLegacyCombined(id, QStringLiteral("Reviewer R"), true);
            continue;
        }
        review(store, examId, id, QStringLiteral("wording"));
        review(store, examId, id, QStringLiteral("comprehension"));
        // The helper above inserts review rows only, so the digest that marks the approval is
        // written by hand here.
        store.execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"),
                      {wordingDigest(store, id), id});
    }
    // Has to come last: the edit outdates reviews that already exist, whereas reviews added after
    // it would count.
    store.editDraftWording(ids.first(), QStringLiteral("Did you take the first van?"), QStringLiteral("Clearer"));
    return ids;
}

// Every row of `kind` (optionally of one parent) as stored, opened without the Store's reads.
QJsonArray storedRows(Store &store, const QString &kind, const QString &parentColumn, const QString &parentId)
{
    // Names the columns that are merged into the record besides the payload. Their order fixes the
    // column numbers used in the loop: id is 0, payload 1 and the extra ones start at 2.
    QString extra;
    if (kind == QLatin1String("exams"))
        extra = QStringLiteral(",state,revision,case_id,person_id");
    else if (kind == QLatin1String("questions"))
        extra = QStringLiteral(",approved_digest,exam_id,position");
    else if (kind == QLatin1String("sources"))
        extra = QStringLiteral(",case_id");
    // Table and column names cannot be bound as parameters, so they are joined into the text and
    // must come from fixed names in the tests. The parent id is bound as ?1.
    QString sql = QStringLiteral("SELECT id,payload") + extra + QStringLiteral(" FROM ") + kind;
    if (!parentColumn.isEmpty())
        sql += QStringLiteral(" WHERE ") + parentColumn + QStringLiteral("=?1");
    // This continues a WHERE clause, so questions must be asked for with a parent column, as the
    // data rows do. Superseded questions are left out and the order is by position; other kinds
    // come in order of insertion.
    if (kind == QLatin1String("questions"))
        sql += QStringLiteral(" AND superseded=0 ORDER BY position");
    else
        sql += QStringLiteral(" ORDER BY rowid");
    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_prepare_v2(store.ownerConnection(), utf8.constData(), -1, &statement, nullptr);
    const QByteArray parent = parentId.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    if (!parentColumn.isEmpty())
        sqlite3_bind_text(statement, 1, parent.constData(), parent.size(), SQLITE_TRANSIENT);
    QJsonArray rows;
    const auto text = [&](int column) {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)));
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The payload is copied out, because the pointer from SQLite is valid only until the next
        // step on the statement.
        const QByteArray sealed(static_cast<const char *>(sqlite3_column_blob(statement, 1)),
                                sqlite3_column_bytes(statement, 1));
        QJsonObject record = KestrilonNext::unprotectRecordPayload(sealed);
        record.insert(QStringLiteral("id"), text(0));
        if (kind == QLatin1String("exams")) {
            record.insert(QStringLiteral("state"), text(2));
            record.insert(QStringLiteral("revision"), qint64(sqlite3_column_int64(statement, 3)));
            record.insert(QStringLiteral("case_id"), text(4));
            record.insert(QStringLiteral("person_id"), text(5));
        } else if (kind == QLatin1String("questions")) {
            const bool stored = sqlite3_column_type(statement, 2) != SQLITE_NULL;
            // The digest covers the opened payload and its id as they stand at this point; adding
            // exam_id or position first could change it. A NULL column means not approved, and a
            // digest of an older wording does not match either.
            record.insert(QStringLiteral("approved"), stored && text(2) == KestrilonNext::jsonDigest(record));
            record.insert(QStringLiteral("exam_id"), text(3));
            record.insert(QStringLiteral("position"), qint64(sqlite3_column_int64(statement, 4)));
        } else if (kind == QLatin1String("sources")) {
            record.insert(QStringLiteral("case_id"), text(2));
        }
        rows.append(record);
    }
    // The statement must be finalized, since an open one would keep the store's connection from
    // closing properly.
    sqlite3_finalize(statement);
    return rows;
}

// The child's side of the power cut: writes an audit row inside a read scope that has already
// read, says so, and waits to be killed with the scope still open.
int runWriter(const char *path)
{
    try {
        Store store;
        store.open(QString::fromLocal8Bit(path), false);
        const Store::ReadScope reads(store);
        // Reads before writing, so that the scope is already in use when the write arrives.
        store.listRecords(QStringLiteral("cases"));
        store.appendAudit(QStringLiteral("probe"), QStringLiteral("written_inside_read_scope"));
        // The parent waits for the line break. Output to a pipe is buffered, so without the flush
        // the text would stay in this process and the parent would wait for good.
        std::fputs("written\n", stdout);
        std::fflush(stdout);
        // Never leaves the block, so the scope and the store are still alive when the process is
        // killed and none of their destructors run.
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (const std::exception &error) {
        // The error goes to the same stream as the success message, so it shows up in the parent's
        // failed comparison.
        std::fputs(error.what(), stdout);
        return 3;
    }
}

}

class tst_StoreReadMemo : public QObject
{
    Q_OBJECT

private slots:
    void listedRecordsAreTheStoredRows_data();
    void listedRecordsAreTheStoredRows();
    void approvalStatesInsideAScopeAreTheStandaloneOnes();
    void workflowStateStatementsDoNotGrowWithQuestions();
    void worklistStatementsDoNotGrowWithQuestions();
    void worklistStatementsDoNotGrowWithExams();
    void worklistRowsAreEachExamsOwnState();
    void unreadableReviewFailsOnlyItsOwnReaders();
    void writeInsideAScopeIsCommittedAtOnce();
    void transactionInsideAScopeSeesItsWrite();
    void killedWriterInsideAScopeKeepsItsWrite();
};

void tst_StoreReadMemo::listedRecordsAreTheStoredRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parentColumn");
    QTest::addColumn<bool>("inScope");
    // Six listings, each with and without a scope, make twelve rows.
    for (const bool scope : {false, true}) {
        const char *suffix = scope ? " in a scope" : "";
        QTest::addRow("exams%s", suffix) << "exams" << QString() << scope;
        QTest::addRow("exams of a case%s", suffix) << "exams" << "case_id" << scope;
        QTest::addRow("questions of an exam%s", suffix) << "questions" << "exam_id" << scope;
        QTest::addRow("sources of a case%s", suffix) << "sources" << "case_id" << scope;
        QTest::addRow("question reviews%s", suffix) << "question_reviews" << QString() << scope;
        QTest::addRow("persons%s", suffix) << "persons" << QString() << scope;
    }
}

void tst_StoreReadMemo::listedRecordsAreTheStoredRows()
{
    QFETCH(QString, kind);
    QFETCH(QString, parentColumn);
    QFETCH(bool, inScope);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    store->createPerson(person(QStringLiteral("Avi Cohen")));
    // The second exam belongs to the same case and gets three questions against four in the first,
    // so a listing that ignored the parent would have the wrong size.
    const QString other = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second exam"}});
    addReviewedQuestions(*store, other, 3);
    addReviewedQuestions(*store, scene.examId, 4);
    // The parent id follows the column: the exam for questions, the case for exams and sources,
    // and an empty id when the whole table is listed.
    const QString parentId = parentColumn == QLatin1String("exam_id") ? scene.examId
                             : parentColumn.isEmpty()                 ? QString()
                                                                      : scene.caseId;
    const QJsonArray expected = storedRows(*store, kind, parentColumn, parentId);
    // With fewer than two rows, neither a wrong order nor mixed up records could show.
    QVERIFY(expected.size() >= 2);
    // A pointer makes the scope optional. It is declared after the store and so is destroyed
    // before it.
    std::unique_ptr<Store::ReadScope> scope(inScope ? new Store::ReadScope(*store) : nullptr);
    QCOMPARE(store->listRecords(kind, parentId), expected);
    // Read again (from the scope's memory when there is one) and one by one.
    QCOMPARE(store->listRecords(kind, parentId), expected);
    for (const QJsonValue &value : expected)
        QCOMPARE(store->loadRecord(kind, value.toObject().value(QStringLiteral("id")).toString()), value.toObject());
}

// Collects approval states, dependency digests and exam state without a scope, then asks for all
// of them again inside one. A memory keyed too loosely, say by exam where the question matters,
// would return another question's answer and fail the comparison.
void tst_StoreReadMemo::approvalStatesInsideAScopeAreTheStandaloneOnes()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString other = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second exam"}});
    QStringList questions = addReviewedQuestions(*store, scene.examId, 4);
    questions += addReviewedQuestions(*store, other, 3);
    questions.append(store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Never reviewed?"))));

    QHash<QString, QJsonObject> standalone;
    QHash<QString, QString> digests;
    for (const QString &id : questions) {
        standalone.insert(id, store->questionApprovalState(id));
        const QString exam = store->loadRecord(QStringLiteral("questions"), id).value(QStringLiteral("exam_id")).toString();
        digests.insert(id, store->reviewDependencyDigest(exam, id));
    }
    // The states differ from one another, so a mix-up between questions shows.
    QCOMPARE(standalone.value(questions.at(0)).value(QStringLiteral("approved")).toBool(), false);
    // Index 1 is the question approved the older way, index 2 has both separate reviews, and the
    // last one was added without a review.
    QCOMPARE(standalone.value(questions.at(1)).value(QStringLiteral("legacy_combined")).toBool(), true);
    QCOMPARE(standalone.value(questions.at(2)).value(QStringLiteral("approved")).toBool(), true);
    QCOMPARE(standalone.value(questions.last()).value(QStringLiteral("wording")).toString(), QStringLiteral("pending"));
    QVERIFY(digests.value(questions.at(0)) != digests.value(questions.at(2)));
    const QJsonObject workflow = store->examWorkflowState(scene.examId);
    const QString preparation = store->preparationDependencies(scene.examId);

    // The scope opens only now. Opened earlier, it would also have served the baselines, and the
    // comparison would prove nothing.
    const Store::ReadScope reads(*store);
    // Questions of both exams, interleaved, and one asked with the other exam's id.
    for (int i = questions.size() - 1; i >= 0; --i)
        QCOMPARE(store->questionApprovalState(questions.at(i)), standalone.value(questions.at(i)));
    for (const QString &id : questions) {
        const QString exam = store->loadRecord(QStringLiteral("questions"), id).value(QStringLiteral("exam_id")).toString();
        QCOMPARE(store->reviewDependencyDigest(exam, id), digests.value(id));
    }
    // Asked after the single questions, so the exam's state is built when the scope has already
    // read much of what it needs.
    QCOMPARE(store->examWorkflowState(scene.examId), workflow);
    QCOMPARE(store->preparationDependencies(scene.examId), preparation);
}

void tst_StoreReadMemo::workflowStateStatementsDoNotGrowWithQuestions()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString large = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Large exam"}});
    addReviewedQuestions(*store, scene.examId, 3);
    addReviewedQuestions(*store, large, 15);
    // The block ends the first counter before the second is registered on the same connection.
    int small = 0;
    {
        const StatementCounter counter(*store);
        // Three questions give "2 / 3", because addReviewedQuestions edits the first one after its
        // approval. Checking the text also makes sure that the counted call did the full work.
        QCOMPARE(store->examWorkflowState(scene.examId).value(QStringLiteral("steps")).toArray().at(3)
                     .toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("2 / 3 current approvals"));
        small = counter.count();
    }
    const StatementCounter counter(*store);
    QCOMPARE(store->examWorkflowState(large).value(QStringLiteral("steps")).toArray().at(3)
                 .toObject().value(QStringLiteral("status")).toString(),
             QStringLiteral("14 / 15 current approvals"));
    // The counts must be equal, not merely close. One statement per question would already add 12
    // between 3 and 15 questions.
    QCOMPARE(counter.count(), small);
}

void tst_StoreReadMemo::worklistStatementsDoNotGrowWithQuestions()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString second = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second exam"}});
    addReviewedQuestions(*store, scene.examId, 3);
    addReviewedQuestions(*store, second, 3);
    // The same two exams are measured twice, with 3 questions each and then with 15 each, so
    // nothing but the number of questions differs.
    int before = 0;
    {
        const StatementCounter counter(*store);
        QCOMPARE(store->officeWorklist().size(), 2);
        before = counter.count();
    }
    addReviewedQuestions(*store, scene.examId, 12);
    addReviewedQuestions(*store, second, 12);
    const StatementCounter counter(*store);
    QCOMPARE(store->officeWorklist().size(), 2);
    QCOMPARE(counter.count(), before);
}

// Measures the worklist after each added exam. Every round creates one more case with its own
// exam, so the loop variable is also the expected number of rows: the first scene and one more
// make 2.
void tst_StoreReadMemo::worklistStatementsDoNotGrowWithExams()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    addReviewedQuestions(*store, scene.examId, 2);
    QList<int> counts;
    for (int exams = 2; exams <= 6; ++exams) {
        const Scene more = makeScene(*store);
        addReviewedQuestions(*store, more.examId, 2);
        // Gives the new exam a confirmation row too, so that a read of preparations made once per
        // exam would show in the count.
        store->confirmPreparationStep(more.examId, KestrilonNext::preparationStepCodes().first(),
                                      QStringLiteral("Examiner A"), true);
        // Created after the round's writes, so those are not counted, and gone at the end of the
        // round before the next ones start.
        const StatementCounter counter(*store);
        QCOMPARE(store->officeWorklist().size(), exams);
        counts.append(counter.count());
    }
    // Compares the five counts with five copies of the first, so a single extra statement in one
    // round fails the test.
    QCOMPARE(counts, QVector<int>(counts.size(), counts.first()).toList());
}

void tst_StoreReadMemo::worklistRowsAreEachExamsOwnState()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene otherCase = makeScene(*store);
    // Two exams share a case and the third has its own, which would expose answers kept by case
    // instead of by exam.
    const QString second = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second exam"}});
    addReviewedQuestions(*store, scene.examId, 2);
    addReviewedQuestions(*store, otherCase.examId, 5);
    {
        StoreTransaction transaction(*store);
        // Gives the second exam an analysis and no questions, so that its steps differ from those
        // of the other two.
        store->insertRecord(QStringLiteral("analyses"), QJsonObject{{"source_recording", QJsonObject()}},
                            {QStringLiteral("exam_id"), QStringLiteral("source_digest"), QStringLiteral("created_at")},
                            {second, QString(64, 'a'), QStringLiteral("2026-12-14T00:00:00Z")});
        transaction.commit();
    }
    const QJsonArray rows = store->officeWorklist();
    QCOMPARE(rows.size(), 3);
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        // The row is compared with the state asked for that exam alone, outside any scope of this
        // test.
        const QJsonObject alone = store->examWorkflowState(row.value(QStringLiteral("exam_id")).toString());
        QCOMPARE(row.value(QStringLiteral("preparation_status")).toString(), alone.value(QStringLiteral("status")).toString());
        QCOMPARE(row.value(QStringLiteral("preparation_next_action")).toString(),
                 alone.value(QStringLiteral("next_action")).toString());
    }
    // Each exam's own projection differs: the memory of one never answers for another.
    QVERIFY(store->examWorkflowState(second) != store->examWorkflowState(scene.examId));
    const Store::ReadScope reads(*store);
    // The result is not needed. The call lets the scope read all three exams first, so the states
    // below are asked for when others are already in its memory.
    store->officeWorklist();
    for (const QString &exam : {scene.examId, second, otherCase.examId}) {
        const QJsonArray steps = store->examWorkflowState(exam).value(QStringLiteral("steps")).toArray();
        QStringList statuses;
        for (const QJsonValue &step : steps)
            statuses.append(step.toObject().value(QStringLiteral("status")).toString());
        // Two questions give 1 / 2 and five give 4 / 5, as one question is edited after approval
        // in each set; the exam without questions shows 0 / 0.
        const QString expected = exam == scene.examId   ? QStringLiteral("1 / 2 current approvals")
                                 : exam == second       ? QStringLiteral("0 / 0 current approvals")
                                                        : QStringLiteral("4 / 5 current approvals");
        QVERIFY2(statuses.contains(expected), qPrintable(statuses.join(QLatin1Char('|'))));
        // A status of "1" is expected for the exam that was given the analysis row and for neither
        // of the others.
        QCOMPARE(statuses.contains(QStringLiteral("1")), exam == second);
    }
}

// Damages the reviews of one question and checks how far the failure reaches: that question cannot
// be read and its exam is marked in the worklist, while the neighbouring question and the other
// exam read as before.
void tst_StoreReadMemo::unreadableReviewFailsOnlyItsOwnReaders()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    const Scene broken = makeScene(*store);
    addReviewedQuestions(*store, scene.examId, 3);
    const QStringList brokenQuestions = addReviewedQuestions(*store, broken.examId, 3);
    // Taken before the damage, from another question of the same exam, to compare with later.
    const QJsonObject intact = store->questionApprovalState(brokenQuestions.at(2));
    // Hits both separate reviews of the first question, since the condition is on the question and
    // not on the kind.
    store->execute(QStringLiteral("UPDATE question_reviews SET payload=x'00' WHERE question_id=?"),
                   {brokenQuestions.at(0)});

    QHash<QString, QString> statusByExam;
    // The worklist must not throw because of one bad row: it still lists the damaged exam, with a
    // status that says its state is incomplete.
    for (const QJsonValue &row : store->officeWorklist())
        statusByExam.insert(row.toObject().value(QStringLiteral("exam_id")).toString(),
                            row.toObject().value(QStringLiteral("preparation_status")).toString());
    QCOMPARE(statusByExam.value(scene.examId), QStringLiteral("projected"));
    QCOMPARE(statusByExam.value(broken.examId), QStringLiteral("partial_unverified"));

    const Store::ReadScope reads(*store);
    // Any error will do here; what matters is that the call throws and does not report the reviews
    // as pending.
    QVERIFY(messageOf([&] { store->questionApprovalState(brokenQuestions.at(0)); }) != QStringLiteral("<no error>"));
    // Asked right after the failure in the same scope, so a failed read must not spoil what the
    // scope answers for other questions.
    QCOMPARE(store->questionApprovalState(brokenQuestions.at(2)), intact);
    QCOMPARE(store->examWorkflowState(scene.examId).value(QStringLiteral("status")).toString(),
             QStringLiteral("projected"));
}

void tst_StoreReadMemo::writeInsideAScopeIsCommittedAtOnce()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    auto store = openStore(path);
    makeScene(*store);
    const Store::ReadScope reads(*store);
    // A read before the write, so the scope is already in use when the audit row is added.
    QCOMPARE(store->listRecords(QStringLiteral("cases")).size(), 1);
    store->appendAudit(QStringLiteral("probe"), QStringLiteral("written_inside_read_scope"));
    // Another reader of the file sees it while the scope is still open.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT count(*) FROM audit WHERE action='written_inside_read_scope'")),
             QStringLiteral("1"));
    // The scope reads on, from the file as it is now.
    QCOMPARE(store->listRecords(QStringLiteral("cases")).size(), 1);
    // The store's own connection has to see the row as well, and not a view of the file from
    // before the write.
    QCOMPARE(count(*store, QStringLiteral("SELECT count(*) FROM audit WHERE action='written_inside_read_scope'")), 1);
}

// Reads lists into a scope, changes them through the store and reads them again. Whatever the
// scope remembers has to be dropped on a write; otherwise the second reads would return one case
// and no questions.
void tst_StoreReadMemo::transactionInsideAScopeSeesItsWrite()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    auto store = openStore(path);
    const Scene scene = makeScene(*store);
    const Store::ReadScope reads(*store);
    QCOMPARE(store->listRecords(QStringLiteral("cases")).size(), 1);
    QCOMPARE(store->listRecords(QStringLiteral("questions"), scene.examId).size(), 0);
    const QString question = store->addManualQuestion(scene.examId, manualQuestion());
    const QString caseId = store->createCase(caseRecord(QStringLiteral("Second case")));
    QCOMPARE(sqlite(path, QStringLiteral("SELECT count(*) FROM cases")), QStringLiteral("2"));
    const QJsonArray cases = store->listRecords(QStringLiteral("cases"));
    QCOMPARE(cases.size(), 2);
    // Records are listed in order of insertion, so the new case comes last.
    QCOMPARE(cases.last().toObject().value(QStringLiteral("id")).toString(), caseId);
    const QJsonArray questions = store->listRecords(QStringLiteral("questions"), scene.examId);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().toObject().value(QStringLiteral("id")).toString(), question);
    // This read puts the pending state into the scope before the review is written; the check
    // after it fails if that answer is kept.
    QCOMPARE(store->questionApprovalState(question).value(QStringLiteral("wording")).toString(),
             QStringLiteral("pending"));
    review(*store, scene.examId, question, QStringLiteral("wording"));
    QCOMPARE(store->questionApprovalState(question).value(QStringLiteral("wording")).toString(),
             QStringLiteral("confirmed"));
}

void tst_StoreReadMemo::killedWriterInsideAScopeKeepsItsWrite()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    {
        // The inner block closes this process's store before the child opens the file, so the
        // child is the only writer. The scene gives the child a case to read.
        auto store = openStore(path);
        makeScene(*store);
    }
    QProcess child;
    // Starts this same program with the option that makes main run the writer instead of the
    // tests.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(writerOption), path});
    QVERIFY(child.waitForStarted(-1));
    QByteArray said;
    // Output may arrive in pieces, so reading goes on until the line break. The wait has no time
    // limit but also ends when the child exits early; the comparison below then shows what it
    // said.
    while (!said.contains('\n') && child.waitForReadyRead(-1))
        said += child.readAllStandardOutput();
    QCOMPARE(said, QByteArray("written\n"));
    child.kill();
    QVERIFY(child.waitForFinished(-1));
    // A crash exit confirms that the child was ended from outside while it still held the scope,
    // and did not return by itself with an error.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The row has to be in the file although the scope was never closed, so the write cannot have
    // been waiting for the scope to end.
    QCOMPARE(sqlite(path, QStringLiteral("SELECT count(*) FROM audit WHERE action='written_inside_read_scope'")),
             QStringLiteral("1"));
    QCOMPARE(sqlite(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// Written by hand instead of with a QTest macro, because the arguments must be checked first.
// Without that branch the child would run the tests itself and start further children.
int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], writerOption) == 0)
        return runWriter(argv[2]);
    // Needed before the tests run, since the kill test asks it for the path of this program.
    QCoreApplication app(argc, argv);
    tst_StoreReadMemo test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_StoreReadMemo.moc"
