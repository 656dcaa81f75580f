#include "tests/next/PlanTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/workspace/GuidedRehearsalView.h"
#include "next/workspace/ui/GuidedRehearsalWidget.h"
#include "platform/MonotonicClock.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QTreeWidget>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::GuidedRehearsalWidget;

namespace {

// The clock seam: tests step it by hand.
std::uint64_t fakeNow = 1000000000000ULL;
std::uint64_t fakeTicks()
{
    return fakeNow;
}
void stepMs(std::uint64_t ms)
{
    fakeNow += ms * 1000000ULL;
}

template <typename T>
T *childGuidedRehearsalWidget(QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QPushButton *action(QWidget &page, const char *name)
{
    return childGuidedRehearsalWidget<QPushButton>(page, name);
}

QPushButton *mark(QWidget &page, const QString &marker)
{
    return page.findChild<QPushButton *>(QStringLiteral("guidedMark_") + marker);
}

// The enabled buttons, by object name, in layout order.
QStringList enabledButtons(QWidget &page)
{
    QStringList names;
    for (const char *name : {"guidedStart", "guidedPause", "guidedResume", "guidedComplete", "guidedStop"}) {
        if (action(page, name)->isEnabled())
            names << QString::fromLatin1(name);
    }
    for (const QString &marker : KestrilonNext::guidedMarkerCodes()) {
        if (mark(page, marker)->isEnabled())
            names << QStringLiteral("guidedMark_") + marker;
    }
    return names;
}

struct BenchGuidedRehearsalWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    Scene scene;

    explicit BenchGuidedRehearsalWidget(bool frozen = true)
    {
        MonotonicClock::setSourceForTesting(&fakeTicks);
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makeScene(*store);
        if (frozen)
            freezeManual(*store, scene, 2);
    }
    ~BenchGuidedRehearsalWidget() { MonotonicClock::setSourceForTesting(nullptr); }
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
};

QString error(QWidget &page)
{
    return childGuidedRehearsalWidget<QLabel>(page, "guidedRunError")->text();
}

QString runStatus(QWidget &page)
{
    return childGuidedRehearsalWidget<QLabel>(page, "guidedRunStatus")->text();
}

// Clicks the one enabled mark button after the given step of the clock.
void markNext(GuidedRehearsalWidget &page, std::uint64_t stepAfterMs)
{
    stepMs(stepAfterMs);
    for (const QString &marker : KestrilonNext::guidedMarkerCodes()) {
        if (mark(page, marker)->isEnabled()) {
            mark(page, marker)->click();
            return;
        }
    }
    QFAIL("no mark button enabled");
}

void grabIfAskedGuidedRehearsalWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1300, 900);
    page.show();
    QTest::qWait(150);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

const QString startRefusal = QStringLiteral("Start requires a fresh locked snapshot with no prior events");
const QString clockLost = QStringLiteral("Local clock ownership is unavailable; do not infer timestamps. Stop this rehearsal.");
const QString noResume = QStringLiteral("Cannot resume without this process's original monotonic clock");

}

class tst_GuidedRehearsalWidget : public QObject
{
    Q_OBJECT

private slots:
    void buttonsFollowStateAndClock_data();
    void buttonsFollowStateAndClock();
    void withoutExamOrSnapshot();
    void fullRunWithPause();
    void refusals_data();
    void refusals();
    void ledgerSelectionLeavesThePrompt();
    void textsAreTranslated_data();
    void textsAreTranslated();
    void noticeIsTranslated_data();
    void noticeIsTranslated();
    void storeRefusalsAreTranslated_data();
    void storeRefusalsAreTranslated();
};

