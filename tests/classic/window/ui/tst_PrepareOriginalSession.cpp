// The Prepare Original Session dialog over a real frozen exam and a migrated classic database: the
// examinee and expected-answer choices, the transfer with its own refusals, and the receipt kept.
#include "classic/window/ui/PrepareOriginalSessionDialog.h"

#include "PreparedSessionFixture.h"
#include "tests/app/ui/UiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "next/handoff/PreparedTransfer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QtTest>

namespace {

// Finds the expected-answer combo in column 2 of the question table, or null when the table or a
// combo in that cell is absent. The tests use the result unchecked, so the row must belong to a
// question of the offer.
QComboBox* answerCombo(QDialog& dialog, int row)
{
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("nativeTransferQuestions"));
    return table ? qobject_cast<QComboBox*>(table->cellWidget(row, 2)) : nullptr;
}

// Counts the handoff files directly in the folder. The refusal tests compare this count before and
// after, because the folder is shared with the other tests.
int handoffFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("handoff-*.ksnhandoff")}, QDir::Files).size();
}

}

// The frozen exam, the classic database and the sessions folder are built once and shared by the
// test functions. Qt Test runs these in the order of their declaration, and the successful
// transfer counts on finding the folder without an earlier handoff file. A new test that transfers
// for real must therefore come after it or use its own folder.
class TestPrepareOriginalSession : public QObject {
    Q_OBJECT
    StoreTest::Folders* folders = nullptr;
    QString prep, classic, sessions, examId;
    // Shared by the tests; one that needs another offer changes a copy.
    QJsonObject offer;
    // The id of the first examinee inserted; the second one is expected at this id plus 1.
    qint32 customer = 0;

    // Gives the dialog a callback that runs the real transfer. It captures this and reads the
    // offer and the paths when called, so it sends the fixture's offer whatever offer the dialog
    // was given.
    PrepareOriginalSessionDialog::Transfer transfer()
    {
        return [this](qint32 customerId, const QJsonArray& expected, bool consent) {
            return transferPreparedQuestions(offer, customerId, expected, classic, sessions, consent);
        };
    }
    // Held by pointer because the path it opens is known only once initTestCase has run.
    std::unique_ptr<ClassicDatabase> customers;

private slots:
    void initTestCase()
    {
        folders = new StoreTest::Folders;
        prep = folders->path(QStringLiteral("prep.ksnext"));
        classic = folders->path(QStringLiteral("Kestrilon.db"));
        sessions = folders->path(QStringLiteral("sessions"));
        QDir().mkpath(sessions);
        // The tables must exist before the examinees are inserted, and the exam must be frozen
        // before the offer is built from its id.
        PreparedFixture::createClassicDatabase(classic);
        examId = PreparedFixture::createFrozenExam(prep, 3);
        offer = PreparedFixture::buildOffer(prep, examId);
        customer = PreparedFixture::insertCustomer(classic);
        PreparedFixture::insertCustomer(classic, QStringLiteral("Omer Katz"));
        customers = std::make_unique<ClassicDatabase>(classic);
    }
    void cleanupTestCase()
    {
        // The connection is closed before the folders object that supplied its path is deleted.
        customers.reset();
        delete folders;
    }

