/*
 * Checks which source records are private to the workflow and that sharedCaseSources() leaves them
 * out while the other sources of the case keep their order. Records with a chosen contract are
 * written through insertSource(), next to ordinary ones from makeScene() and addSource(). The
 * private rows stay in the table and in listRecords(), so the tests compare both listings. The
 * last test makes reading fail in two ways and expects the error to reach the caller.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/store/UndecryptableText.h"

#include "next/intake/PrivateWorkflowRecords.h"

using namespace StoreTest;
using KestrilonNext::isPrivateWorkflowRecord;
using KestrilonNext::StoreTransaction;

namespace {

// Writes the record through insertRecord(), so a test can choose any contract value. The case id
// is passed as a separate column value and is not part of the record. The id is returned only
// after the commit; if the insert throws, commit() is never reached.
QString insertSource(KestrilonNext::Store &store, const QString &caseId, const QJsonObject &record)
{
    StoreTransaction transaction(store);
    const QString id = store.insertRecord(QStringLiteral("sources"), record, {QStringLiteral("case_id")}, {caseId});
    transaction.commit();
    return id;
}

}

class tst_PrivateWorkflowRecords : public QObject
{
    Q_OBJECT

private slots:
    void privateContracts_data();
    void privateContracts();
    void sharedSourcesSkipPrivateRowsInOrder();
    void onlyPrivateSourcesGiveAnEmptyList();
    void sharedSourcesFailAsTheListingFails();
};

// A record is private only when its contract is a string equal to one of the known values. Letter
// case and the version suffix count, and the same text under another member does not.
void tst_PrivateWorkflowRecords::privateContracts_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("preparation review") << QJsonObject{{"contract", "preparation-review-1"}} << true;
    QTest::newRow("intake") << QJsonObject{{"contract", "examinee-intake-1"}, {"reference", "x"}} << true;
    QTest::newRow("letter case") << QJsonObject{{"contract", "Examinee-Intake-1"}} << false;
    QTest::newRow("other version") << QJsonObject{{"contract", "examinee-intake-2"}} << false;
    QTest::newRow("no contract") << QJsonObject{{"reference", "examinee-intake-1"}} << false;
    // Values of another type must give false, even an array that holds a matching string.
    QTest::newRow("numeric contract") << QJsonObject{{"contract", 1}} << false;
    QTest::newRow("array contract") << QJsonObject{{"contract", QJsonArray{"examinee-intake-1"}}} << false;
}

void tst_PrivateWorkflowRecords::privateContracts()
{
    QFETCH(QJsonObject, record);
    QFETCH(bool, isPrivate);
    QCOMPARE(isPrivateWorkflowRecord(record), isPrivate);
}

void tst_PrivateWorkflowRecords::sharedSourcesSkipPrivateRowsInOrder()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const Scene scene = makeScene(*store);
    // The second case shows that the listing stays within the case asked for; its own single
    // source is counted at the end.
    const Scene other = makeScene(*store);
    // Five rows are written in the order shared, intake, shared, review, near miss. Leaving out
    // the second and fourth must give the first, third and fifth in that order.
    const QString intake = insertSource(*store, scene.caseId, QJsonObject{{"contract", "examinee-intake-1"}});
    const QString second = store->addSource(scene.caseId, source(QStringLiteral("Report 18")));
    insertSource(*store, scene.caseId, QJsonObject{{"contract", "preparation-review-1"}});
    const QString nearMiss = insertSource(*store, scene.caseId, QJsonObject{{"contract", "Preparation-Review-1"}});
    const QJsonArray shared = store->sharedCaseSources(scene.caseId);
    QStringList ids;
    for (const QJsonValue &value : shared) {
        ids << value.toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(value.toObject().value(QStringLiteral("case_id")).toString(), scene.caseId);
    }
    QCOMPARE(ids, QStringList({scene.sourceId, second, nearMiss}));
    // The plain listing still holds the private rows.
    QCOMPARE(store->listRecords(QStringLiteral("sources"), scene.caseId).size(), 5);
    QVERIFY(!ids.contains(intake));
    QCOMPARE(store->sharedCaseSources(other.caseId).size(), 1);
}

void tst_PrivateWorkflowRecords::onlyPrivateSourcesGiveAnEmptyList()
{
    Folders folders;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")));
    const QString caseId = store->createCase(caseRecord());
    insertSource(*store, caseId, QJsonObject{{"contract", "examinee-intake-1"}});
    insertSource(*store, caseId, QJsonObject{{"contract", "preparation-review-1"}});
    QCOMPARE(store->sharedCaseSources(caseId), QJsonArray());
    // Two rows are present, so the empty list above comes from the filter and not from inserts
    // that failed.
    QCOMPARE(store->listRecords(QStringLiteral("sources"), caseId).size(), 2);
}

void tst_PrivateWorkflowRecords::sharedSourcesFailAsTheListingFails()
{
    Folders folders;
    // The callback captures this flag by reference, so one open store can first accept the setup
    // and later refuse. It is declared before the store and so outlives it.
    bool refuse = false;
    auto store = openStore(folders.path(QStringLiteral("case.ksnext")), [&] {
        if (refuse)
            throw KestrilonNext::Error(QStringLiteral("Workflow role required"));
    });
    const Scene scene = makeScene(*store);
    refuse = true;
    QCOMPARE(messageOf([&] { store->sharedCaseSources(scene.caseId); }), QStringLiteral("Workflow role required"));
    // Access is allowed again so that the next error can come only from the damaged row.
    refuse = false;
    // A payload of one zero byte cannot be opened. The listing has to report that instead of
    // skipping the row, which would look like a shorter but complete list.
    store->execute(QStringLiteral("UPDATE sources SET payload=x'00' WHERE id=?"), {scene.sourceId});
    QCOMPARE(messageOf([&] { store->sharedCaseSources(scene.caseId); }), keyDoesNotOpenText());
}

QTEST_GUILESS_MAIN(tst_PrivateWorkflowRecords)

#include "tst_PrivateWorkflowRecords.moc"
