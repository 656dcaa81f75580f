// The workspace's pages made when first shown: what a page shows then is what a page built with
// the window and kept current showed, also after the exam or the examinee changed while it was
// still a placeholder.

#include "WorkspaceTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/InterfaceLanguage.h"
#include "next/device/ui/LiveDeviceWidget.h"
#include "next/device/ui/RecordedFileWidget.h"
#include "next/device/ui/SessionRecordingWidget.h"
#include "next/handoff/ui/OfficeWidget.h"
#include "next/handoff/ui/OfficeWorklistWidget.h"
#include "next/intake/ui/CaseDossierWidget.h"
#include "next/intake/ui/ExamWorkflowWidget.h"
#include "next/intake/ui/ExamineeIntakeWidget.h"
#include "next/intake/ui/GuidedPreparationWidget.h"
#include "next/intake/ui/IssueCoverageWidget.h"
#include "next/recovery/ui/DatabaseRecoveryWidget.h"
#include "next/recovery/ui/SessionBundleWidget.h"
#include "next/workspace/ui/CasePlanWidget.h"
#include "next/workspace/ui/GuidedRehearsalWidget.h"
#include "next/workspace/ui/QuestionReviewWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <functional>
#include <memory>

using namespace WorkspaceTest;
using namespace KestrilonNext;

namespace {

// What the exam selection gives the pages: the exam, its case and its examinee.
struct Shown
{
    QString examId;
    QString caseId;
    QString personId;
};

using Reference = std::function<QWidget *(Workspace &, const Shown &)>;

// The page as the window built it with itself: made, then given the current selection.
template <typename Page>
QWidget *examPage(Page *page, const Shown &shown)
{
    page->setExam(shown.examId);
    return page;
}

template <typename Page>
QWidget *contextPage(Page *page, const Shown &shown)
{
    page->setCaseAndExaminee(shown.caseId, shown.personId);
    return page;
}

void describeItems(QStringList &lines, QTreeWidgetItem *item, const QString &indent)
{
    QStringList cells;
    for (int c = 0; c < item->columnCount(); ++c)
        cells << item->text(c);
    lines << indent + cells.join(QLatin1Char('|'));
    for (int i = 0; i < item->childCount(); ++i)
        describeItems(lines, item->child(i), indent + QLatin1Char(' '));
}

// The texts a person reads on a page, widget by widget in the order the page made them.
QStringList texts(QWidget *page)
{
    QStringList lines;
    const QList<QWidget *> widgets = page->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const QString name = w->objectName() + QLatin1Char(':');
        if (auto *label = qobject_cast<QLabel *>(w)) {
            lines << name + QStringLiteral("label=") + label->text();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            lines << name + QStringLiteral("button=") + button->text()
                         + (button->isCheckable() ? (button->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"))
                                                  : QString());
        } else if (auto *line = qobject_cast<QLineEdit *>(w)) {
            if (!qobject_cast<QComboBox *>(w->parentWidget()))
                lines << name + QStringLiteral("line=") + line->text() + QLatin1Char('/') + line->placeholderText();
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i)
                items << combo->itemText(i) + QLatin1Char('=') + combo->itemData(i).toString();
            lines << name + QStringLiteral("combo#") + QString::number(combo->currentIndex()) + QLatin1Char(' ')
                         + items.join(QLatin1Char(';'));
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
            lines << name + QStringLiteral("plain=") + plain->toPlainText();
        } else if (auto *rich = qobject_cast<QTextEdit *>(w)) {
            lines << name + QStringLiteral("text=") + rich->toPlainText();
        } else if (auto *tree = qobject_cast<QTreeWidget *>(w)) {
            lines << name + QStringLiteral("tree");
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                describeItems(lines, tree->topLevelItem(i), QStringLiteral(" "));
        } else if (auto *table = qobject_cast<QTableWidget *>(w)) {
            lines << name + QStringLiteral("table");
            for (int r = 0; r < table->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < table->columnCount(); ++c)
                    cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
                lines << QLatin1Char(' ') + cells.join(QLatin1Char('|'));
            }
        }
    }
    return lines;
}