    void expectedAnswersOfTheCombos_data()
    {
        // The numbers are combo positions: 0 is "Select", 1 gives true and 2 gives false, so {1,
        // 2, 1} becomes "yny".
        QTest::addColumn<QVector<int>>("indexes");
        QTest::addColumn<QString>("answers"); // "y"/"n" per question, "!" for the refusal
        QTest::newRow("all set") << QVector<int>{1, 2, 1} << "yny";
        // No questions is a valid case and gives an empty array, not the refusal.
        QTest::newRow("none") << QVector<int>{} << "";
        // The unset entry stands once at the start and once at the end, so a check that looked at
        // one end alone would fail a row.
        QTest::newRow("first left") << QVector<int>{0, 1, 2} << "!";
        QTest::newRow("last left") << QVector<int>{1, 2, 0} << "!";
        // QComboBox reports -1 when it has no current entry; this must not pass for an answer.
        QTest::newRow("not an entry") << QVector<int>{1, -1} << "!";
    }
    void expectedAnswersOfTheCombos()
    {
        QFETCH(QVector<int>, indexes);
        QFETCH(QString, answers);
        if (answers == QLatin1String("!")) {
            QCOMPARE(PreparedFixture::failureOf([&] { PrepareOriginalSessionDialog::expectedAnswers(indexes); }),
                     QStringLiteral("Choose an expected-answer setting for every question"));
            return;
        }
        const QJsonArray result = PrepareOriginalSessionDialog::expectedAnswers(indexes);
        // The sizes are compared first because QJsonArray::at past the end gives an undefined
        // value, whose toBool is false and would pass for "n".
        QCOMPARE(result.size(), answers.size());
        for (int i = 0; i < answers.size(); ++i)
            QCOMPARE(result.at(i).toBool(), answers.at(i) == QLatin1Char('y'));
    }