void tst_GuidedRehearsalWidget::buttonsFollowStateAndClock_data()
{
    QTest::addColumn<QString>("examState");
    QTest::addColumn<int>("events");
    QTest::addColumn<bool>("allComplete");
    QTest::addColumn<bool>("clockValid");
    QTest::addColumn<QString>("expected");
    QTest::newRow("fresh ready") << "ready" << 0 << false << false << "start stop";
    QTest::newRow("ready with events") << "ready" << 3 << false << false << "stop";
    QTest::newRow("rehearsal, clock") << "rehearsal" << 1 << false << true << "pause stop mark";
    QTest::newRow("rehearsal, no clock") << "rehearsal" << 1 << false << false << "pause stop";
    QTest::newRow("rehearsal, all marked") << "rehearsal" << 8 << true << true << "pause complete stop";
    QTest::newRow("paused, clock") << "paused" << 1 << false << true << "resume stop";
    QTest::newRow("paused, no clock") << "paused" << 1 << false << false << "stop";
    QTest::newRow("completed") << "completed" << 8 << true << false << "";
    QTest::newRow("aborted") << "aborted" << 2 << false << false << "";
    QTest::newRow("recovery required") << "recovery_required" << 2 << false << true << "stop";
}

void tst_GuidedRehearsalWidget::buttonsFollowStateAndClock()
{
    QFETCH(QString, examState);
    QFETCH(int, events);
    QFETCH(bool, allComplete);
    QFETCH(bool, clockValid);
    QFETCH(QString, expected);
    const QJsonObject state{{"event_count", events}, {"all_events_complete", allComplete},
                            {"next_marker", "answer_onset"}};
    const KestrilonNext::RehearsalButtons b = KestrilonNext::rehearsalButtons(examState, state, clockValid);
    QStringList on;
    if (b.start) on << "start";
    if (b.pause) on << "pause";
    if (b.resume) on << "resume";
    if (b.complete) on << "complete";
    if (b.stop) on << "stop";
    if (!b.mark.isEmpty()) {
        QCOMPARE(b.mark, QStringLiteral("answer_onset"));
        on << "mark";
    }
    QCOMPARE(on.join(QLatin1Char(' ')), expected);
    // An unreadable state offers Stop alone.
    const KestrilonNext::RehearsalButtons unread = KestrilonNext::rehearsalButtons(examState, QJsonObject(), clockValid);
    QVERIFY(!unread.start && !unread.pause && !unread.resume && !unread.complete && unread.mark.isEmpty());
    QCOMPARE(unread.stop, b.stop);
    QCOMPARE(KestrilonNext::rehearsalElapsedText(5549),
             QStringLiteral("Local elapsed: 5.5 s (includes pauses; not mapped to device time)"));
}

void tst_GuidedRehearsalWidget::withoutExamOrSnapshot()
{
    BenchGuidedRehearsalWidget bench(false);
    GuidedRehearsalWidget page(bench.store.get());
    QCOMPARE(page.objectName(), QStringLiteral("guidedRehearsalWorkspace"));
    QCOMPARE(runStatus(page), QStringLiteral("Select an exam. Complete reviews/preparation, then explicitly lock its "
                                             "rehearsal snapshot."));
    QCOMPARE(enabledButtons(page), QStringList());
    page.setExam(bench.scene.examId);
    QCOMPARE(runStatus(page), QStringLiteral("Guided run Unverified / not ready — Lock a reviewed rehearsal snapshot "
                                             "first\nUse Preparation & Rehearsal to lock a reviewed snapshot first. "
                                             "Stop remains available."));
    QCOMPARE(enabledButtons(page), QStringList{"guidedStop"});
    // An exam that cannot be read offers nothing, Stop included.
    page.setExam(QStringLiteral("no-such-exam"));
    QCOMPARE(runStatus(page), QStringLiteral("Guided run Unverified / not ready — Record not found"));
    QCOMPARE(enabledButtons(page), QStringList());
    QCOMPARE(childGuidedRehearsalWidget<QTreeWidget>(page, "guidedEventLedger")->topLevelItemCount(), 0);
}

