/*
 * Checks the workspace's selection and lock rules as plain functions, with no window or database.
 * The rules cover how a record is labelled in a selector, which analysis the guide follows, and
 * which tab positions an exam state or a running import locks. Each function ending in _data fills
 * a table, and Qt Test then runs its namesake once per row, where QFETCH reads the columns by
 * name. Positions are tab indexes, and the hosting mode decides what they mean: 0 is the
 * development window, 1 the preparation window.
 */
#include "next/workspace/WorkspaceSelection.h"

#include <QTest>

using namespace KestrilonNext;

using PositionStates = QMap<int, bool>;
// The alias keeps the comma of QMap<int, bool> out of the macro call, where the preprocessor would
// take it as a second argument.
Q_DECLARE_METATYPE(PositionStates)

class tst_WorkspaceSelection : public QObject
{
    Q_OBJECT

private slots:
    void selectorText_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("labelKey");
        QTest::addColumn<QString>("expected");
        QTest::newRow("case titled Intake")
            << QJsonObject{{"title", "Intake"}, {"id", "6f1c2a3e-0b7d-4c55-9a10-3e2f4d5c6b7a"}} << "title"
            << "Intake  [6f1c2a3e]";
        // The stored trailing space stays and the two separator spaces follow it, which makes
        // three before the bracket. A trimmed label would fail here.
        QTest::newRow("label kept exactly as stored")
            << QJsonObject{{"name", "  Yael  Ben-Ami "}, {"id", "abcdef0123"}} << "name" << "  Yael  Ben-Ami   [abcdef01]";
        QTest::newRow("Hebrew label") << QJsonObject{{"name", u8"יעל"}, {"id", "0123456789"}} << "name"
                                      << QString::fromUtf8(u8"יעל  [01234567]");
        // Eight characters is an upper limit: a shorter id goes in whole, without padding.
        QTest::newRow("id shorter than eight") << QJsonObject{{"title", "T"}, {"id", "abc"}} << "title" << "T  [abc]";
        // A number under the label key counts as no label, so the result is not "5" but only the
        // separator and the shortened id.
        QTest::newRow("label not text") << QJsonObject{{"title", 5}, {"id", "12345678x"}} << "title" << "  [12345678]";
        QTest::newRow("label missing, id missing") << QJsonObject{} << "recording_id" << "  []";
        // The label key selects the label alone. The bracket still comes from "id", so rec-7 is
        // followed by 99999999 and the title is ignored.
        QTest::newRow("another key than the label")
            << QJsonObject{{"title", "Exam"}, {"recording_id", "rec-7"}, {"id", "99999999-1"}} << "recording_id"
            << "rec-7  [99999999]";
    }

    void selectorText()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, labelKey);
        QFETCH(QString, expected);
        QCOMPARE(recordSelectorText(record, labelKey), expected);
    }

    void guideSelection_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("contained");
        QTest::addColumn<QString>("explicitPick");
        QTest::addColumn<QString>("shownId");
        QTest::addColumn<QJsonObject>("shown");
        QTest::addColumn<QString>("expected");

        // All three records name the same engine, so only native_review_contract inside
        // source_recording can make the results differ.
        const QJsonObject imported{{"engine", "descriptive-signals-1"}, {"source_recording", QJsonObject{}}};
        const QJsonObject native{
            {"engine", "descriptive-signals-1"},
            {"source_recording", QJsonObject{{"native_review_contract", "native-reviewed-analysis-input-1"}}}};
        // Differs from the native record in the last character only, so a check for the mere
        // presence or the prefix of the contract would fail its row.
        const QJsonObject otherContract{
            {"engine", "descriptive-signals-1"},
            {"source_recording", QJsonObject{{"native_review_contract", "native-reviewed-analysis-input-2"}}}};

        QTest::newRow("imported analysis shown") << "a1" << "" << "" << "a1" << imported << "a1";
        QTest::newRow("contained selection still current") << "x9" << "x9" << "" << "" << QJsonObject{} << "x9";
        // The contained id x9 is not the current a1, so it is passed over and the shown analysis
        // decides.
        QTest::newRow("contained selection no longer current") << "a1" << "x9" << "" << "a1" << imported << "a1";
        // The contained id is the current one and settles the result first. The shown native
        // analysis, which nobody picked, would otherwise give an empty selection.
        QTest::newRow("contained wins over a native shown analysis") << "x9" << "x9" << "" << "a1" << native << "x9";
        QTest::newRow("native analysis not picked by hand") << "a1" << "" << "" << "a1" << native << "";
        QTest::newRow("native analysis picked by hand") << "a1" << "" << "a1" << "a1" << native << "a1";
        // A pick by hand counts only for the analysis that is shown: picking a2 does not admit a1.
        QTest::newRow("native analysis, another one picked by hand") << "a1" << "" << "a2" << "a1" << native << "";
        QTest::newRow("another review contract") << "a1" << "" << "" << "a1" << otherContract << "a1";
        QTest::newRow("nothing shown") << "" << "" << "" << "" << QJsonObject{} << "";
    }

    void guideSelection()
    {
        QFETCH(QString, current);
        QFETCH(QString, contained);
        QFETCH(QString, explicitPick);
        QFETCH(QString, shownId);
        QFETCH(QJsonObject, shown);
        QFETCH(QString, expected);
        // The braces fill the three ids by position. All are strings, so a swapped pair would
        // still compile.
        QCOMPARE(guideAnalysisSelection({current, contained, explicitPick}, shownId, shown), expected);
    }

    void navigationLock_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("analysisRunning");
        QTest::addColumn<bool>("locked");
        // None of these states locks by itself, while a running import locks with each of them,
        // even with the empty state.
        for (const char *state : {"draft", "ready", "completed", "aborted", "recovery_required", ""}) {
            QTest::addRow("%s", state) << state << false << false;
            QTest::addRow("%s, import running", state) << state << true << true;
        }
        QTest::newRow("rehearsal") << "rehearsal" << false << true;
        QTest::newRow("paused") << "paused" << false << true;
        QTest::newRow("paused, import running") << "paused" << true << true;
        QTest::newRow("state codes are exact") << "Paused" << false << false;
    }

    void navigationLock()
    {
        QFETCH(QString, state);
        QFETCH(bool, analysisRunning);
        QFETCH(bool, locked);
        QCOMPARE(examNavigationLocked(state, analysisRunning), locked);
    }

    void lockPositions_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("tabCount");
        QTest::addColumn<QList<int>>("expected");
        // Office, at 20, is absent although its page does get locked; tabStates and
        // tabsKeptSelectable cover that difference.
        QTest::newRow("development workspace")
            << 0 << 23 << QList<int>{0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 19};
        // 17 is the Office page there; 18 and 19 (worklist, playback) stay reachable.
        QTest::newRow("preparation mode") << 1 << 20 << QList<int>{0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17};
        // The tab count is an exclusive bound: with 11 tabs, position 10 is the last that exists
        // and 11 and above drop out.
        QTest::newRow("positions that do not exist are skipped") << 0 << 11 << QList<int>{0, 1, 2, 3, 5, 6, 10};
        QTest::newRow("a development window cut short") << 0 << 19 << QList<int>{0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18};
        QTest::newRow("no tabs") << 0 << 0 << QList<int>{};
    }

    void lockPositions()
    {
        QFETCH(int, mode);
        QFETCH(int, tabCount);
        QFETCH(QList<int>, expected);
        QCOMPARE(examLockPositions(mode, tabCount), expected);
    }

    void officePosition()
    {
        // Three pages that only the development window has, at 17 to 19, come before Office there
        // and push it from 17 to 20.
        QCOMPARE(officeTabPosition(developmentHostingMode), 20);
        QCOMPARE(officeTabPosition(preparationHostingMode), 17);
    }

    void tabStates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("analysisRunning");
        QTest::addColumn<bool>("hasExam");
        QTest::addColumn<bool>("hasCase");
        QTest::addColumn<bool>("hasExaminee");
        QTest::addColumn<PositionStates>("expected");

        // Builds the map with one value for each governed page. Position 20 is included in
        // development although examLockPositions leaves it out, because this map is about pages
        // and not about tabs.
        const auto all = [](int mode, bool enabled) {
            PositionStates states;
            for (int p : {0, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17})
                states.insert(p, enabled);
            if (mode == 0) {
                states.insert(18, enabled);
                states.insert(19, enabled);
                states.insert(20, enabled);
            }
            return states;
        };
        // Paused: every governed page is locked; 4, 7, 8, 9, 15 and 16 are never in the map.
        QTest::newRow("paused, development") << 0 << "paused" << false << true << true << true << all(0, false);
        QTest::newRow("paused, preparation") << 1 << "paused" << false << true << true << true << all(1, false);
        QTest::newRow("import running on a ready exam") << 0 << "ready" << true << true << true << true << all(0, false);
        QTest::newRow("draft with everything selected") << 0 << "draft" << false << true << true << true << all(0, true);

        // Starts from everything enabled and clears only the pages that need an examination, 12
        // and 13.
        PositionStates noExam = all(0, true);
        noExam[12] = false;
        noExam[13] = false;
        QTest::newRow("no examination") << 0 << "" << false << false << true << true << noExam;

        // Without a case, 11 and 14 close as well. Together with the next row this shows that 14
        // needs both a case and an examinee.
        PositionStates noCase = all(1, true);
        noCase[12] = false;
        noCase[13] = false;
        noCase[11] = false;
        noCase[14] = false;
        QTest::newRow("no case, no examination, preparation") << 1 << "" << false << false << false << true << noCase;

        PositionStates noExaminee = all(0, true);
        noExaminee[14] = false;
        QTest::newRow("no examinee selected") << 0 << "ready" << false << true << true << false << noExaminee;
    }

    void tabStates()
    {
        QFETCH(int, mode);
        QFETCH(QString, state);
        QFETCH(bool, analysisRunning);
        QFETCH(bool, hasExam);
        QFETCH(bool, hasCase);
        QFETCH(bool, hasExaminee);
        QFETCH(PositionStates, expected);
        ExamLockInput input;
        input.hostingMode = mode;
        input.tabCount = mode == 0 ? developmentTabCount : preparationTabCount;
        input.examState = state;
        input.analysisRunning = analysisRunning;
        input.hasExam = hasExam;
        input.hasCase = hasCase;
        input.hasExaminee = hasExaminee;
        QCOMPARE(examTabStates(input), expected);
    }

    // A lock leaves the development workspace's Office tab selectable (its page locked with the
    // others); every other governed tab, and the Office page of the preparation mode at lock
    // position 17, is locked with its page.
    void tabsKeptSelectable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("selectable");
        QTest::newRow("Office, development") << 0 << 20 << true;
        QTest::newRow("hardware lab, development") << 0 << 17 << false;
        QTest::newRow("session backup, development") << 0 << 19 << false;
        QTest::newRow("Office, preparation") << 1 << 17 << false;
        // Twenty tabs end at position 19, so 20 is already outside the window.
        QTest::newRow("position 20 does not exist in the preparation mode") << 1 << 20 << false;
        QTest::newRow("examinee, development") << 0 << 0 << false;
    }

    void tabsKeptSelectable()
    {
        QFETCH(int, mode);
        QFETCH(int, position);
        QFETCH(bool, selectable);
        QCOMPARE(examTabStaysSelectable(mode, position), selectable);
        // What the page itself gets is unchanged: locked with the others.
        ExamLockInput input;
        input.hostingMode = mode;
        input.tabCount = mode == 0 ? developmentTabCount : preparationTabCount;
        input.examState = QStringLiteral("rehearsal");
        // With exam, case and examinee all present, the rehearsal state is the only thing left
        // that can lock the page.
        input.hasExam = input.hasCase = input.hasExaminee = true;
        const PositionStates states = examTabStates(input);
        // Skips the row whose position has no page. The default of true makes a position missing
        // from the map fail the check instead of passing as locked.
        if (position < input.tabCount)
            QCOMPARE(states.value(position, true), false);
    }

    // The positions other subsystems name are the same pages in both modes.
    void sharedPositions()
    {
        for (int mode : {0, 1}) {
            const QList<int> locked = examLockPositions(mode, mode == 0 ? developmentTabCount : preparationTabCount);
            // These positions must stay out of the lock list in both modes, because a listed tab
            // would close during a rehearsal or an import.
            for (int reachable : {4, 7, 8, 9, workflowTabPosition, 16})
                QVERIFY2(!locked.contains(reachable), qPrintable(QString::number(reachable)));
        }
    }
};

// The functions under test work on strings, JSON and numbers, so a QCoreApplication is enough and
// no display is needed.
QTEST_GUILESS_MAIN(tst_WorkspaceSelection)
#include "tst_WorkspaceSelection.moc"