    void listsTheOfferAndTheExaminees()
    {
        PrepareOriginalSessionDialog dialog(offer, customers.get(), transfer());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Prepare Original Session - Development"));
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("nativeTransferCustomer"));
        QVERIFY(combo);
        // Two examinees and the entry at the top that stands for no choice, whose data reads as 0.
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(combo->itemData(0).toInt(), 0);
        // Newest first.
        QCOMPARE(combo->itemText(1), QStringLiteral("Omer Katz [ID %1]").arg(customer + 1));
        QCOMPARE(combo->itemText(2), QStringLiteral("Dana Levi [ID %1]").arg(customer));
        QCOMPARE(combo->itemData(2).toInt(), customer);
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("nativeTransferQuestions"));
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Did you take van 1?"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("relevant"));
        QCOMPARE(answerCombo(dialog, 2)->currentText(), QStringLiteral("Select"));
        // Either way of keeping the question text read-only is accepted: the item without its
        // editable flag, or the table without edit triggers.
        QVERIFY(!table->item(0, 0)->flags().testFlag(Qt::ItemIsEditable) || table->editTriggers() == QAbstractItemView::NoEditTriggers);
    }

    // 2,600 examinees: the newest 2,500 are listed and the list says it is cut; the search runs
    // over the whole table, so the oldest is found and chosen. A choice the search typed since no
    // longer lists is no choice.
    void findsEveryExamineePastTheList()
    {
        // A database of its own, so that the many examinees don't change the lists the other tests
        // expect.
        const QString path = folders->path(QStringLiteral("many-examinees.db"));
        ClassicDatabase db(path);
        QVERIFY(db.createTables());
        // The names are numbered in step with the ids of the fresh table, so "Examinee 2600" has
        // ID 2600 and is the newest.
        QVERIFY(db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                                          "INSERT INTO customer (name, note) SELECT 'Examinee ' || i, '' FROM n;")));
        // The callback notes the id and then throws. The refusal keeps the dialog open, so the
        // same dialog can be accepted three times in a row.
        QList<qint32> transferred;
        PrepareOriginalSessionDialog dialog(offer, &db, [&transferred](qint32 id, const QJsonArray&, bool) -> QJsonObject {
            transferred << id;
            throw std::runtime_error("not transferred here");
        });
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("nativeTransferCustomer"));
        auto* cut = dialog.findChild<QLabel*>(QStringLiteral("nativeTransferCustomersCutNote"));
        auto* search = dialog.findChild<QLineEdit*>(QStringLiteral("nativeTransferCustomerFilter"));
        QVERIFY(cut && search);
        QCOMPARE(combo->count(), 1 + 2500);
        QCOMPARE(combo->itemText(1), QStringLiteral("Examinee 2600 [ID 2600]"));
        // With ids 101 to 2600 listed, 100 is the newest examinee that falls off the list.
        QCOMPARE(combo->findData(100), -1);
        QVERIFY(!cut->isHidden());
        QCOMPARE(cut->text(), QStringLiteral("Only the newest 2500 entries are listed."));
        // Every question needs an answer here; one left at "Select" would be refused before the
        // callback could note an id.
        for (int row = 0; row < 3; ++row)
            answerCombo(dialog, row)->setCurrentIndex(1);
        search->setText(QStringLiteral("examinee 1"));
        // The search ignores case and matches 1, 10 to 19, 100 to 199 and 1000 to 1999. That is
        // 1111 examinees, plus the entry for no choice. The list is polled because typing doesn't
        // refresh it at once.
        QTRY_COMPARE(combo->count(), 1 + 1 + 10 + 100 + 1000);
        QVERIFY(cut->isHidden());
        combo->setCurrentIndex(combo->findData(1));
        QCOMPARE(combo->currentText(), QStringLiteral("Examinee 1 [ID 1]"));
        dialog.acceptPreparedTransfer();
        // Typed and accepted at once: the search runs first, and the examinee it drops is not sent.
        search->setText(QStringLiteral("Examinee 2600"));
        // Examinee 1 is still chosen when this runs, but doesn't match the new text. The pending
        // search drops the choice, and the callback gets 0.
        dialog.acceptPreparedTransfer();
        QCOMPARE(combo->count(), 2);
        combo->setCurrentIndex(1);
        dialog.acceptPreparedTransfer();
        // One id for each accept: the examinee found by the search, 0 for the dropped choice, then
        // the one chosen from the new list.
        QCOMPARE(transferred, (QList<qint32>{1, 0, 2600}));
    }

    // One question left at "Select": nothing is transferred, the dialog stays with every choice.
    void refusesAQuestionLeftAtSelect()
    {
        const int before = handoffFiles(sessions);
        PrepareOriginalSessionDialog dialog(offer, customers.get(), transfer());
        dialog.findChild<QComboBox*>(QStringLiteral("nativeTransferCustomer"))->setCurrentIndex(1);
        // Row 1 is skipped on purpose; the examinee, the consent and the other two answers are
        // set, so the missing answer is the one reason to refuse.
        answerCombo(dialog, 0)->setCurrentIndex(1);
        answerCombo(dialog, 2)->setCurrentIndex(2);
        dialog.findChild<QCheckBox*>(QStringLiteral("nativeTransferConsent"))->setChecked(true);
        dialog.acceptPreparedTransfer();
        QCOMPARE(dialog.errorText(), QStringLiteral("Choose an expected-answer setting for every question"));
        // A dialog that was never closed also has the result Rejected, so this shows that accept
        // was not reached.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.receipt().isEmpty());
        QCOMPARE(handoffFiles(sessions), before);
        QCOMPARE(answerCombo(dialog, 0)->currentIndex(), 1);
        QCOMPARE(answerCombo(dialog, 2)->currentIndex(), 2);
    }

    // The transfer's own refusals reach the error label: no examinee, no consent.
    void showsTheTransferRefusal_data()
    {
        QTest::addColumn<int>("examinee");
        QTest::addColumn<bool>("consent");
        // The examinee column is a position in the combo, not an id: 0 is the entry for no choice,
        // 1 the newest examinee.
        QTest::newRow("no examinee") << 0 << true;
        QTest::newRow("no consent") << 1 << false;
    }
    void showsTheTransferRefusal()
    {
        QFETCH(int, examinee);
        QFETCH(bool, consent);
        const int before = handoffFiles(sessions);
        PrepareOriginalSessionDialog dialog(offer, customers.get(), transfer());
        dialog.findChild<QComboBox*>(QStringLiteral("nativeTransferCustomer"))->setCurrentIndex(examinee);
        // Sets positions 1, 2, 1, so the answers are complete and the refusal has to come from the
        // transfer itself.
        for (int row = 0; row < 3; ++row)
            answerCombo(dialog, row)->setCurrentIndex(1 + row % 2);
        dialog.findChild<QCheckBox*>(QStringLiteral("nativeTransferConsent"))->setChecked(consent);
        dialog.acceptPreparedTransfer();
        QVERIFY(!dialog.errorText().isEmpty());
        QVERIFY(dialog.receipt().isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(handoffFiles(sessions), before);
    }

    void transfersAndKeepsTheReceipt()
    {
        PrepareOriginalSessionDialog dialog(offer, customers.get(), transfer());
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("nativeTransferCustomer"));
        // Chosen by id, since the position depends on the newest-first order.
        combo->setCurrentIndex(combo->findData(customer));
        answerCombo(dialog, 0)->setCurrentIndex(1);
        answerCombo(dialog, 1)->setCurrentIndex(2);
        answerCombo(dialog, 2)->setCurrentIndex(1);
        dialog.findChild<QCheckBox*>(QStringLiteral("nativeTransferConsent"))->setChecked(true);
        dialog.acceptPreparedTransfer();
        QVERIFY2(dialog.errorText().isEmpty(), qPrintable(dialog.errorText()));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QJsonObject receipt = dialog.receipt();
        QCOMPARE(receipt.value("customer_id").toInt(), customer);
        // One mapping entry for each of the three questions of the frozen exam.
        QCOMPARE(receipt.value("mapping").toArray().size(), 3);
        QVERIFY(receipt.value("question_set_id").toInt() >= 1);
        // An absolute count, unlike in the refusal tests: it also proves that none of the tests
        // before this one left a handoff file.
        QCOMPARE(handoffFiles(sessions), 1);
        validateTransferReceipt(receipt);
    }

    void offerWithoutQuestionsStillTransfers()
    {
        // QJsonObject copies on write, so the shared offer stays as it is. The binding is itself a
        // copy and has to be inserted again after the change.
        QJsonObject empty = offer;
        QJsonObject binding = empty.value("binding").toObject();
        binding.insert("questions", QJsonArray());
        empty.insert("binding", binding);
        int calls = 0;
        // Both paths throw, but with different texts, so the error label checked below tells
        // whether the answers arrived empty. No examinee or consent is set either: the dialog
        // leaves those checks to the callback.
        PrepareOriginalSessionDialog dialog(empty, customers.get(), [&calls](qint32, const QJsonArray& answers, bool) -> QJsonObject {
            ++calls;
            if (!answers.isEmpty())
                throw std::runtime_error("answers without questions");
            throw std::runtime_error("Prepared preparation changed");
        });
        QCOMPARE(dialog.findChild<QTableWidget*>(QStringLiteral("nativeTransferQuestions"))->rowCount(), 0);
        dialog.acceptPreparedTransfer();
        QCOMPARE(calls, 1);
        QCOMPARE(dialog.errorText(), QStringLiteral("Prepared preparation changed"));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en");
        QTest::newRow("Hebrew") << QStringLiteral("he");
    }
    void screenshots()
    {
        QFETCH(QString, language);
        // Installed before the dialog is built, so that the texts set during construction are
        // already translated.
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        {
            // The inner scope destroys the dialog before the layout direction is restored and the
            // translator removed.
            PrepareOriginalSessionDialog dialog(offer, customers.get(), transfer());
            if (language == QLatin1String("he")) {
                // A missing translation would fall back to the English source text, so differing
                // from it is proof enough.
                QVERIFY(dialog.windowTitle() != QStringLiteral("Prepare Original Session - Development"));
                QVERIFY(answerCombo(dialog, 0)->currentText() != QStringLiteral("Select"));
            }
            answerCombo(dialog, 0)->setCurrentIndex(1);
            // Rows 1 and 2 are still at "Select", so the accept is refused and the picture shows
            // the error label filled.
            dialog.acceptPreparedTransfer();
            QVERIFY(!dialog.errorText().isEmpty());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::qWait(100);
            saveScreenGrab(&dialog, QStringLiteral("prepare-original-session-") + language);
        }
        // The direction belongs to the whole application and would otherwise carry over into
        // whatever runs next.
        qApp->setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestPrepareOriginalSession)
#include "tst_PrepareOriginalSession.moc"
