// The examiner guide strip over a real edition database: what it shows, how it opens the next
// action after reading the guide again, and how it survives callers that change the exam, fail
// or destroy it while a read or a callback runs.
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "next/intake/GuidedPreparation.h"
#include "next/review/StatusText.h"
#include "next/review/ui/ExaminerGuideWidget.h"
#include "next/store/NativeOwnerRead.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

#include <functional>
#include <stdexcept>

using namespace StoreTest;
using KestrilonNext::ExaminerGuideWidget;
using KestrilonNext::examinerGuideInstructionText;

namespace {

// The tests compare these constants with the whole label text, so a reworded label in the widget
// has to be changed here too, down to the dash and the final stop.
const QString emptyInstruction =
    QStringLiteral("Examiner Guide — select an examination to see the next saved-evidence action.");
const QString emptyStatus =
    QStringLiteral("Read-only navigation. No preparation, recording or approval happens automatically.");
const QString unverifiedInstruction = QStringLiteral("Examiner Guide — evidence UNVERIFIED.");
const QString unverifiedStatus = QStringLiteral(
    "Saved evidence or current access could not be verified. Inspect the workflow; no readiness is inferred.");
// Expected when the guide read on a press of the open button differs from the one on show,
// including when nothing was on show because the previous read had failed.
const QString changedStatus = QStringLiteral(
    "Saved evidence changed. Read the refreshed instruction, then select Open next action again. Nothing was changed "
    "or opened.");
const QString refusedStatus = QStringLiteral(
    "The exact destination is locked, unavailable or has pending editor work. Save or explicitly clear pending work "
    "and stop active work where appropriate. This guide never unlocks a page or discards text.");
// This pair belongs to a failed press of the open button, whether its read or its callback threw.
// The unverified pair above belongs to a failed read in setExam, so a test can tell which path the
// panel took.
const QString failedInstruction = QStringLiteral("Examiner Guide — evidence UNVERIFIED. No action was taken.");
const QString failedStatus =
    QStringLiteral("Refresh the guide after inspecting saved evidence and current access. No readiness is inferred.");
// Status under a guide that was read successfully. It also stays after a successful opening, since
// the panel reports only refusals, changes and failures there.
const QString notice = QStringLiteral(
    "Guidance uses saved evidence only. Opening a page never confirms preparation, starts recording, approves a "
    "question or releases a professional report.");

// An edition database whose Store runs a one-shot hook inside its access check, where a real
// host may run a nested event loop (a sign-in prompt) or tear the workspace down.
struct Bench
{
    // The order of these members matters, because they are initialised from top to bottom: the
    // path needs the folder, and the store's access check writes guardCalls and hook, so both must
    // exist before openStore runs. On destruction the store goes before the folder that holds its
    // file.
    Folders folders;
    QString path = folders.path(QStringLiteral("case.ksnext"));
    // A guarded store call uses up an armed hook, whoever makes it. Tests therefore do their own
    // store work first and arm the hook right before the panel call they want to disturb.
    std::function<void()> hook;
    int guardCalls = 0;
    std::unique_ptr<Store> store = openStore(path, [this] {
        ++guardCalls;
        // The hook is moved out and cleared before it runs, because it may call the panel, which
        // reads the store and enters this check again. If it were still armed, that inner read
        // would run it again without end. Clearing it first also keeps it one-shot when it throws.
        const std::function<void()> once = std::move(hook);
        hook = nullptr;
        if (once)
            once();
    });
    Scene scene = makeScene(*store);
    QStringList questions;

    Bench() { addQuestions(3); }
    // Adds numbered questions ("van 1" to "van 3" for a count of 3) and then takes the ids from
    // the store, so that questions follows what is saved rather than what the loop did.
    void addQuestions(int count)
    {
        for (int i = 0; i < count; ++i)
            store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1)));
        questions = AnalysisTest::questionIds(*store, scene.examId);
    }
    // Reads the guide straight from the store, past the panel, to give the tests an expected value
    // that does not depend on the widget's own state.
    QJsonObject guide(const QString &examId, const QString &analysisId = QString())
    {
        return KestrilonNext::NativeOwnerRead::readExaminerGuide(*store, examId, analysisId);
    }
    // Creates a second exam for the same case and person. It has a question of its own, so its
    // guide can be read and told apart by exam_id. Call it before arming the hook, since its store
    // calls could use the hook up.
    QString otherExam()
    {
        const QString id = store->createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second exam"}});
        store->addManualQuestion(id, manualQuestion(QStringLiteral("Did you open the safe?")));
        return id;
    }
};