void tst_GuidedRehearsalWidget::fullRunWithPause()
{
    BenchGuidedRehearsalWidget bench;
    GuidedRehearsalWidget page(bench.store.get());
    page.setExam(bench.scene.examId);
    QCOMPARE(enabledButtons(page), (QStringList{"guidedStart", "guidedStop"}));
    QSignalSpy changed(&page, &GuidedRehearsalWidget::runChanged);
    action(page, "guidedStart")->click();
    QCOMPARE(error(page), QString());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(enabledButtons(page), (QStringList{"guidedPause", "guidedStop", "guidedMark_question_onset"}));
    QCOMPARE(childGuidedRehearsalWidget<QPlainTextEdit>(page, "guidedQuestionPrompt")->toPlainText(),
             QStringLiteral("Exact Frozen Wording:\nDid you take van 1?\n\nNext operator mark: question_onset"));

    // Question 1: four marks 1,500 ms apart, with a 4,000 ms pause after the second.
    markNext(page, 1500);
    markNext(page, 1500);
    action(page, "guidedPause")->click();
    QCOMPARE(enabledButtons(page), (QStringList{"guidedResume", "guidedStop"}));
    stepMs(4000);
    action(page, "guidedResume")->click();
    QCOMPARE(error(page), QString());
    markNext(page, 1500);
    QTest::qWait(250);
    QCOMPARE(childGuidedRehearsalWidget<QLabel>(page, "guidedElapsed")->text(),
             QStringLiteral("Local elapsed: 8.5 s (includes pauses; not mapped to device time)"));
    markNext(page, 1500);
    for (int i = 0; i < 4; ++i)
        markNext(page, 1500);
    QCOMPARE(error(page), QString());
    QCOMPARE(enabledButtons(page), (QStringList{"guidedPause", "guidedComplete", "guidedStop"}));
    QCOMPARE(childGuidedRehearsalWidget<QPlainTextEdit>(page, "guidedQuestionPrompt")->toPlainText(),
             QStringLiteral("All frozen questions have four saved marks. Inspect the ledger, then explicitly complete the "
                            "rehearsal. This is not a professional test result."));
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT sequence, event_type, elapsed_ms FROM events ORDER BY sequence")),
             QStringLiteral("1|question_onset|1500\n2|question_offset|3000\n3|answer_onset|8500\n4|answer_offset|10000\n"
                            "5|question_onset|11500\n6|question_offset|13000\n7|answer_onset|14500\n"
                            "8|answer_offset|16000"));
    auto *ledger = childGuidedRehearsalWidget<QTreeWidget>(page, "guidedEventLedger");
    QCOMPARE(ledger->topLevelItemCount(), 2);
    QCOMPARE(ledger->topLevelItem(0)->text(4), QStringLiteral("8500"));
    QCOMPARE(ledger->topLevelItem(1)->text(6), QStringLiteral("yes"));
    action(page, "guidedComplete")->click();
    QCOMPARE(error(page), QString());
    QCOMPARE(stateOf(*bench.store, bench.scene.examId), QStringLiteral("completed"));
    QCOMPARE(enabledButtons(page), QStringList());
    QCOMPARE(changed.size(), 1 + 8 + 2 + 1);
}

void tst_GuidedRehearsalWidget::refusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("mark after switching away and back") << "switched" << "guidedMark_question_offset" << clockLost;
    QTest::newRow("resume after switching away and back") << "switched paused" << "guidedResume" << noResume;
    QTest::newRow("start on an exam with events") << "events" << "guidedStart" << startRefusal;
    QTest::newRow("stale complete") << "stale" << "guidedComplete" << "Stale state revision";
}

