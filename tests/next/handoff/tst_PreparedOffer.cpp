/*
 * Checks buildPreparedOffer against a real exam database, first the whole content of an offer for
 * a frozen exam, then two refusals. Each test makes its own folders and exam, opens the database
 * through Store, and passes the store, the exam ID and the examiner's name. An offer must follow
 * from the stored data and the trimmed name, so building it twice has to give equal objects.
 */
#include "PreparedSessionFixture.h"

#include "next/handoff/PreparedOffer.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace PreparedFixture;
using KestrilonNext::Store;

class tst_PreparedOffer : public QObject
{
    Q_OBJECT

private slots:
    void offerOfAFrozenExam()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("prep.ksnext"));
        const QString examId = createFrozenExam(db, 2);
        Store store;
        // Opened by a non-canonical path: the offer names the canonical one.
        QDir().mkpath(folders.path(QStringLiteral("sub")));
        store.open(folders.path(QStringLiteral("sub/../prep.ksnext")), false);
        // The blanks and the tab around the name must be trimmed away, or the offer built below
        // from the bare name would not compare equal.
        const QJsonObject offer = buildPreparedOffer(store, examId, QStringLiteral("  Examiner A \t"));
        QCOMPARE(offer.keys(), (QStringList{"actor", "binding", "case_label", "contract", "database", "person_label"}));
        QCOMPARE(offer.value("contract").toString(), QStringLiteral("native-prepared-offer-1"));
        QCOMPARE(offer.value("actor").toString(), QStringLiteral("Examiner A"));
        QCOMPARE(offer.value("database").toString(), QFileInfo(db).canonicalFilePath());
        QCOMPARE(offer.value("binding").toObject(), store.frozenSessionBinding(examId, true));
        QCOMPARE(offer.value("person_label").toString(), QStringLiteral("Dana Levi"));
        QCOMPARE(offer.value("case_label").toString(), QStringLiteral("Warehouse shortfall"));
        // Built again from unchanged data: the same offer.
        QCOMPARE(buildPreparedOffer(store, examId, QStringLiteral("Examiner A")), offer);
    }

    void refusals()
    {
        StoreTest::Folders folders;
        const QString db = folders.path(QStringLiteral("prep.ksnext"));
        const QString examId = createFrozenExam(db, 1);
        Store store;
        store.open(db, false);
        // Both arguments are bad here, an unknown exam and a name of blanks only. The message
        // shows that the name is checked before the exam is looked up.
        QCOMPARE(failureOf([&] { buildPreparedOffer(store, QStringLiteral("missing"), QStringLiteral(" \t ")); }),
                 QStringLiteral("Enter examiner attribution before preparing a transfer"));
        // The exam was frozen when it was created, so the changed state is what makes a valid name
        // and ID fail.
        StoreTest::forceState(store, examId, QStringLiteral("completed"));
        QCOMPARE(failureOf([&] { buildPreparedOffer(store, examId, QStringLiteral("A")); }),
                 QStringLiteral("Use a frozen READY exam, not an active rehearsal or mutable draft"));
    }
};

QTEST_GUILESS_MAIN(tst_PreparedOffer)
#include "tst_PreparedOffer.moc"