// The calls the panel made of its two callbacks.
struct Calls
{
    // Page numbers in the order the panel asked for them. Comparing the whole list also catches a
    // page that is opened twice.
    QList<int> tabs;
    QStringList targets;
};

// The child widgets are found by object name, so those names are part of what the panel promises.
// After a rename in the widget findChild returns null, and these helpers must follow.
QLabel *instructionLabel(ExaminerGuideWidget &panel)
{
    return panel.findChild<QLabel *>(QStringLiteral("examinerGuideInstruction"));
}
QLabel *statusLabel(ExaminerGuideWidget &panel)
{
    return panel.findChild<QLabel *>(QStringLiteral("examinerGuideStatus"));
}
QPushButton *openButton(ExaminerGuideWidget &panel)
{
    return panel.findChild<QPushButton *>(QStringLiteral("openExaminerGuideAction"));
}
QPushButton *refreshButton(ExaminerGuideWidget &panel)
{
    return panel.findChild<QPushButton *>(QStringLiteral("refreshExaminerGuide"));
}

// Builds the English label from a projection: the fixed prefix plus the stored instruction,
// unchanged. It suits only tests that run without a translator.
QString shownInstruction(const QJsonObject &projection)
{
    return QStringLiteral("Examiner Guide — ") + projection.value("instruction").toString();
}