void tst_GuidedRehearsalWidget::refusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, button);
    QFETCH(QString, message);
    BenchGuidedRehearsalWidget bench;
    GuidedRehearsalWidget page(bench.store.get());
    page.setExam(bench.scene.examId);
    action(page, "guidedStart")->click();
    markNext(page, 1500);
    if (situation.startsWith(QLatin1String("switched"))) {
        if (situation.endsWith(QLatin1String("paused")))
            action(page, "guidedPause")->click();
        const QString other = bench.store->createExam(bench.scene.caseId, bench.scene.personId, QJsonObject{{"title", "E"}});
        page.setExam(other);
        page.setExam(bench.scene.examId);
        QVERIFY2(runStatus(page).endsWith(
                     QStringLiteral("\nCLOCK Unverified: no timestamp continuation allowed; stop this rehearsal.")),
                 qPrintable(runStatus(page)));
        QCOMPARE(enabledButtons(page), (situation.endsWith(QLatin1String("paused")) ? QStringList{"guidedStop"}
                                                                                    : QStringList{"guidedPause", "guidedStop"}));
    } else if (situation == QLatin1String("events")) {
        action(page, "guidedPause")->click();
        // Behind the page's back the exam is made ready again with its event kept.
        forceState(*bench.store, bench.scene.examId, QStringLiteral("ready"));
        page.refresh();
        QCOMPARE(enabledButtons(page), QStringList{"guidedStop"});
    } else if (situation == QLatin1String("stale")) {
        for (int i = 0; i < 7; ++i)
            markNext(page, 1500);
        // Another change after the page's last refresh.
        bench.store->transitionExam(bench.scene.examId, QStringLiteral("paused"), revisionOf(*bench.store, bench.scene.examId));
        bench.store->transitionExam(bench.scene.examId, QStringLiteral("rehearsal"), revisionOf(*bench.store, bench.scene.examId));
    }
    const qlonglong events = bench.rows("events");
    const QString state = stateOf(*bench.store, bench.scene.examId);
    QSignalSpy changed(&page, &GuidedRehearsalWidget::runChanged);
    // The page keeps these buttons disabled; a careless caller presses them anyway.
    childGuidedRehearsalWidget<QPushButton>(page, qPrintable(button))->setEnabled(true);
    childGuidedRehearsalWidget<QPushButton>(page, qPrintable(button))->click();
    QCOMPARE(error(page), QStringLiteral("Not Executed / Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("events"), events);
    QCOMPARE(stateOf(*bench.store, bench.scene.examId), state);
    // Stop is always the way out.
    action(page, "guidedStop")->click();
    QCOMPARE(stateOf(*bench.store, bench.scene.examId), QStringLiteral("aborted"));
    QCOMPARE(enabledButtons(page), QStringList());
}

void tst_GuidedRehearsalWidget::ledgerSelectionLeavesThePrompt()
{
    BenchGuidedRehearsalWidget bench;
    GuidedRehearsalWidget page(bench.store.get());
    page.setExam(bench.scene.examId);
    action(page, "guidedStart")->click();
    const QString prompt = childGuidedRehearsalWidget<QPlainTextEdit>(page, "guidedQuestionPrompt")->toPlainText();
    auto *ledger = childGuidedRehearsalWidget<QTreeWidget>(page, "guidedEventLedger");
    QCOMPARE(ledger->topLevelItem(1)->text(2), QStringLiteral("Not recorded"));
    ledger->setCurrentItem(ledger->topLevelItem(1));
    QCOMPARE(childGuidedRehearsalWidget<QLabel>(page, "guidedLedgerWording")->text(),
             QStringLiteral("Selected ledger wording (Not the next prompt): Did you take van 2?"));
    QCOMPARE(childGuidedRehearsalWidget<QPlainTextEdit>(page, "guidedQuestionPrompt")->toPlainText(), prompt);
}

void tst_GuidedRehearsalWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_GuidedRehearsalWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchGuidedRehearsalWidget bench;
    GuidedRehearsalWidget page(bench.store.get());
    page.setExam(bench.scene.examId);
    action(page, "guidedStart")->click();
    for (int i = 0; i < 5; ++i)
        markNext(page, 1500);
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    QCOMPARE(childGuidedRehearsalWidget<QTreeWidget>(page, "guidedEventLedger")->layoutDirection(), Qt::LeftToRight);
    if (language == QLatin1String("en")) {
        for (QPushButton *found : page.findChildren<QPushButton *>())
            QVERIFY2(translator.has(found->text().replace(QStringLiteral("&&"), QStringLiteral("&"))),
                     qPrintable(found->text()));
        for (const QString &code : KestrilonNext::guidedMarkerCodes() + QStringList{"rehearsal", "paused", "ready"})
            QVERIFY2(translator.has(code), qPrintable(code));
    }
    grabIfAskedGuidedRehearsalWidget(page, QStringLiteral("guided-rehearsal-%1.png").arg(language));
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

void tst_GuidedRehearsalWidget::noticeIsTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("Hebrew") << 1 << "he";
    QTest::newRow("Arabic") << 2 << "ar";
    QTest::newRow("Russian") << 3 << "ru";
    QTest::newRow("French") << 4 << "fr";
    QTest::newRow("Spanish") << 5 << "es";
}