Shown shownOf(Workspace &window)
{
    const QJsonObject exam = window.store().loadRecord(QStringLiteral("exams"), window.currentExamId());
    return Shown{window.currentExamId(), exam.value(QStringLiteral("case_id")).toString(),
                 exam.value(QStringLiteral("person_id")).toString()};
}

// Tabs whose page the window makes when it is first shown.
const QList<int> lazyTabs{5, 6, 7, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

}

Q_DECLARE_METATYPE(Reference)

class tst_WorkspacePages : public QObject
{
    Q_OBJECT

private slots:
    void tabsHoldPlaceholdersUntilShown();
    void shownPageEqualsTheEagerPage_data();
    void shownPageEqualsTheEagerPage();
    void pageBuiltLaterShowsTheNewExam();
    void pageBuiltLaterShowsTheChosenExaminee();
    void pageBuiltLaterTakesTheWindowsEnabledState();
    void sessionPagesAreBuiltTogether();
    void preparationModeBuildsTheSelectedSection();
    void everyTabShowsItsPageAtOnce_data();
    void everyTabShowsItsPageAtOnce();
};

void tst_WorkspacePages::tabsHoldPlaceholdersUntilShown()
{
    Bench bench;
    addScene(bench.store());
    bench.window->refreshSelectors();
    // No serial-port scan, no media player, no worklist projection at open.
    QVERIFY(!bench.window->findChild<LiveDeviceWidget *>());
    QVERIFY(!bench.window->findChild<SessionRecordingWidget *>());
    QVERIFY(!bench.window->findChild<OfficeWorklistWidget *>());
    QVERIFY(!bench.window->findChild<OfficeWidget *>());
    QVERIFY(!bench.window->findChild<CasePlanWidget *>());
    QTabWidget *tabs = bench.window->tabs();
    QCOMPARE(tabs->count(), 23);
    QCOMPARE(tabs->currentIndex(), 0);
    bench.window->show();
    tabs->setCurrentIndex(21);
    auto *worklist = bench.window->findChild<OfficeWorklistWidget *>();
    QVERIFY(worklist);
    QVERIFY(tabs->widget(21)->isAncestorOf(worklist));
    QVERIFY(worklist->isVisible());
    QCOMPARE(bench.window->page(21), static_cast<QWidget *>(worklist));
    // Shown again: the same page, not another one.
    tabs->setCurrentIndex(0);
    tabs->setCurrentIndex(21);
    QCOMPARE(bench.window->findChildren<OfficeWorklistWidget *>().size(), 1);
    // Still the others wait.
    QVERIFY(!bench.window->findChild<LiveDeviceWidget *>());
    QCOMPARE(bench.window->page(-1), nullptr);
    QCOMPARE(bench.window->page(23), nullptr);
}