// Saves a picture of the panel as a PNG, and does nothing when the folder variable is unset. The
// height is taken from the size hint at the time of the call, so it follows the text then on show.
void shot(QWidget &panel, const QString &name)
{
    const QString folder = qEnvironmentVariable("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    panel.resize(1100, panel.sizeHint().height());
    panel.show();
    // QVERIFY returns from this helper only. The failure is recorded, but the calling test carries
    // on with its next step.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTest::qWait(50);
    panel.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    panel.hide();
}

// Turns the outcome of a call into text, so that a data row can hold either the expected message
// or the marker for success. It catches std::exception and its subclasses; a thrown value of
// another type passes through.
QString messageOfAny(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}

// Each test builds its own Bench and panel, so evidence does not carry over between tests or data
// rows. What they do share is the application object, with its locale property and its installed
// translators.
class tst_ExaminerGuideWidget : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Runs after each test function and each data row, also after a failure. Setting an
        // invalid QVariant removes the dynamic property, so a Hebrew test cannot turn the next
        // panel right to left.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    void newPanelIsEmpty()
    {
        Bench bench;
        // Building the bench has already passed the access check several times, so the test
        // compares with the count at this point and not with zero.
        int reads = bench.guardCalls;
        ExaminerGuideWidget panel(bench.store.get(), [](int) { return true; });
        QCOMPARE(panel.objectName(), QStringLiteral("examinerGuide"));
        QVERIFY(panel.styleSheet().contains("#examinerGuide{background:#edf4fa;border:1px solid #b5cadd;border-radius:4px}"));
        QCOMPARE(panel.layoutDirection(), Qt::LeftToRight);
        QCOMPARE(instructionLabel(panel)->text(), emptyInstruction);
        QCOMPARE(statusLabel(panel)->text(), emptyStatus);
        // With plain text format, markup characters in an instruction appear as typed instead of
        // being rendered.
        QCOMPARE(instructionLabel(panel)->textFormat(), Qt::PlainText);
        QCOMPARE(statusLabel(panel)->textFormat(), Qt::PlainText);
        QVERIFY(instructionLabel(panel)->wordWrap() && statusLabel(panel)->wordWrap());
        QCOMPARE(refreshButton(panel)->text(), QStringLiteral("Refresh guide"));
        QCOMPARE(openButton(panel)->text(), QStringLiteral("Open next action"));
        QVERIFY(!openButton(panel)->isEnabled());
        QVERIFY(panel.shownProjection().isEmpty());
        // No exam: nothing was read.
        QCOMPARE(bench.guardCalls, reads);
    }

    void showsTheFreshGuide()
    {
        Bench bench;
        ExaminerGuideWidget panel(bench.store.get(), [](int) { return true; });
        panel.setExam(bench.scene.examId, QString());
        const QJsonObject expected = bench.guide(bench.scene.examId);
        // No question has been reviewed yet, so reviewing a question is the next action. Several
        // other tests rely on this starting state.
        QCOMPARE(expected.value("action_code").toString(), QStringLiteral("review_exact_question"));
        QCOMPARE(panel.shownProjection(), expected);
        QCOMPARE(instructionLabel(panel)->text(), shownInstruction(expected));
        QCOMPARE(statusLabel(panel)->text(), notice);
        QVERIFY(openButton(panel)->isEnabled());

    }

    // The open-tab callback after an unchanged fresh read, and every way it can answer.
    void openNextAction_data()
    {
        // The answer column is a keyword that selects what the callback does. A refusal keeps the
        // guide and the enabled button, so the user can try again, while an exception clears both.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("keepsProjection");
        QTest::newRow("opened") << "true" << notice << true;
        QTest::newRow("refused") << "false" << refusedStatus << true;
        QTest::newRow("no callback") << "none" << refusedStatus << true;
        QTest::newRow("throws edition error") << "Error" << failedStatus << false;
        QTest::newRow("throws runtime error") << "runtime_error" << failedStatus << false;
        QTest::newRow("throws bad_alloc") << "bad_alloc" << failedStatus << false;
        QTest::newRow("throws a non-standard value") << "int" << failedStatus << false;
    }
    void openNextAction()
    {
        QFETCH(QString, answer);
        QFETCH(QString, status);
        QFETCH(bool, keepsProjection);
        Bench bench;
        Calls calls;
        // For "none" this stays default constructed, so the panel has nothing to call and must
        // report that as a refusal.
        ExaminerGuideWidget::OpenTab openTab;
        if (answer != QLatin1String("none")) {
            openTab = [&](int tab) -> bool {
                // The page is recorded before the outcome is chosen, so the rows that throw also
                // prove that the callback was reached.
                calls.tabs.append(tab);
                if (answer == QLatin1String("Error"))
                    throw KestrilonNext::Error(QStringLiteral("Workspace busy"));
                if (answer == QLatin1String("runtime_error"))
                    throw std::runtime_error("page missing");
                if (answer == QLatin1String("bad_alloc"))
                    throw std::bad_alloc();
                // An int is not a std::exception, so the panel passes this row only if it also
                // handles exceptions of unknown type.
                if (answer == QLatin1String("int"))
                    throw 7;
                return answer == QLatin1String("true");
            };
        }
        ExaminerGuideWidget panel(bench.store.get(), openTab, nullptr,
                                  [&](const QString &name) { calls.targets.append(name); return true; });
        panel.setExam(bench.scene.examId, QString());
        const QJsonObject shown = panel.shownProjection();
        openButton(panel)->click();
        // The guide of this scene names page 6. The list must hold exactly one entry, so a refused
        // or failed opening is not retried.
        QCOMPARE(calls.tabs, answer == QLatin1String("none") ? QList<int>() : QList<int>{6});
        // A guide with a page number goes to the page callback alone. Even when that callback
        // refuses, the panel must not fall back to the named destination.
        QVERIFY(calls.targets.isEmpty());
        QCOMPARE(statusLabel(panel)->text(), status);
        if (keepsProjection) {
            QCOMPARE(panel.shownProjection(), shown);
            QCOMPARE(instructionLabel(panel)->text(), shownInstruction(shown));
            QVERIFY(openButton(panel)->isEnabled());
        } else {
            QVERIFY(panel.shownProjection().isEmpty());
            QCOMPARE(instructionLabel(panel)->text(), failedInstruction);
            QVERIFY(!openButton(panel)->isEnabled());
        }
    }

    // Evidence saved after the guide was shown: the new guide is shown and nothing is opened.
    void changedEvidenceOpensNothing()
    {
        Bench bench;
        Calls calls;
        ExaminerGuideWidget panel(bench.store.get(), [&](int tab) { calls.tabs.append(tab); return true; });
        panel.setExam(bench.scene.examId, QString());
        QCOMPARE(panel.shownProjection().value("question_position").toInt(), 1);
        // The reviews are saved directly in the store without telling the panel, which goes on
        // showing question 1. Only the read started by the next press can find that question 2 is
        // now due.
        PlanTest::reviewBoth(*bench.store, bench.questions.first());
        openButton(panel)->click();
        QVERIFY(calls.tabs.isEmpty());
        QCOMPARE(panel.shownProjection().value("question_position").toInt(), 2);
        QCOMPARE(instructionLabel(panel)->text(), shownInstruction(bench.guide(bench.scene.examId)));
        QCOMPARE(statusLabel(panel)->text(), changedStatus);
        // The second press opens it.
        openButton(panel)->click();
        QCOMPARE(calls.tabs, QList<int>{6});
        // The second press read the same guide that was on show, so the page was opened and the
        // changed status gave way to the usual notice.
        QCOMPARE(statusLabel(panel)->text(), notice);
    }

    // A projection handed over with a saved analysis must be of the same exam and analysis.
    void setProjection_data()
    {
        // The change column names an edit to a valid projection, and message is the exact refusal
        // text or the success marker. The enabled column is used only for accepted rows; after a
        // refusal the button must still be enabled from the earlier guide.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("same exam, no analysis key, any selection") << "any selection" << "<no error>" << true;
        QTest::newRow("another exam") << "exam" << "Guide projection identity differs" << false;
        // The number 5 is not a string, so it cannot equal the exam id and is refused like a wrong
        // id.
        QTest::newRow("exam id as a number") << "exam number" << "Guide projection identity differs" << false;
        QTest::newRow("another contract") << "contract" << "Guide projection identity differs" << false;
        QTest::newRow("no contract") << "-contract" << "Guide projection identity differs" << false;
        QTest::newRow("another analysis") << "analysis" << "Guide projection analysis differs" << false;
        // An empty selection is not a wildcard. Once the projection carries an analysis key, its
        // value must equal the selection, and "a1" does not equal an empty string.
        QTest::newRow("analysis key on empty selection") << "analysis, none selected"
                                                         << "Guide projection analysis differs" << false;
        QTest::newRow("same analysis") << "same analysis" << "<no error>" << true;
        // The last four rows vary the destination, and all of them are accepted as projections.
        // The button needs a page number that is not negative or, failing that, a destination name
        // that is not empty. The JSON string "6" does not count as page 6.
        QTest::newRow("no page, no destination") << "tab -1" << "<no error>" << false;
        QTest::newRow("no page, named destination") << "office" << "<no error>" << true;
        QTest::newRow("no page, empty destination") << "office empty" << "<no error>" << false;
        QTest::newRow("page as text") << "tab text" << "<no error>" << false;
    }
    void setProjection()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QFETCH(bool, enabled);
        Bench bench;
        ExaminerGuideWidget panel(bench.store.get(), [](int) { return true; });
        // Puts a valid guide on show first, so that the refused rows have an earlier state that
        // must survive.
        panel.setExam(bench.scene.examId, QString());
        const QJsonObject before = panel.shownProjection();
        const QString beforeText = instructionLabel(panel)->text();

        QJsonObject projection = bench.guide(bench.scene.examId);
        QString examId = bench.scene.examId;
        QString analysisId;
        // The unedited projection has no analysis key, so there is nothing to compare the
        // selection with. The id belongs to no saved analysis, which shows that setProjection does
        // not look it up.
        if (change == "any selection")
            analysisId = QStringLiteral("0123456789abcdef0123456789abcdef");
        else if (change == "exam")
            examId = bench.otherExam();
        else if (change == "exam number")
            projection.insert("exam_id", 5);
        else if (change == "contract")
            projection.insert("contract", "examiner-guide-2");
        else if (change == "-contract")
            projection.remove("contract");
        else if (change == "analysis") {
            projection.insert("selected_analysis_id", "a1");
            analysisId = QStringLiteral("a2");
        } else if (change == "analysis, none selected")
            projection.insert("selected_analysis_id", "a1");
        else if (change == "same analysis") {
            projection.insert("selected_analysis_id", "a1");
            analysisId = QStringLiteral("a1");
        } else if (change == "tab -1")
            projection.insert("target_tab", -1);
        else if (change == "office") {
            projection.insert("target_tab", -1);
            projection.insert("target_name", "office_opinion");
        } else if (change == "office empty") {
            projection.insert("target_tab", -1);
            projection.insert("target_name", "");
        } else if (change == "tab text")
            projection.insert("target_tab", "6");

        QCOMPARE(messageOfAny([&] { panel.setProjection(examId, analysisId, projection); }), message);
        if (message == QLatin1String("<no error>")) {
            // An accepted projection is kept exactly as handed over, even when it names no usable
            // destination and the button is disabled.
            QCOMPARE(panel.shownProjection(), projection);
            QCOMPARE(panel.examId(), examId);
            QCOMPARE(panel.selectedAnalysisId(), analysisId);
            QCOMPARE(openButton(panel)->isEnabled(), enabled);
        } else {
            // A refusal must change nothing: projection, exam, analysis, text and button all stay
            // as setExam left them. The panel therefore has to check the projection before it
            // stores any part of it.
            QCOMPARE(panel.shownProjection(), before);
            QCOMPARE(panel.examId(), bench.scene.examId);
            QCOMPARE(panel.selectedAnalysisId(), QString());
            QCOMPARE(instructionLabel(panel)->text(), beforeText);
            QVERIFY(openButton(panel)->isEnabled());
        }
    }

    // A projection set by the caller and then read again differently counts as changed evidence.
    void namedDestinationIsReadAgainBeforeOpening()
    {
        Bench bench;
        Calls calls;
        ExaminerGuideWidget panel(bench.store.get(), [&](int tab) { calls.tabs.append(tab); return true; }, nullptr,
                                  [&](const QString &name) { calls.targets.append(name); return true; });
        QJsonObject projection = bench.guide(bench.scene.examId);
        // The edited projection passes the identity check, because the exam and contract are
        // untouched, but it no longer equals what the store returns.
        projection.insert("target_tab", -1);
        projection.insert("target_name", "office_opinion");
        panel.setProjection(bench.scene.examId, QString(), projection);
        QVERIFY(openButton(panel)->isEnabled());
        // The press reads the store, gets page 6 instead of the named destination and treats that
        // as a change. Neither callback runs, and the store's version replaces the edited one.
        openButton(panel)->click();
        QVERIFY(calls.targets.isEmpty());
        QVERIFY(calls.tabs.isEmpty());
        QCOMPARE(statusLabel(panel)->text(), changedStatus);
        QCOMPARE(panel.shownProjection(), bench.guide(bench.scene.examId));
    }

    void failedReadShowsUnverified_data()
    {
        // Each cause makes the read in setExam fail in another place: the exam lookup, the access
        // check, the missing store or the analysis lookup.
        QTest::addColumn<QString>("cause");
        QTest::newRow("unknown exam") << "exam";
        QTest::newRow("access refused") << "guard";
        QTest::newRow("no store") << "store";
        QTest::newRow("foreign analysis") << "analysis";
    }
    void failedReadShowsUnverified()
    {
        QFETCH(QString, cause);
        Bench bench;
        ExaminerGuideWidget panel(cause == "store" ? nullptr : bench.store.get(), [](int) { return true; });
        panel.setExam(bench.scene.examId, QString());
        // Without a store the first read has already failed. In the other rows a good guide is on
        // show, so the failure that follows must also clear it.
        if (cause != "store")
            QVERIFY(openButton(panel)->isEnabled());
        QString examId = bench.scene.examId;
        QString analysisId;
        if (cause == "exam")
            examId = QStringLiteral("0123456789abcdef0123456789abcdef");
        else if (cause == "guard")
            bench.hook = [] { throw KestrilonNext::Error(QStringLiteral("Sign in again")); };
        else if (cause == "analysis")
            analysisId = QStringLiteral("0123456789abcdef0123456789abcdef");
        // The failure does not escape from setExam as an exception. The panel turns it into the
        // unverified texts.
        panel.setExam(examId, analysisId);
        QCOMPARE(instructionLabel(panel)->text(), unverifiedInstruction);
        QCOMPARE(statusLabel(panel)->text(), unverifiedStatus);
        QVERIFY(!openButton(panel)->isEnabled());
        QVERIFY(panel.shownProjection().isEmpty());
        // Opening after a failed read reads again: a read that now succeeds only shows the guide
        // (nothing was shown to compare with); one that fails again takes no action.
        openButton(panel)->setEnabled(true);
        // QAbstractButton::click() does nothing on a disabled button, so the button was enabled by
        // hand to reach the panel's own handling.
        openButton(panel)->click();
        // The hook that threw was used up by setExam, so this second read succeeds. The other
        // causes are lasting and fail again.
        if (cause == "guard") {
            QCOMPARE(instructionLabel(panel)->text(), shownInstruction(bench.guide(examId)));
            QCOMPARE(statusLabel(panel)->text(), changedStatus);
        } else {
            QCOMPARE(instructionLabel(panel)->text(), failedInstruction);
            QCOMPARE(statusLabel(panel)->text(), failedStatus);
            QVERIFY(!openButton(panel)->isEnabled());
        }
    }

    // The exam changes while a read runs: the late answer is discarded.
    void examChangedDuringRefresh()
    {
        Bench bench;
        const QString other = bench.otherExam();
        ExaminerGuideWidget panel(bench.store.get(), [](int) { return true; });
        // The hook fires inside the read for the first exam and switches the panel to the other
        // one. That inner call finishes first, then the outer read returns with the first exam's
        // guide, which must not overwrite the newer one.
        bench.hook = [&] { panel.setExam(other, QString()); };
        panel.setExam(bench.scene.examId, QString());
        QCOMPARE(panel.examId(), other);
        QCOMPARE(panel.shownProjection().value("exam_id").toString(), other);
        QCOMPARE(instructionLabel(panel)->text(), shownInstruction(bench.guide(other)));

        // The same when the analysis selection changes meanwhile (the other read fails: unverified).
        bench.hook = [&] { panel.setExam(other, QStringLiteral("0123456789abcdef0123456789abcdef")); };
        // Here both calls name the same exam and differ only in the analysis, so comparing exam
        // ids alone would let the late answer through. That answer is a valid guide and would
        // cover the unverified state set by the inner call.
        panel.setExam(other, QString());
        QCOMPARE(panel.selectedAnalysisId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(instructionLabel(panel)->text(), unverifiedInstruction);
        QVERIFY(panel.shownProjection().isEmpty());
    }

    void examChangedDuringOpen()
    {
        Bench bench;
        const QString other = bench.otherExam();
        Calls calls;
        ExaminerGuideWidget panel(bench.store.get(), [&](int tab) { calls.tabs.append(tab); return true; });
        panel.setExam(bench.scene.examId, QString());
        // Armed after setExam, so the hook fires in the read started by the press and not in the
        // one that first fills the panel.
        bench.hook = [&] { panel.setExam(other, QString()); };
        openButton(panel)->click();
        QVERIFY(calls.tabs.isEmpty());
        QCOMPARE(panel.shownProjection().value("exam_id").toString(), other);
        // The status is the one left by the inner setExam. The interrupted press adds neither the
        // changed nor the refused message, since it concerned an exam no longer on show.
        QCOMPARE(statusLabel(panel)->text(), notice);
    }

    // A callback that switches the exam and then fails leaves the new exam's guide in place.
    void callbackSwitchesExamThenFails()
    {
        Bench bench;
        const QString other = bench.otherExam();
        // The callback is passed to the constructor of the very panel it acts on, so it reaches
        // the panel through a pointer that is filled in afterwards, before the first press.
        ExaminerGuideWidget *panel = nullptr;
        ExaminerGuideWidget widget(bench.store.get(), [&](int) -> bool {
            panel->setExam(other, QString());
            throw std::runtime_error("page refused");
        });
        panel = &widget;
        widget.setExam(bench.scene.examId, QString());
        openButton(widget)->click();
        // A throwing callback normally clears the guide. Here the failure belongs to the exam that
        // was left, so the panel must notice the switch and not wipe the new guide.
        QCOMPARE(widget.shownProjection().value("exam_id").toString(), other);
        QCOMPARE(instructionLabel(widget)->text(), shownInstruction(bench.guide(other)));
        QVERIFY(openButton(widget)->isEnabled());
    }

    // The panel destroyed inside a read or a callback is never touched again.
    void destroyedMidway_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("refresh read") << "refresh";
        QTest::newRow("open read") << "open read";
        QTest::newRow("callback returning true") << "callback true";
        QTest::newRow("callback returning false") << "callback false";
        QTest::newRow("callback throwing") << "callback throw";
    }
    void destroyedMidway()
    {
        QFETCH(QString, where);
        Bench bench;
        // QPointer turns null when its object is deleted, so isNull() below proves that the panel
        // is really gone.
        QPointer<ExaminerGuideWidget> panel;
        int called = 0;
        // Each callback holds the only share of its state: were the callback released while it
        // runs, its read below would touch freed memory (the sanitizer build shows it).
        const auto destroy = [&] {
            ++called;
            // Deleting the panel also destroys the callbacks it stores, including the one that may
            // be running now. The panel therefore has to keep that callable alive until the call
            // returns.
            delete panel.data();
        };
        panel = new ExaminerGuideWidget(
            bench.store.get(),
            [&, token = std::make_shared<QString>(QStringLiteral("alive"))](int) -> bool {
                destroy();
                if (where == "callback throw")
                    throw std::runtime_error("gone");
                // The token is compared first on purpose. Because && stops at the first false
                // operand, the other order would leave the token unread in the "callback false"
                // row.
                return *token == QLatin1String("alive") && where == "callback true";
            },
            nullptr,
            [&, token = std::make_shared<QString>(QStringLiteral("alive"))](const QString &) {
                destroy();
                return *token == QLatin1String("alive");
            });
        if (where == "refresh") {
            // The panel disappears inside its own setExam, so the rest of that call must not touch
            // its members. Nothing is left to press afterwards, hence the early return.
            bench.hook = destroy;
            panel->setExam(bench.scene.examId, QString());
            QVERIFY(panel.isNull());
            QCOMPARE(called, 1);
            return;
        }
        panel->setExam(bench.scene.examId, QString());
        // The hook is set only after the first guide was read, so the panel is destroyed during
        // the read that the press starts.
        if (where == "open read")
            bench.hook = destroy;
        // The button is a child of the panel and is deleted during its own click. QAbstractButton
        // guards itself against this, so what is tested here is the panel's code after the read or
        // the callback.
        openButton(*panel)->click();
        QVERIFY(panel.isNull());
        QCOMPARE(called, 1);
    }

    void instructionText_data()
    {
        QTest::addColumn<QJsonObject>("projection");
        QTest::addColumn<QString>("hebrew");
        // Used here only as a lookup table for the Hebrew column and not installed. The expected
        // texts come from the same rows as the shown ones, so a better translation does not break
        // the test.
        RowsTranslator he(1);
        // The English text is the lookup key, so it must match the table row exactly, including
        // the placeholders.
        const QString reviewTemplate = he.value(QStringLiteral(
            "Review question %1 in the current saved set. Wording: %2; comprehension: %3. Perform and save each "
            "required review explicitly; identity questions are not comparison questions."));
        // For this action the sentence is composed from the separate fields, with position 4 and
        // the two state words translated one by one. The instruction "ignored" must not appear in
        // the result.
        QTest::newRow("question") << QJsonObject{{"action_code", "review_exact_question"},
                                                 {"instruction", "ignored"},
                                                 {"question_position", 4},
                                                 {"wording_state", "confirmed"},
                                                 {"comprehension_state", "pending"}}
                                  << fillPlaceholders(
                                         reviewTemplate, {"4", he.value("confirmed"), he.value("pending")});
        // Missing fields do not stop the text: an absent position is shown as 0 and an absent
        // comprehension state as an empty string.
        QTest::newRow("question without position")
            << QJsonObject{{"action_code", "review_exact_question"}, {"wording_state", "stale"}}
            << fillPlaceholders(reviewTemplate, {"0", he.value("stale"), ""});
        // The stored instruction is the step's guidance, a line break and then the saved state
        // sentence. Guidance and state are translated separately and put into the translated
        // template, because no single row could cover each combination.
        const QString guidance = KestrilonNext::preparationStepGuidance("scope");
        QTest::newRow("preparation step")
            << QJsonObject{{"action_code", "perform_preparation_step"},
                           {"preparation_state", "stale"},
                           {"instruction", guidance + "\nSaved state: stale. Record your actual action, evidence "
                                                      "reference, limitations and decision; this guide never "
                                                      "confirms it for you."}}
            << fillPlaceholders(
                   he.value("%1\nSaved state: %2. Record your actual action, evidence reference, limitations and "
                            "decision; this guide never confirms it for you."),
                   {he.value(guidance), he.value("stale")});
        // Without the line about the saved state there is nothing to split, so the whole
        // instruction is looked up as one row.
        QTest::newRow("preparation step without the separator")
            << QJsonObject{{"action_code", "perform_preparation_step"}, {"instruction", guidance}} << he.value(guidance);
        const QString rehearsal = QStringLiteral(
            "Rehearsal is %1. Review/import an exact recording and its independent human review; rehearsal completion "
            "is not recording completion.");
        // The stored sentence already contains the state, as in "Rehearsal is aborted." To
        // translate it, the function must recognise the template behind it and then translate the
        // word "aborted" by itself.
        QTest::newRow("workflow sentence with a state word")
            << QJsonObject{{"action_code", "workflow_next_action"}, {"instruction", QString(rehearsal).arg("aborted")}}
            << fillPlaceholders(he.value(rehearsal), {he.value("aborted")});
        QTest::newRow("unknown sentence stays") << QJsonObject{{"action_code", "x"}, {"instruction", "No such row"}}
                                                << QStringLiteral("No such row");
    }
    void instructionText()
    {
        QFETCH(QJsonObject, projection);
        QFETCH(QString, hebrew);
        RowsTranslator he(1);
        // If the comparison below fails, the function returns before the removal. The local
        // translator is then destroyed, and the QTranslator destructor takes it off the
        // application.
        QCoreApplication::installTranslator(&he);
        QCOMPARE(examinerGuideInstructionText(projection), hebrew);
        QCoreApplication::removeTranslator(&he);
    }

    // Every text the strip shows, in every state the tests reach, has a Hebrew row: no English
    // word is left in the Hebrew strip.
    void hebrewStripHasNoEnglishLeft()
    {
        RowsTranslator he(1);
        QCoreApplication::installTranslator(&he);
        // Both the translator and the locale must be in place before the panel is built, because
        // its layout direction and first texts are checked without any later refresh.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        Bench bench;
        // The callback refuses, so that the refused status is also among the texts checked for
        // English words.
        ExaminerGuideWidget panel(bench.store.get(), [](int) { return false; });
        QCOMPARE(panel.layoutDirection(), Qt::RightToLeft);
        QStringList seen;
        // The macros inside this lambda return from the lambda only, so after a failure the walk
        // goes on. The name passed in appears in the failure message and says which state was on
        // show.
        const auto check = [&](const QString &what) {
            for (QWidget *widget : {static_cast<QWidget *>(instructionLabel(panel)), static_cast<QWidget *>(statusLabel(panel))}) {
                const QString text = static_cast<QLabel *>(widget)->text();
                QVERIFY2(!text.contains(latin), qPrintable(what + ": " + text));
            }
            QVERIFY(!refreshButton(panel)->text().contains(latin));
            QVERIFY(!openButton(panel)->text().contains(latin));
            // The action codes are collected to prove at the end that the walk really moved from
            // state to state. Without them, the check could pass while looking at the same text
            // each time.
            seen << panel.shownProjection().value("action_code").toString();
        };
        check("empty");
        panel.setExam(bench.scene.examId, QString());
        check("question");
        openButton(panel)->click();
        check("refused");
        // From here each step saves the evidence the current guide asks for and then calls setExam
        // again, since the panel does not follow the store by itself. The steps build on each
        // other and cannot be reordered.
        PlanTest::approveAll(*bench.store, bench.scene.examId);
        panel.setExam(bench.scene.examId, QString());
        check("preparation");
        PlanTest::confirmPreparation(*bench.store, bench.scene.examId);
        panel.setExam(bench.scene.examId, QString());
        check("legacy declarations");
        bench.store->freezeExam(bench.scene.examId, QStringLiteral("Examiner A"));
        panel.setExam(bench.scene.examId, QString());
        check("ready");
        PlanTest::start(*bench.store, bench.scene.examId);
        panel.setExam(bench.scene.examId, QString());
        check("rehearsal");
        PlanTest::markAll(*bench.store, bench.scene.examId);
        // The revision is read after the marks are saved, so the completion is requested for the
        // current state of the exam.
        bench.store->completeGuidedRehearsal(bench.scene.examId, PlanTest::revision(*bench.store, bench.scene.examId));
        panel.setExam(bench.scene.examId, QString());
        check("completed");
        const QString file = bench.folders.path("recording.json");
        const QString analysisId = bench.store->saveAnalysis(
            bench.scene.examId, AnalysisTest::importedAnalysis(*bench.store, bench.scene.examId, file));
        // The saved analysis has to be selected by its id. Until then the guide asks for a
        // recording to be selected; with the id it asks for the review of that analysis.
        panel.setExam(bench.scene.examId, analysisId);
        check("analysis");
        bench.store->reviewAnalysis(analysisId, "accept_description", "Read", "Reviewer R");
        panel.setExam(bench.scene.examId, analysisId);
        check("report");
        panel.setExam(bench.scene.examId, QStringLiteral("0123456789abcdef0123456789abcdef"));
        check("unverified");
        // One entry for each check, eleven in all. The question code appears twice because a
        // refusal keeps the guide, and the workflow code twice because two states share it. The
        // first and last are empty, as no projection is on show there.
        QCOMPARE(seen, QStringList({"", "review_exact_question", "review_exact_question", "perform_preparation_step",
                                    "workflow_next_action", "workflow_next_action",
                                    "inspect_active_or_interrupted_rehearsal", "select_exact_recording",
                                    "review_selected_analysis", "review_development_report", ""}));
        QCoreApplication::removeTranslator(&he);
    }

    // Pictures of the strip for the eye (only with KESTRILON_SCREENSHOT_DIR set).
    void screenshots_data()
    {
        // The column selects the text column of the translation table, 0 for English and 1 for
        // Hebrew. The language sets the locale property and ends the file name, so the two rows do
        // not overwrite each other's pictures.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << 0 << "en";
        QTest::newRow("Hebrew") << 1 << "he";
    }
    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, language);
        // Skipping here, before a panel is built, keeps ordinary runs from opening windows.
        if (qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR"))
            QSKIP("KESTRILON_SCREENSHOT_DIR not set");
        RowsTranslator translator(column);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        Bench bench;
        ExaminerGuideWidget panel(bench.store.get(), [](int) { return true; });
        shot(panel, "guide-empty-" + language);
        panel.setExam(bench.scene.examId, QString());
        // Makes sure the picture shows a guide with a destination, since a failed read would
        // otherwise be saved under the wrong name.
        QVERIFY(openButton(panel)->isEnabled());
        shot(panel, "guide-destination-" + language);
        panel.setExam(bench.scene.examId, QStringLiteral("0123456789abcdef0123456789abcdef"));
        QVERIFY(!openButton(panel)->isEnabled());
        shot(panel, "guide-unverified-" + language);
        QCoreApplication::removeTranslator(&translator);
    }
};

// QTEST_MAIN creates the QApplication that the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ExaminerGuideWidget)
#include "tst_ExaminerGuideWidget.moc"
