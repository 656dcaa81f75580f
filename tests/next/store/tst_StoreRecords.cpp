/*
 * Checks how a store writes, reads and lists JSON records that are sealed under a user key and
 * kept beside plain table columns. Cases open a fresh store on a path from Folders, write through
 * insertRecord or the create helpers, then read back through loadRecord and listRecords or by
 * direct SQL. Refusals are compared as exact texts through messageOf, so the wording of an error
 * is part of the contract. Direct UPDATE statements produce states such as a superseded row, a
 * foreign payload or an approval digest.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/store/UndecryptableText.h"

#include "evidence/JsonDigest.h"
#include "platform/UserSeal.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace StoreTest;
using KestrilonNext::Error;
using KestrilonNext::Store;
using KestrilonNext::StoreTransaction;

// Qt Test runs the private slots as test cases and pairs a slot with the one of the same name
// ending in _data, which supplies its rows. The class has no fields, so nothing carries over
// between cases. Inside a case, Folders is declared ahead of the store: locals are destroyed in
// reverse order, so the store goes first while the object that gave it its path still exists.
class tst_StoreRecords : public QObject
{
    Q_OBJECT

private slots:
    void recordKindsAreTheEighteenTables();
    void notARecordKind_data();
    void notARecordKind();
    void recordNotFound();
    void insertSealsTheRecordUnchanged();
    void insertWritesOneCreationAuditRow();
    void insertWithMismatchedListsWritesNothing();
    void personsListInInsertionOrderWithoutParent();
    void parentFilterOnlyWhereAParentExists_data();
    void parentFilterOnlyWhereAParentExists();
    void questionsListCurrentByPosition();
    void eventsListBySequence();
    void columnsReplacePayloadKeys();
    void approvalFollowsThePayload();
    void payloadOfAnotherUserIsRefused();
    void payloadThatIsNotAnObjectIsRefused();
    void oneUnreadableRowFailsTheWholeListing();
    void sealingFailureIsReported();
    void keyIsReadOncePerOpenedDatabase();
};

void tst_StoreRecords::recordKindsAreTheEighteenTables()
{
    // QStringList comparison is ordered, so adding, renaming or merely moving a kind in
    // storeRecordKinds() fails here.
    QCOMPARE(KestrilonNext::storeRecordKinds(),
             QStringList({"persons", "cases", "sources", "assertions", "exams", "questions", "question_reviews",
                          "snapshots", "events", "analyses", "reviews", "case_plans", "participant_contexts",
                          "plan_runs", "office_examiners", "office_assignments", "office_opinions",
                          "office_peer_reviews"}));
}

void tst_StoreRecords::notARecordKind_data()
{
    QTest::addColumn<QString>("kind");
    // Kinds are matched exactly: "Persons" fails on case, "persons;" on one extra character, and
    // the empty string is refused too. "audit" is a table this test class queries itself, yet it
    // is not reachable as a record kind.
    for (const char *kind : {"metadata", "preparations", "audit", "participants", "Persons", "persons;", ""})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void tst_StoreRecords::notARecordKind()
{
    QFETCH(QString, kind);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    QCOMPARE(messageOf([&] { store->loadRecord(kind, QStringLiteral("x")); }), QStringLiteral("Invalid record kind"));
    QCOMPARE(messageOf([&] { store->listRecords(kind); }), QStringLiteral("Invalid record kind"));
    // The insert sits inside a transaction like any other direct insertRecord call here, so the
    // refusal is about the kind and not about a missing transaction. No commit follows, as the
    // error leaves the lambda first.
    QCOMPARE(messageOf([&] {
                 StoreTransaction t(*store);
                 store->insertRecord(kind, QJsonObject());
             }),
             QStringLiteral("Invalid record kind"));
}

void tst_StoreRecords::recordNotFound()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    QCOMPARE(messageOf([&] { store->loadRecord(QStringLiteral("cases"), QStringLiteral("nothing")); }),
             QStringLiteral("Record not found"));
    // A null id gives the same answer as an unknown one; it is not treated as a separate kind of
    // bad input.
    QCOMPARE(messageOf([&] { store->loadRecord(QStringLiteral("cases"), QString()); }),
             QStringLiteral("Record not found"));
}

// Looks at the stored bytes as well as the loaded record, because a round trip alone would also
// pass if the payload were stored in the clear or with extra keys in it.
void tst_StoreRecords::insertSealsTheRecordUnchanged()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QJsonObject record{{QStringLiteral("title"), QStringLiteral("Shortfall")},
                             {QStringLiteral("description"), QStringLiteral("Two crates")}};
    QString id;
    {
        StoreTransaction transaction(*store);
        id = store->insertRecord(QStringLiteral("cases"), record);
        transaction.commit();
    }
    // The id is generated by the insert, in lower-case hexadecimal with hyphens and without the
    // braces that QUuid adds by default.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                 .match(id)
                 .hasMatch(),
             qPrintable(id));
    const QByteArray sealed =
        store->queryRow(QStringLiteral("SELECT payload FROM cases WHERE id=?"), {id}).value(0).toByteArray();
    const QByteArray compact = QJsonDocument(record).toJson(QJsonDocument::Compact);
    QVERIFY(!sealed.contains("Shortfall"));
    // Sealing adds a fixed number of bytes and no padding. This record is 48 bytes as compact
    // JSON, so the column must hold 48 plus UserSeal::overhead.
    QCOMPARE(sealed.size(), compact.size() + UserSeal::overhead);
    // Opened with the sealing layer alone: exactly the compact record, without an id.
    QCOMPARE(UserSeal::open(sealed).value_or(QByteArray()), compact);
    // The id is not part of the sealed text; loading adds it from the row. Apart from that one key
    // the loaded object must equal the inserted one.
    QJsonObject expected = record;
    expected.insert(QStringLiteral("id"), id);
    QCOMPARE(store->loadRecord(QStringLiteral("cases"), id), expected);
}

void tst_StoreRecords::insertWritesOneCreationAuditRow()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    for (const auto &pair : {qMakePair(scene.caseId, QStringLiteral("create_cases")),
                             qMakePair(scene.personId, QStringLiteral("create_persons")),
                             qMakePair(scene.sourceId, QStringLiteral("create_sources")),
                             qMakePair(scene.examId, QStringLiteral("create_exams"))}) {
        // Two counts are needed. The first shows that the entity has a single creation row
        // whatever its exact action; the second shows that this row names the right table. Either
        // alone would let a duplicate or a misnamed action through.
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action LIKE 'create_%'"),
                       {pair.first}),
                 1LL);
        QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action=?"),
                       {pair.first, pair.second}),
                 1LL);
    }
    // The case also carries its participant link.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit WHERE entity_id=? AND action='link_participant'"),
                   {scene.caseId}),
             1LL);
}

// Column names and values are parallel lists, and here two names meet one value. The refusal uses
// the same text as an unknown kind.
void tst_StoreRecords::insertWithMismatchedListsWritesNothing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    // Taken after createCase, which writes audit rows of its own, so that the later comparison
    // measures only the refused insert.
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    QCOMPARE(messageOf([&] {
                 StoreTransaction t(*store);
                 store->insertRecord(QStringLiteral("sources"), source(),
                                     {QStringLiteral("case_id"), QStringLiteral("id")}, {caseId});
             }),
             QStringLiteral("Invalid record kind"));
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM sources")), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
}

// Twelve rows make a chance match between random id order and insertion order negligible. Sorting
// by name would fail as well, since "Person 10" comes before "Person 2" as text.
void tst_StoreRecords::personsListInInsertionOrderWithoutParent()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    // Identifiers are random, so insertion order differs from their sort order in general.
    QStringList names;
    QStringList ids;
    for (int i = 0; i < 12; ++i) {
        names << QStringLiteral("Person %1").arg(i);
        ids << store->createPerson(person(names.last()));
    }
    const QJsonArray listed = store->listRecords(QStringLiteral("persons"));
    QCOMPARE(listed.size(), 12);
    for (int i = 0; i < 12; ++i) {
        QCOMPARE(listed.at(i).toObject().value(QStringLiteral("id")).toString(), ids.at(i));
        QCOMPARE(listed.at(i).toObject().value(QStringLiteral("name")).toString(), names.at(i));
    }
    // The filter is refused even though the id belongs to an existing person: persons have no
    // parent column to compare it with.
    QCOMPARE(messageOf([&] { store->listRecords(QStringLiteral("persons"), ids.first()); }),
             QStringLiteral("Invalid parent filter"));
}

void tst_StoreRecords::parentFilterOnlyWhereAParentExists_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("filterable");
    // These three kinds have no parent. With the fifteen in the loop below they cover all eighteen
    // record kinds, so a new kind needs a row here too.
    QTest::newRow("persons") << "persons" << false;
    QTest::newRow("cases") << "cases" << false;
    QTest::newRow("office_examiners") << "office_examiners" << false;
    for (const char *kind : {"sources", "assertions", "exams", "case_plans", "participant_contexts", "questions",
                             "events", "snapshots", "analyses", "office_assignments", "office_opinions",
                             "office_peer_reviews", "plan_runs", "reviews", "question_reviews"})
        QTest::newRow(kind) << QString::fromLatin1(kind) << true;
}

void tst_StoreRecords::parentFilterOnlyWhereAParentExists()
{
    QFETCH(QString, kind);
    QFETCH(bool, filterable);
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    // An unknown parent is no error for a filterable kind, just an empty list. A failing QCOMPARE
    // inside the lambda returns from the lambda only, though the test is still marked as failed.
    // For the other kinds listRecords raises its error before the size is compared.
    const QString message = messageOf([&] {
        QCOMPARE(store->listRecords(kind, QStringLiteral("some-parent")).size(), 0);
    });
    QCOMPARE(message, filterable ? QStringLiteral("<no error>") : QStringLiteral("Invalid parent filter"));
}

void tst_StoreRecords::questionsListCurrentByPosition()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const Scene other = makeScene(*store);
    StoreTransaction transaction(*store);
    QMap<int, QString> byPosition;
    // Inserted out of order and with a gap at 4, so the listing has to sort by position and cannot
    // rely on insertion order or on consecutive numbers.
    for (int position : {3, 1, 2, 5}) {
        const QJsonObject question{{QStringLiteral("text"), QStringLiteral("Q%1").arg(position)},
                                   {QStringLiteral("exam_id"), scene.examId},
                                   {QStringLiteral("position"), position}};
        byPosition[position] = store->insertRecord(QStringLiteral("questions"), question,
                                                   {QStringLiteral("exam_id"), QStringLiteral("position")},
                                                   {scene.examId, position});
    }
    // Shares position 1 with a question of the first exam; it must stay out of the filtered list
    // but count in the unfiltered one.
    store->insertRecord(QStringLiteral("questions"), QJsonObject{{QStringLiteral("text"), QStringLiteral("other")}},
                        {QStringLiteral("exam_id"), QStringLiteral("position")}, {other.examId, 1});
    // Marks Q2 as superseded in its column only; the sealed payload is untouched, so the listing
    // must decide from the column.
    store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {byPosition.value(2)});
    transaction.commit();

    const QJsonArray listed = store->listRecords(QStringLiteral("questions"), scene.examId);
    QStringList texts;
    for (const QJsonValue &value : listed)
        texts << value.toObject().value(QStringLiteral("text")).toString();
    QCOMPARE(texts, QStringList({"Q1", "Q3", "Q5"}));
    // Superseded rows are reached by id only.
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), byPosition.value(2)).value(QStringLiteral("text")).toString(),
             QStringLiteral("Q2"));
    // Without a parent the superseded row is still left out: Q1, Q3 and Q5 of the first exam plus
    // the one question of the other make 4.
    QCOMPARE(store->listRecords(QStringLiteral("questions")).size(), 4);
}

void tst_StoreRecords::eventsListBySequence()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    StoreTransaction transaction(*store);
    // The payload repeats the sequence as "n", so reading "n" back from the listing shows the
    // order of the rows: 4, 1, 3, 2 goes in and 1, 2, 3, 4 must come out.
    for (int sequence : {4, 1, 3, 2}) {
        store->insertRecord(QStringLiteral("events"), QJsonObject{{QStringLiteral("n"), sequence}},
                            {QStringLiteral("exam_id"), QStringLiteral("sequence"), QStringLiteral("event_type"),
                             QStringLiteral("elapsed_ms")},
                            {scene.examId, sequence, QStringLiteral("question_onset"), sequence * 100});
    }
    transaction.commit();
    QList<int> order;
    for (const QJsonValue &value : store->listRecords(QStringLiteral("events"), scene.examId))
        order << value.toObject().value(QStringLiteral("n")).toInt();
    QCOMPARE(order, QList<int>({1, 2, 3, 4}));
}

// Where a payload key has the same name as a column, the column wins on load. Callers therefore
// cannot set an id, a state or an owner by putting it into the JSON.
void tst_StoreRecords::columnsReplacePayloadKeys()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // All four payload keys collide with columns. The exam must come back as a draft at revision 0
    // with its generated id and real case, not as completed at revision 99.
    const QString examId = store->createExam(
        scene.caseId, scene.personId,
        QJsonObject{{QStringLiteral("state"), QStringLiteral("completed")}, {QStringLiteral("revision"), 99},
                    {QStringLiteral("id"), QStringLiteral("forged")}, {QStringLiteral("case_id"), QStringLiteral("x")}});
    const QJsonObject exam = store->loadRecord(QStringLiteral("exams"), examId);
    QCOMPARE(exam.value(QStringLiteral("id")).toString(), examId);
    QCOMPARE(exam.value(QStringLiteral("state")).toString(), QStringLiteral("draft"));
    QCOMPARE(exam.value(QStringLiteral("revision")).toInt(), 0);
    QCOMPARE(exam.value(QStringLiteral("case_id")).toString(), scene.caseId);
    QCOMPARE(exam.value(QStringLiteral("person_id")).toString(), scene.personId);

    const QJsonObject src = store->loadRecord(QStringLiteral("sources"), scene.sourceId);
    QCOMPARE(src.value(QStringLiteral("case_id")).toString(), scene.caseId);

    StoreTransaction transaction(*store);
    // Inserted first in the transaction because the plan and the context below store its id in
    // their source_id column.
    const QString contextSource = store->insertRecord(QStringLiteral("sources"), source(), {QStringLiteral("case_id")},
                                                      {scene.caseId});
    // The payload says version 7 and the column says 2; loading must give 2.
    const QString planId = store->insertRecord(QStringLiteral("case_plans"), QJsonObject{{QStringLiteral("version"), 7}},
                                               {QStringLiteral("case_id"), QStringLiteral("version"),
                                                QStringLiteral("source_id")},
                                               {scene.caseId, 2, contextSource});
    // Covers both directions: person_id is in the payload and gets replaced, while version is
    // missing there and gets filled in from the column.
    const QString contextId = store->insertRecord(
        QStringLiteral("participant_contexts"), QJsonObject{{QStringLiteral("person_id"), QStringLiteral("forged")}},
        {QStringLiteral("case_id"), QStringLiteral("person_id"), QStringLiteral("version"), QStringLiteral("source_id")},
        {scene.caseId, scene.personId, 1, contextSource});
    transaction.commit();
    const QJsonObject plan = store->loadRecord(QStringLiteral("case_plans"), planId);
    QCOMPARE(plan.value(QStringLiteral("version")).toInt(), 2);
    QCOMPARE(plan.value(QStringLiteral("source_id")).toString(), contextSource);
    QCOMPARE(plan.value(QStringLiteral("case_id")).toString(), scene.caseId);
    const QJsonObject context = store->loadRecord(QStringLiteral("participant_contexts"), contextId);
    QCOMPARE(context.value(QStringLiteral("person_id")).toString(), scene.personId);
    QCOMPARE(context.value(QStringLiteral("version")).toInt(), 1);
}

// Approval is worked out at load time: a question counts as approved while approved_digest equals
// the digest of its loaded content. The steps change the payload and the stored digest in turn to
// show that both are needed.
void tst_StoreRecords::approvalFollowsThePayload()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    const QString id = store->addManualQuestion(scene.examId, manualQuestion());
    QJsonObject loaded = store->loadRecord(QStringLiteral("questions"), id);
    QCOMPARE(loaded.value(QStringLiteral("approved")).toBool(), false);
    // "approved" is the result of the comparison and so cannot be part of what is digested. The id
    // stays in, because the digest covers the record as loaded, not the bare payload.
    loaded.remove(QStringLiteral("approved"));
    const QString digest = jsonDigest(loaded);
    store->execute(QStringLiteral("UPDATE questions SET approved_digest=? WHERE id=?"), {digest, id});
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), id).value(QStringLiteral("approved")).toBool(), true);

    // Any change of the payload voids the approval by itself.
    QJsonObject changed = loaded;
    // Payloads are stored without an id, and loading adds it again. Removing it here keeps the row
    // in the form that insertRecord writes.
    changed.remove(QStringLiteral("id"));
    changed.insert(QStringLiteral("text"), QStringLiteral("Did you take the van on Monday?"));
    store->execute(QStringLiteral("UPDATE questions SET payload=? WHERE id=?"), {store->protectPayload(changed), id});
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), id).value(QStringLiteral("approved")).toBool(), false);

    // Back to the approved wording, but with the stored approval withdrawn.
    QJsonObject original = loaded;
    original.remove(QStringLiteral("id"));
    store->execute(QStringLiteral("UPDATE questions SET payload=? WHERE id=?"), {store->protectPayload(original), id});
    // Approved again although approved_digest was not written since the first approval, which
    // shows that the earlier change left the digest alone and only broke the match.
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), id).value(QStringLiteral("approved")).toBool(), true);
    store->execute(QStringLiteral("UPDATE questions SET approved_digest=NULL WHERE id=?"), {id});
    QCOMPARE(store->loadRecord(QStringLiteral("questions"), id).value(QStringLiteral("approved")).toBool(), false);
}

void tst_StoreRecords::payloadOfAnotherUserIsRefused()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    // Switches the key folder just long enough to seal one payload under a different key; the
    // switch back below must come before the load, so that the case is read under its own key.
    folders.useKey(QStringLiteral("other-user"));
    const QByteArray foreign = UserSeal::seal(R"({"title":"Elsewhere"})").value_or(QByteArray());
    // Without this check a failed seal would put an empty payload into the row, and the refusals
    // below would no longer be about a foreign key.
    QVERIFY(!foreign.isEmpty());
    folders.useKey(QStringLiteral("keys"));
    store->execute(QStringLiteral("UPDATE cases SET payload=? WHERE id=?"), {foreign, caseId});
    const QString message = keyDoesNotOpenText();
    QCOMPARE(messageOf([&] { store->loadRecord(QStringLiteral("cases"), caseId); }), message);
    QCOMPARE(messageOf([&] { store->unprotectPayload(foreign); }), message);
    // Input too short to be a sealed payload gets the same text as one sealed under another key,
    // and the free function answers like the member.
    QCOMPARE(messageOf([&] { KestrilonNext::unprotectRecordPayload(QByteArray("short")); }), message);
}

void tst_StoreRecords::payloadThatIsNotAnObjectIsRefused()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    // An array, a truncated object and a bare string, each properly sealed. Opening succeeds, so
    // the error comes from the JSON step and has a different text from the one for a key that does
    // not open the payload.
    for (const QByteArray &plain : {QByteArray("[1,2]"), QByteArray("{\"title\":"), QByteArray("\"x\"")}) {
        store->execute(QStringLiteral("UPDATE cases SET payload=? WHERE id=?"),
                       {UserSeal::seal(plain).value_or(QByteArray()), caseId});
        QCOMPARE(messageOf([&] { store->loadRecord(QStringLiteral("cases"), caseId); }),
                 QStringLiteral("Invalid encrypted record"));
    }
}

void tst_StoreRecords::oneUnreadableRowFailsTheWholeListing()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    store->createCase(caseRecord(QStringLiteral("A")));
    const QString broken = store->createCase(caseRecord(QStringLiteral("B")));
    store->createCase(caseRecord(QStringLiteral("C")));
    // The damaged row sits between two readable ones. The listing must neither skip it nor return
    // A alone, so a caller cannot mistake a partial list for a complete one.
    store->execute(QStringLiteral("UPDATE cases SET payload=? WHERE id=?"), {QByteArray(64, 'x'), broken});
    QCOMPARE(messageOf([&] { store->listRecords(QStringLiteral("cases")); }), keyDoesNotOpenText());
}

void tst_StoreRecords::sealingFailureIsReported()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    // A key folder that cannot be made: its parent is a plain file.
    QFile blocker(folders.path(QStringLiteral("not-a-folder")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store was opened while the usual key folder was in use. The create below must fail all
    // the same, since sealing goes back to the key folder for each write.
    folders.useKey(QStringLiteral("not-a-folder/keys"));
    const qlonglong audits = count(*store, QStringLiteral("SELECT COUNT(*) FROM audit"));
    QCOMPARE(messageOf([&] { store->createCase(caseRecord()); }), QStringLiteral("User key protection failed"));
    // The failed create must leave neither a case row nor an audit row that speaks of one.
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM cases")), 0LL);
    QCOMPARE(count(*store, QStringLiteral("SELECT COUNT(*) FROM audit")), audits);
}

// Three openings of one database: with the key file present and then moved away, with it missing,
// and with it restored. The inner scopes matter, because destroying the store is what ends its
// hold on the key.
void tst_StoreRecords::keyIsReadOncePerOpenedDatabase()
{
    Folders folders;
    const QString path = folders.path(QStringLiteral("case.ksnext"));
    const QString keyFile = folders.path(QStringLiteral("keys/user-seal.key"));
    const QString moved = folders.path(QStringLiteral("moved.key"));
    QString caseId;
    {
        auto store = openStore(path);
        caseId = store->createCase(caseRecord(QStringLiteral("Held")));
        // Loading once before the rename makes the database read its key while the file is still
        // there.
        QCOMPARE(store->loadRecord(QStringLiteral("cases"), caseId).value(QStringLiteral("title")).toString(),
                 QStringLiteral("Held"));
        // The open database keeps the key it read: records still open without the file. (A record
        // written reads and checks the key again, as every writer of sealed data does.)
        QVERIFY(QFile::rename(keyFile, moved));
        QCOMPARE(store->loadRecord(QStringLiteral("cases"), caseId).value(QStringLiteral("title")).toString(),
                 QStringLiteral("Held"));
        QCOMPARE(store->listRecords(QStringLiteral("cases")).size(), 1);
    }
    // Reopened, the database needs the key file again.
    const QString message = noUserKeyText();
    {
        // Opening works without the key file; the error appears only when a payload has to be
        // unsealed.
        auto store = openStore(path);
        QCOMPARE(messageOf([&] { store->loadRecord(QStringLiteral("cases"), caseId); }), message);
    }
    // QFile::rename does not overwrite, so this also fails if the refused load had left a new key
    // file at the old path.
    QVERIFY(QFile::rename(moved, keyFile));
    auto store = openStore(path);
    QCOMPARE(store->listRecords(QStringLiteral("cases")).size(), 1);
}

// Runs the slots under QCoreApplication, without a display. The .moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_StoreRecords)

#include "tst_StoreRecords.moc"