void tst_WorkspacePages::shownPageEqualsTheEagerPage_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<Reference>("reference");
    QTest::newRow("case plan") << 5 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new CasePlanWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("wording") << 6 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new QuestionReviewWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("rehearsal") << 7 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new GuidedRehearsalWidget(&w.store()), s);
    });
    QTest::newRow("dossier") << 11 << Reference([](Workspace &w, const Shown &s) {
        return contextPage(new CaseDossierWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("issue coverage") << 12 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new IssueCoverageWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("guided preparation") << 13 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new GuidedPreparationWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("intake") << 14 << Reference([](Workspace &w, const Shown &s) {
        return contextPage(new ExamineeIntakeWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("workflow") << 15 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new ExamWorkflowWidget(&w.store()), s);
    });
    QTest::newRow("recovery") << 16 << Reference([](Workspace &w, const Shown &) -> QWidget * {
        return new DatabaseRecoveryWidget(&w.store());
    });
    QTest::newRow("hardware lab") << 17 << Reference([](Workspace &, const Shown &) -> QWidget * {
        auto *lab = new LiveDeviceWidget(nullptr, 30000, 6000);
        lab->setInterfaceLanguage(uiLanguageCode());
        return lab;
    });
    QTest::newRow("recorded session") << 18 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new SessionRecordingWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("session backup") << 19 << Reference([](Workspace &, const Shown &) -> QWidget * {
        return new SessionBundleWidget;
    });
    QTest::newRow("office") << 20 << Reference([](Workspace &w, const Shown &s) {
        return examPage(new OfficeWidget(&w.store(), w.attributionField()), s);
    });
    QTest::newRow("worklist") << 21 << Reference([](Workspace &w, const Shown &) -> QWidget * {
        return new OfficeWorklistWidget(&w.store());
    });
    QTest::newRow("playback") << 22 << Reference([](Workspace &w, const Shown &) -> QWidget * {
        auto *playback = new RecordedFileWidget(nullptr, w.recordedWorkScope());
        playback->setInterfaceLanguage(uiLanguageCode());
        return playback;
    });
}

void tst_WorkspacePages::shownPageEqualsTheEagerPage()
{
    QFETCH(int, tab);
    QFETCH(Reference, reference);
    Bench bench;
    addScene(bench.store());
    bench.window->refreshSelectors();
    QVERIFY(!bench.window->currentExamId().isEmpty());
    bench.window->show();
    QTabWidget *tabs = bench.window->tabs();
    tabs->setCurrentIndex(tab);
    QCOMPARE(tabs->currentIndex(), tab);
    QWidget *shown = bench.window->page(tab);
    QVERIFY(tabs->widget(tab)->isAncestorOf(shown));
    std::unique_ptr<QWidget> eager(reference(*bench.window, shownOf(*bench.window)));
    QCOMPARE(shown->metaObject()->className(), eager->metaObject()->className());
    const QStringList got = texts(shown);
    QVERIFY(got.size() > 1);
    QCOMPARE(got, texts(eager.get()));
}

void tst_WorkspacePages::pageBuiltLaterShowsTheNewExam()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    const QString second =
        bench.store().createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second exam"}});
    const QString secondQuestion =
        bench.store().addManualQuestion(second, StoreTest::manualQuestion(QStringLiteral("Were you at the depot?")));
    bench.window->refreshSelectors();
    selectById(bench.window.get(), QStringLiteral("examSelector"), scene.examId);
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    // The exam changes while every page below is still a placeholder.
    selectById(bench.window.get(), QStringLiteral("examSelector"), second);
    QCOMPARE(bench.window->currentExamId(), second);
    QVERIFY(!bench.window->findChild<ExamWorkflowWidget *>());
    const Shown shown = shownOf(*bench.window);
    const QList<std::pair<int, Reference>> pages{
        {15, [](Workspace &w, const Shown &s) { return examPage(new ExamWorkflowWidget(&w.store()), s); }},
        {6, [](Workspace &w, const Shown &s) {
             return examPage(new QuestionReviewWidget(&w.store(), w.attributionField()), s);
         }},
        {20, [](Workspace &w, const Shown &s) {
             return examPage(new OfficeWidget(&w.store(), w.attributionField()), s);
         }},
        {5, [](Workspace &w, const Shown &s) {
             return examPage(new CasePlanWidget(&w.store(), w.attributionField()), s);
         }}};
    for (const auto &entry : pages) {
        bench.window->tabs()->setCurrentIndex(entry.first);
        std::unique_ptr<QWidget> eager(entry.second(*bench.window, shown));
        QCOMPARE(texts(bench.window->page(entry.first)), texts(eager.get()));
    }
    // The question review offers the second exam's question, not the first's.
    auto *selector = bench.window->page(6)->findChild<QComboBox *>(QStringLiteral("reviewQuestionSelector"));
    QVERIFY(selector);
    QCOMPARE(selector->count(), 1);
    QCOMPARE(selector->itemData(0).toString(), secondQuestion);
    // Built now, the page follows the next change as an eager page did.
    selectById(bench.window.get(), QStringLiteral("examSelector"), scene.examId);
    QCOMPARE(selector->count(), 2);
}

void tst_WorkspacePages::pageBuiltLaterShowsTheChosenExaminee()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    const QString other = bench.store().createPerson(StoreTest::person(QStringLiteral("Noa Peretz")));
    bench.window->refreshSelectors();
    // An examinee without an exam in this case: no exam is current, the dossier and the intake
    // follow the examinee selector.
    selectById(bench.window.get(), QStringLiteral("examineeSelector"), other);
    QCOMPARE(bench.window->currentExamId(), QString());
    QVERIFY(!bench.window->findChild<CaseDossierWidget *>());
    const Shown shown{QString(), scene.caseId, other};
    for (int tab : {11, 14}) {
        std::unique_ptr<QWidget> eager(
            tab == 11 ? contextPage(new CaseDossierWidget(&bench.store(), bench.window->attributionField()), shown)
                      : contextPage(new ExamineeIntakeWidget(&bench.store(), bench.window->attributionField()), shown));
        bench.window->tabs()->setCurrentIndex(tab);
        const QStringList got = texts(bench.window->page(tab));
        QCOMPARE(got, texts(eager.get()));
        QVERIFY(got.join(QLatin1Char('\n')).contains(other));
    }
}