// The state's notice closes the status line in the interface language, as every other part of it.
void tst_GuidedRehearsalWidget::noticeIsTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchGuidedRehearsalWidget bench;
    GuidedRehearsalWidget page(bench.store.get());
    page.setExam(bench.scene.examId);
    const QString notice = bench.store->guidedRehearsalState(bench.scene.examId).value(QStringLiteral("notice")).toString();
    QVERIFY(!notice.isEmpty());
    const QString shown = translator.value(notice);
    QVERIFY2(!shown.isEmpty() && shown != notice, qPrintable(notice));
    QVERIFY2(runStatus(page).endsWith(QLatin1Char('\n') + shown), qPrintable(runStatus(page)));
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

void tst_GuidedRehearsalWidget::storeRefusalsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    const QStringList languages = {"he", "ar", "ru", "fr", "es"};
    for (int column = 1; column <= languages.size(); ++column) {
        const QByteArray language = languages.at(column - 1).toUtf8();
        QTest::addRow("%s early complete", language.constData())
            << column << languages.at(column - 1) << "early complete"
            << "Cannot complete: one or more frozen questions have missing events";
        QTest::addRow("%s mark behind the page", language.constData())
            << column << languages.at(column - 1) << "mark behind the page"
            << "Stale/duplicate mark request; inspect the saved event ledger";
        QTest::addRow("%s mark while paused", language.constData())
            << column << languages.at(column - 1) << "mark while paused"
            << "Only an active rehearsal accepts guided marks";
    }
}

// A refusal of the store reaches the operator in the interface language, as the page's own do.
void tst_GuidedRehearsalWidget::storeRefusalsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    QFETCH(QString, situation);
    QFETCH(QString, message);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchGuidedRehearsalWidget bench;
    GuidedRehearsalWidget page(bench.store.get());
    page.setExam(bench.scene.examId);
    action(page, "guidedStart")->click();
    markNext(page, 1500);
    QPushButton *pressed = nullptr;
    if (situation == QLatin1String("early complete")) {
        pressed = action(page, "guidedComplete");
    } else if (situation == QLatin1String("mark behind the page")) {
        // Another window records the next mark; this page still offers it.
        const QJsonObject state = bench.store->guidedRehearsalState(bench.scene.examId);
        bench.store->recordGuidedMark(bench.scene.examId,
                                      state.value(QStringLiteral("current_question")).toObject().value(QStringLiteral("id")).toString(),
                                      state.value(QStringLiteral("next_marker")).toString(), 2000,
                                      state.value(QStringLiteral("event_count")).toInt());
        pressed = mark(page, QStringLiteral("question_offset"));
    } else {
        action(page, "guidedPause")->click();
        pressed = mark(page, QStringLiteral("question_offset"));
    }
    const qlonglong events = bench.rows("events");
    pressed->setEnabled(true);
    pressed->click();
    const QString shown = translator.value(message);
    QVERIFY2(!shown.isEmpty() && shown != message, qPrintable(message));
    QCOMPARE(error(page), translator.value(QStringLiteral("Not Executed / Not Saved — %1")).replace(QStringLiteral("%1"), shown));
    QCOMPARE(bench.rows("events"), events);
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_GuidedRehearsalWidget)
#include "tst_GuidedRehearsalWidget.moc"
