// The question design and pretest review tabs on the scripted exam's incident in each interface
// direction; with KESTRILON_SCREENSHOT_DIR set they are saved as pictures. The forms follow the
// language's direction while tables and versions stay left to right, and every caption the tabs
// show has its translation.
#include "ExamFixture.h"
#include "RecordingAskUser.h"
#include "UiTestSupport.h"
#include "evidence/InterfaceLanguage.h"
#include "workflow/exam/ui/PretestReviewTab.h"
#include "workflow/exam/ui/QuestionDesignTab.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Button, group box and column captions, keyed by where they sit.
QMap<QString, QString> captions(QWidget *tab)
{
    // The class name keeps the two tabs apart once their maps are merged, as in "PretestReviewTab
    // button markUnderstood"; group boxes are only numbered and would otherwise collide from 0 on.
    const QString where = QString::fromLatin1(tab->metaObject()->className()) + QLatin1Char(' ');
    QMap<QString, QString> out;
    for (QPushButton *b : tab->findChildren<QPushButton *>()) {
        // A button without an object name has no stable key, so it is left out.
        if (!b->objectName().isEmpty())
            out.insert(where + "button " + b->objectName(), b->text());
    }
    // Numbered in the order findChildren returns them, which matches between two tabs of the same
    // class as long as both build their boxes in the same order.
    int group = 0;
    for (QGroupBox *g : tab->findChildren<QGroupBox *>())
        out.insert(where + QString("group %1").arg(group++), g->title());
    for (QTableWidget *t : tab->findChildren<QTableWidget *>()) {
        // Every column needs a header item, since its text is read without a check.
        for (int c = 0; c < t->columnCount(); ++c)
            out.insert(QString("%1 column %2").arg(t->objectName()).arg(c), t->horizontalHeaderItem(c)->text());
    }
    for (QComboBox *c : tab->findChildren<QComboBox *>()) {
        // Only these two lists are compared by their entries. A list such as pretestSet holds set
        // names, which are data and have no translation.
        if (c->objectName() == QLatin1String("pretestUnderstood") || c->objectName() == QLatin1String("questionDesignOperator"))
            for (int i = 0; i < c->count(); ++i)
                out.insert(QString("%1 item %2").arg(c->objectName()).arg(i), c->itemText(i));
    }
    return out;
}

} // namespace

// Seeds one exam per language, loads both tabs with it and checks direction, contents and
// captions. The pictures are a by-product; the checks run without them.
class tst_QuestionDesignShots : public QObject
{
    Q_OBJECT

private slots:
    void inEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }

    void inEachLanguage()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);

        // The database, the service and the asker are declared before the tabs that use them, so
        // they are destroyed after them.
        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowService service(db.path());
        ExamFixture::Exam exam;
        ExamFixture::Options options;
        // The tabs under test show questions and reviews, so the seeded exam is kept small,
        // without runs or a finding.
        options.rowsPerChart = 100;
        options.withRuns = false;
        options.withFinding = false;
        QCOMPARE(ExamFixture::seed(service, exam, options), QString());
        IncidentWorkspaceSnapshot s;
        QVERIFY(service.loadIncidentWorkspace(exam.incidentId, s).ok);
        RecordingAskUser ask;

        // The English captions, to see that each one is translated.
        QMap<QString, QString> english;
        {
            // Built before the language is switched and without a workspace, as the captions do
            // not depend on the incident. The block destroys both tabs before the translated ones
            // are made.
            QuestionDesignTab design(&service, nullptr, &ask);
            PretestReviewTab pretest(&service, nullptr, &ask);
            english = captions(&design);
            english.insert(captions(&pretest));
        }

        // Has to stand before the two tabs below are built and lives to the end of the test, so
        // they are built, shown and read in the same language.
        const ScopedInterfaceLanguage shownLanguage(language);

        QuestionDesignTab design(&service, nullptr, &ask);
        design.setWorkspace(s.incident.incident_id, s.issues, s.casePersons, s.questionSets, s.selectedQuestionSetId);
        QCOMPARE(design.layoutDirection(), direction);
        QCOMPARE(design.findChild<QTableWidget *>("questionDesignSets")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(design.findChild<QTableWidget *>("questionDesignQuestions")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(design.findChild<QTableWidget *>("questionDesignQuestions")->rowCount(), 10);
        // A selected row fills the fields that depend on a question, so the picture shows them in
        // use.
        design.findChild<QTableWidget *>("questionDesignQuestions")->selectRow(1);
        design.resize(1300, 1000);
        design.show();
        QVERIFY(QTest::qWaitForWindowExposed(&design));
        saveScreenshot(&design, QStringLiteral("question-design-tab-%1").arg(language));

        PretestReviewTab pretest(&service, nullptr, &ask);
        pretest.setWorkspace(s.casePersons, s.issues, s.questionSets, s.selectedQuestionSetId, s.pretestReview,
                             s.questions, s.questionReviews);
        QCOMPARE(pretest.layoutDirection(), direction);
        QCOMPARE(pretest.findChild<QTableWidget *>("pretestReviews")->layoutDirection(), Qt::LeftToRight);
        // Kept left to right because a right-to-left field would turn a count such as "3 / 10"
        // round, to be read as "10 / 3".
        QCOMPARE(pretest.findChild<QLineEdit *>("pretestProgress")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(pretest.findChild<QLineEdit *>("pretestProgress")->text(), QStringLiteral("10 / 10"));
        pretest.findChild<QTableWidget *>("pretestReviews")->selectRow(2);
        pretest.resize(1400, 1000);
        pretest.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pretest));
        saveScreenshot(&pretest, QStringLiteral("pretest-review-tab-%1").arg(language));

        if (language != QLatin1String("en")) {
            QMap<QString, QString> shown = captions(&design);
            shown.insert(captions(&pretest));
            // The keys are compared first: a missing caption would come back as an empty string
            // below, differ from the English one and pass as translated.
            QCOMPARE(shown.keys(), english.keys());
            // Each caption has to differ from its English text, so a new caption on either tab
            // fails here, with its key and text, until it is translated.
            for (auto it = english.cbegin(); it != english.cend(); ++it)
                QVERIFY2(shown.value(it.key()) != it.value(), qPrintable(it.key() + ": " + it.value()));
        }
        // Loading, selecting and showing must not raise a question or a warning.
        QVERIFY(ask.asked.isEmpty());

    }
};

QTEST_MAIN(tst_QuestionDesignShots)
#include "tst_QuestionDesignShots.moc"