// The window's word on a page's enabled state comes after the page's own, as it did when every
// page was built with the window; after an examinee change the dossier and the intake decide.
void tst_WorkspacePages::pageBuiltLaterTakesTheWindowsEnabledState()
{
    Bench bench;
    const QString emptyCase = bench.store().createCase(StoreTest::caseRecord(QStringLiteral("Empty case")));
    bench.window->refreshSelectors();
    QCOMPARE(bench.window->currentExamId(), QString());
    // No exam: the case plan disables itself, the window enables it again (its tab is reachable).
    QVERIFY(bench.window->tabs()->isTabEnabled(5));
    QVERIFY(bench.window->page(5)->isEnabled());
    // The examinee selector decides for the dossier (enabled with a case) and the intake (needs an
    // examinee as well).
    const QString person = bench.store().createPerson(StoreTest::person(QStringLiteral("Noa Peretz")));
    bench.window->refreshSelectors();
    selectById(bench.window.get(), QStringLiteral("caseSelector"), emptyCase);
    selectById(bench.window.get(), QStringLiteral("examineeSelector"), person);
    QVERIFY(bench.window->page(11)->isEnabled());
    QVERIFY(bench.window->page(14)->isEnabled());

    // A paused exam: the window disables the pages it locks, built now or later.
    const StoreTest::Scene scene = addScene(bench.store());
    StoreTest::forceState(bench.store(), scene.examId, QStringLiteral("paused"));
    bench.window->refreshSelectors();
    selectById(bench.window.get(), QStringLiteral("caseSelector"), scene.caseId);
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    for (int tab : {5, 11, 12, 13, 14, 17, 18, 19})
        QVERIFY2(!bench.window->page(tab)->isEnabled(), qPrintable(QString::number(tab)));
    // The Office page, built now, is readable but writes nothing.
    auto *office = qobject_cast<KestrilonNext::OfficeWidget *>(bench.window->page(20));
    QVERIFY(office && office->isEnabled() && office->isReadOnly());
    QVERIFY(!office->findChild<QPushButton *>(QStringLiteral("officeSaveOpinion"))->isEnabled());
    // The question review has the last word after the window's: enabled with questions to review.
    for (int tab : {6, 7, 15, 16, 21, 22})
        QVERIFY2(bench.window->page(tab)->isEnabled(), qPrintable(QString::number(tab)));
    // Locked and unlocked by another page's activity, also before it is built.
    StoreTest::forceState(bench.store(), scene.examId, QStringLiteral("draft"));
    bench.window->setCurrentExam();
    bench.window->lockNavigationFor(bench.window->page(18), true);
    QVERIFY(!bench.window->page(21)->isEnabled());
    bench.window->lockNavigationFor(bench.window->page(18), false);
    QVERIFY(bench.window->page(22)->isEnabled());
    QVERIFY(bench.window->page(12)->isEnabled());
}

void tst_WorkspacePages::sessionPagesAreBuiltTogether()
{
    Bench bench;
    addScene(bench.store());
    bench.window->refreshSelectors();
    // The backup page first: the recording page that hands it its context comes with it.
    auto *bundle = qobject_cast<SessionBundleWidget *>(bench.window->page(19));
    QVERIFY(bundle);
    auto *recording = bench.window->findChild<SessionRecordingWidget *>();
    QVERIFY(recording);
    QVERIFY(bench.window->tabs()->widget(18)->isAncestorOf(recording));
    QCOMPARE(bench.window->page(18), static_cast<QWidget *>(recording));
    QCOMPARE(bench.window->findChildren<SessionBundleWidget *>().size(), 1);
    // Their activity still locks the other tabs.
    emit recording->activityChanged(true);
    for (int i = 0; i < bench.window->tabs()->count(); ++i)
        QCOMPARE(bench.window->tabs()->isTabEnabled(i), i == 18);
    emit recording->activityChanged(false);
    for (int i = 0; i < bench.window->tabs()->count(); ++i)
        QVERIFY(bench.window->tabs()->isTabEnabled(i));
}

void tst_WorkspacePages::preparationModeBuildsTheSelectedSection()
{
    Bench bench(1);
    addScene(bench.store());
    bench.window->refreshSelectors();
    QVERIFY(!bench.window->findChild<OfficeWidget *>());
    auto *sections = child<QComboBox>(bench.window.get(), QStringLiteral("nativePreparationSections"));
    sections->setCurrentIndex(17);
    QCOMPARE(bench.window->tabs()->currentIndex(), 17);
    auto *office = bench.window->findChild<OfficeWidget *>();
    QVERIFY(office);
    QVERIFY(bench.window->tabs()->widget(17)->isAncestorOf(office));
    std::unique_ptr<QWidget> eager(examPage(new OfficeWidget(&bench.store(), bench.window->attributionField()),
                                            shownOf(*bench.window)));
    QCOMPARE(texts(office), texts(eager.get()));
}

void tst_WorkspacePages::everyTabShowsItsPageAtOnce_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("row"); // the translator's column of the language, 0 for English
    QTest::newRow("English") << QString() << 0;
    QTest::newRow("Hebrew") << QStringLiteral("he") << 1;
}

// A page built on its first showing is there and fills its tab before the event loop runs; the
// pictures (KESTRILON_SCREENSHOT_DIR) show the window after opening and on every tab.
void tst_WorkspacePages::everyTabShowsItsPageAtOnce()
{
    QFETCH(QString, locale);
    QFETCH(int, row);
    if (!locale.isEmpty())
        qApp->setProperty("kestrilonUiLocale", locale);
    std::unique_ptr<RowsTranslator> translator;
    if (row > 0) {
        translator = std::make_unique<RowsTranslator>(row);
        qApp->installTranslator(translator.get());
    }
    {
        Bench bench;
        addScene(bench.store(), 2);
        bench.window->refreshSelectors();
        bench.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));
        QCOMPARE(bench.window->layoutDirection(), row > 0 ? Qt::RightToLeft : Qt::LeftToRight);
        const QString tag = locale.isEmpty() ? QStringLiteral("en") : locale;
        saveScreenGrab(bench.window.get(), QStringLiteral("workspace_pages_%1_open").arg(tag));
        QTabWidget *tabs = bench.window->tabs();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QWidget *page = bench.window->page(i);
            QVERIFY(page->isVisible());
            // A built page fills its placeholder in the tab's scroll frame.
            auto *frame = qobject_cast<QScrollArea *>(tabs->widget(i));
            QVERIFY(frame && frame->widget());
            if (page != frame->widget())
                QCOMPARE(page->geometry(), frame->widget()->rect());
            QCOMPARE(page->layoutDirection(), bench.window->layoutDirection());
            QTest::qWait(20);
            saveScreenGrab(bench.window.get(), QStringLiteral("workspace_pages_%1_tab%2").arg(tag).arg(i, 2, 10, QLatin1Char('0')));
        }
        // In Hebrew no button of any page keeps an English caption.
        if (row > 0) {
            const QRegularExpression hebrew(QStringLiteral("[\\x{0590}-\\x{05FF}]"));
            QStringList english;
            for (QAbstractButton *button : bench.window->findChildren<QAbstractButton *>()) {
                const QString text = button->text();
                if (!text.isEmpty() && text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3}"))) && !hebrew.match(text).hasMatch())
                    english << button->objectName() + QLatin1String(": ") + text;
            }
            QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char('\n'))));
        }
    }
    if (translator)
        qApp->removeTranslator(translator.get());
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_WorkspacePages)
#include "tst_WorkspacePages.moc"
