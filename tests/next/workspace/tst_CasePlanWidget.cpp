#include "tests/next/PlanTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/workspace/CasePlanForm.h"
#include "next/workspace/ui/CasePlanWidget.h"
#include "classic/ui/CellTextDirection.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QHeaderView>
#include <QSignalSpy>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::CasePlanWidget;

namespace {

class Answers : public KestrilonNext::CasePlanNotices
{
public:
    void warn(const QString &title, const QString &text) override
    {
        titles << title;
        warnings << text;
    }
    QStringList titles;
    QStringList warnings;
};

template <typename T>
T *childCasePlanWidget(QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QPushButton *button(QWidget &page, const char *label)
{
    for (QPushButton *found : page.findChildren<QPushButton *>()) {
        if (found->text() == QLatin1String(label))
            return found;
    }
    qFatal("no button %s", label);
    return nullptr;
}

struct BenchCasePlanWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    PlanScene scene;
    QLineEdit attribution;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();

    BenchCasePlanWidget()
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makePlanScene(*store);
        attribution.setText(examiner);
    }
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
    QString counts()
    {
        return QStringLiteral("%1 %2 %3 %4")
            .arg(rows("sources"))
            .arg(rows("case_plans"))
            .arg(rows("participant_contexts"))
            .arg(rows("plan_runs"));
    }
};

QString statusCasePlanWidget(CasePlanWidget &page)
{
    return childCasePlanWidget<QLabel>(page, "casePlanStatus")->text();
}

QTableWidget *fieldsCasePlanWidget(CasePlanWidget &page, const char *name)
{
    return childCasePlanWidget<QTableWidget>(page, name);
}

void setField(QTableWidget *table, const QString &key, const QString &value, const QString &state)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == key) {
            table->item(row, 1)->setText(value);
            auto *combo = qobject_cast<QComboBox *>(table->cellWidget(row, 2));
            combo->setCurrentIndex(combo->findData(state));
            return;
        }
    }
    qFatal("no field %s", qPrintable(key));
}

QString fieldState(QTableWidget *table, const QString &key)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == key)
            return qobject_cast<QComboBox *>(table->cellWidget(row, 2))->currentData().toString();
    }
    return QString();
}

QString fieldValue(QTableWidget *table, const QString &key)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == key)
            return table->item(row, 1)->text();
    }
    return QString();
}

void savePlanThroughPage(CasePlanWidget &page)
{
    childCasePlanWidget<QLineEdit>(page, "casePlanSource")->setText(QStringLiteral("Incident report 4, page 2"));
    childCasePlanWidget<QCheckBox>(page, "casePlanUse")->setChecked(true);
    button(page, "Save NEW case plan version")->click();
}

void saveContextThroughPage(CasePlanWidget &page, const QString &name = QStringLiteral("Yael Ben-Ami"))
{
    QTableWidget *table = fieldsCasePlanWidget(page, "participantPlanFields");
    setField(table, QStringLiteral("person.name"), name, QStringLiteral("known"));
    setField(table, QStringLiteral("person.residence"), QStringLiteral("Haifa"), QStringLiteral("known"));
    setField(table, QStringLiteral("context.role"), QStringLiteral("courier"), QStringLiteral("known"));
    setField(table, QStringLiteral("context.collection_point"), QStringLiteral("the loading dock"),
             QStringLiteral("known"));
    childCasePlanWidget<QLineEdit>(page, "participantPlanSource")->setText(QStringLiteral("Statement of 3 May"));
    childCasePlanWidget<QCheckBox>(page, "participantPlanUse")->setChecked(true);
    button(page, "Save NEW examinee context version")->click();
}

void grabIfAskedCasePlanWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1500, 950);
    page.show();
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

const QString overrideSuffix =
    QStringLiteral(". Manual override retained; a NEW draft run replaces it, preserving its history");

// A plan reason or impact as the page must show it, read from the language's column of the
// interface text table; empty when a part of it has no translation there.
QString expectedPlanText(const RowsTranslator &translator, const QString &english)
{
    auto row = [&translator](const QString &text) {
        const QString shown = translator.value(text);
        return shown.isEmpty() || shown == text ? QString() : shown;
    };
    if (english.endsWith(overrideSuffix)) {
        const QString inner = expectedPlanText(translator, english.left(english.size() - overrideSuffix.size()));
        const QString outer = row(QStringLiteral("%1") + overrideSuffix);
        return inner.isEmpty() || outer.isEmpty() ? QString() : QString(outer).replace(QStringLiteral("%1"), inner);
    }
    if (english.startsWith(QStringLiteral("Not included: "))) {
        const QString code = row(english.mid(14));
        const QString outer = row(QStringLiteral("Not included: %1"));
        return code.isEmpty() || outer.isEmpty() ? QString() : QString(outer).replace(QStringLiteral("%1"), code);
    }
    if (english.startsWith(QStringLiteral("Unavailable input: "))) {
        const QString outer = row(QStringLiteral("Unavailable input: %1"));
        return outer.isEmpty() ? QString() : QString(outer).replace(QStringLiteral("%1"), english.mid(19));
    }
    return row(english);
}

void addLanguageRows()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("Hebrew") << 1 << "he";
    QTest::newRow("Arabic") << 2 << "ar";
    QTest::newRow("Russian") << 3 << "ru";
    QTest::newRow("French") << 4 << "fr";
    QTest::newRow("Spanish") << 5 << "es";
}

const char draftSaved[] = "Draft run saved. Review questions on Questions & Review; required clarifications block approval.";

}

class tst_CasePlanWidget : public QObject
{
    Q_OBJECT

private slots:
    void jsonValueText_data();
    void jsonValueText();
    void planObjectFromEditor();
    void bindsToTheExam();
    void savesVersionsAndGeneratesOnce();
    void refusals_data();
    void refusals();
    void sameExamKeepsEditsOtherExamReloads();
    void readinessRowsOpenTheirInput();
    void comparisonKeepsItsBaseline();
    void textsAreTranslated_data();
    void textsAreTranslated();
    void blueprintTableShowsRowsAndTitles_data();
    void blueprintTableShowsRowsAndTitles();
    void planTextsTranslateByTheirFixedParts_data();
    void planTextsTranslateByTheirFixedParts();
    void guidanceIsTranslated_data();
    void guidanceIsTranslated();
    void cellsKeepTheirOwnDirection_data();
    void cellsKeepTheirOwnDirection();
};

void tst_CasePlanWidget::jsonValueText_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << QJsonValue("a \"b\"") << "a \"b\"";
    QTest::newRow("number") << QJsonValue(2.5) << "2.5";
    QTest::newRow("bool") << QJsonValue(true) << "true";
    QTest::newRow("null") << QJsonValue() << "null";
    QTest::newRow("object") << QJsonValue(QJsonObject{{"state", "known"}}) << "{\"state\":\"known\"}";
    QTest::newRow("array") << QJsonValue(QJsonArray{1, "x"}) << "[1,\"x\"]";
}

void tst_CasePlanWidget::jsonValueText()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    QCOMPARE(KestrilonNext::jsonValueText(value), text);
}

void tst_CasePlanWidget::planObjectFromEditor()
{
    using namespace KestrilonNext;
    const QVector<BlueprintEditorRow> rows{{"k1", "relevant", "Did you {{case.item}}?", "", "true", "m", " A "},
                                           {"k2", "neutral", "Is it day?", "courier", "false", "n", "  "}};
    const QJsonObject withIssues{{"id", "p1"}, {"issues", QJsonArray{QJsonObject{{"key", "A"}}}}};
    const QJsonObject plan = casePlanFromEditor(
        withIssues, "T", "other", {{"case.item", "the tablet", "known"}, {"case.location", "typed", "unknown"}}, rows,
        "s1");
    QCOMPARE(plan.value("language").toString(), QStringLiteral("en"));
    QCOMPARE(plan.value("purpose").toString(), QStringLiteral("other"));
    QCOMPARE(plan.value("use_confirmed").toBool(), true);
    QCOMPARE(plan.value("source_id").toString(), QStringLiteral("s1"));
    QCOMPARE(plan.value("issues"), withIssues.value("issues"));
    QVERIFY(!plan.contains("id"));
    // A value beside any state but known is not kept.
    QCOMPARE(plan.value("fields").toObject().value("case.location").toObject().value("value"), QJsonValue());
    QCOMPARE(plan.value("fields").toObject().value("case.item").toObject().value("value").toString(),
             QStringLiteral("the tablet"));
    const QJsonArray blueprints = plan.value("blueprints").toArray();
    QCOMPARE(blueprints.at(0).toObject().value("issue_key").toString(), QStringLiteral("A"));
    QCOMPARE(blueprints.at(0).toObject().value("required").toBool(), true);
    QCOMPARE(blueprints.at(0).toObject().value("scored").toBool(), false);
    QVERIFY(!blueprints.at(1).toObject().contains("issue_key"));
    QCOMPARE(blueprints.at(1).toObject().value("required").toBool(), false);
    QVERIFY(!casePlanFromEditor(QJsonObject(), "T", "other", {}, rows, "s1").contains("issues"));
    for (const char *bad : {"True", "yes", "", " true"}) {
        QVector<BlueprintEditorRow> badRows = rows;
        badRows[1].required = QString::fromLatin1(bad);
        QCOMPARE(messageOf([&] { checkRequiredCells(badRows); }), QStringLiteral("Required must be true or false"));
    }
    QCOMPARE(messageOf([&] { checkRequiredCells(rows); }), QStringLiteral("<no error>"));
}

void tst_CasePlanWidget::bindsToTheExam()
{
    BenchCasePlanWidget bench;
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    QCOMPARE(page.objectName(), QStringLiteral("casePlanWorkspace"));
    QVERIFY(!page.isEnabled());
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text(), KestrilonNext::builtInExamplePlan().value("title").toString());
    QCOMPARE(fieldState(fieldsCasePlanWidget(page, "participantPlanFields"), QStringLiteral("person.name")), QStringLiteral("unknown"));
    // An action reached without an exam is refused in the box.
    page.setEnabled(true);
    button(page, "Preview saved versions")->click();
    QCOMPARE(bench.answers->warnings, QStringList{QStringLiteral("Select or create an exam first")});
    QCOMPARE(bench.answers->titles, QStringList{QStringLiteral("Case plan action not completed")});

    page.setExam(bench.scene.examId);
    QVERIFY(page.isEnabled());
    bool bound = false;
    for (QLabel *label : page.findChildren<QLabel *>())
        bound |= label->text() == QLatin1String("Examinee: Dana Levi | Case: Equipment room | Mode: synthetic rehearsal only");
    QVERIFY(bound);
    QCOMPARE(statusCasePlanWidget(page), QStringLiteral("Loaded saved versions. Unsaved edits do not affect preview or existing "
                                          "questions."));
    QCOMPARE(fieldValue(fieldsCasePlanWidget(page, "participantPlanFields"), QStringLiteral("person.name")), QStringLiteral("Dana Levi"));
    QCOMPARE(fieldState(fieldsCasePlanWidget(page, "participantPlanFields"), QStringLiteral("person.name")), QStringLiteral("known"));
    QCOMPARE(fieldState(fieldsCasePlanWidget(page, "participantPlanFields"), QStringLiteral("context.role")), QStringLiteral("unknown"));
    // No saved version: "Load saved version" has nothing to load.
    button(page, "Load saved version")->click();
    QCOMPARE(bench.answers->warnings.last(), QStringLiteral("Record not found"));
    page.setExam(QString());
    QVERIFY(!page.isEnabled());
    bound = false;
    for (QLabel *label : page.findChildren<QLabel *>())
        bound |= label->text() == QLatin1String("Select an exam to bind the plan to its exact case and examinee.");
    QVERIFY(bound);
}

void tst_CasePlanWidget::savesVersionsAndGeneratesOnce()
{
    BenchCasePlanWidget bench;
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    QSignalSpy changed(&page, &CasePlanWidget::draftsChanged);
    savePlanThroughPage(page);
    QCOMPARE(bench.answers->warnings, QStringList());
    QCOMPARE(statusCasePlanWidget(page), QStringLiteral("New plan version saved. Previous versions and frozen exams were not overwritten."));
    QVERIFY(childCasePlanWidget<QCheckBox>(page, "casePlanUse")->isChecked());
    QCOMPARE(changed.size(), 1);
    saveContextThroughPage(page);
    QCOMPARE(bench.answers->warnings, QStringList());
    QCOMPARE(statusCasePlanWidget(page), QStringLiteral("New examinee context saved. Other examinees' contexts were not changed."));
    QVERIFY(childCasePlanWidget<QCheckBox>(page, "participantPlanUse")->isChecked());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT version FROM case_plans; SELECT count(*) FROM participant_contexts")),
             QStringLiteral("1\n1"));
    QProcess strings;
    strings.start(QStringLiteral("strings"), {bench.path});
    QVERIFY(strings.waitForFinished(-1));
    QVERIFY(!strings.readAllStandardOutput().contains("Yael Ben-Ami"));

    // A second plan version from the same editor.
    childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->setText(QStringLiteral("Equipment inquiry, second version"));
    button(page, "Save NEW case plan version")->click();
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT max(version) FROM case_plans")), QStringLiteral("2"));
    auto *versions = childCasePlanWidget<QScrollArea>(page, "casePlanScroll")->widget()->findChild<QComboBox *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(versions);

    button(page, "Generate / refresh exam drafts")->click();
    QCOMPARE(bench.answers->warnings.last(), QStringLiteral("Preview saved versions first"));
    button(page, "Preview saved versions")->click();
    auto *preview = childCasePlanWidget<QTreeWidget>(page, "casePlanPreview");
    QVERIFY(preview->topLevelItemCount() >= 6);
    QVERIFY2(statusCasePlanWidget(page).startsWith(QStringLiteral("Preview: ")), qPrintable(statusCasePlanWidget(page)));
    preview->setCurrentItem(preview->topLevelItem(2));
    QVERIFY(preview->parentWidget()->findChild<QPlainTextEdit *>()->toPlainText().startsWith(
        QStringLiteral("Exact draft wording:\n")));
    const int warningsBefore = bench.answers->warnings.size();
    button(page, "Generate / refresh exam drafts")->click();
    QCOMPARE(statusCasePlanWidget(page), QString::fromLatin1(draftSaved));
    statusCasePlanWidget(page);
    childCasePlanWidget<QLabel>(page, "casePlanStatus")->clear();
    button(page, "Generate / refresh exam drafts")->click();
    QCOMPARE(bench.answers->warnings.size(), warningsBefore);
    QCOMPARE(statusCasePlanWidget(page), QString::fromLatin1(draftSaved));
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT count(*) FROM plan_runs")), QStringLiteral("1"));
    // The page's own notes replace the comparison and readiness views.
    QCOMPARE(childCasePlanWidget<QLabel>(page, "readinessSummary")->text(),
             QStringLiteral("Saved state changed. Refresh readiness; no values or approvals were filled automatically."));
    QCOMPARE(childCasePlanWidget<QLabel>(page, "changeSummary")->text(),
             QStringLiteral("Saved state changed. Compare saved inputs again before relying on this view."));
    button(page, "Show saved draft history")->click();
    QCOMPARE(statusCasePlanWidget(page), QStringLiteral("Saved draft history — previous wording and dependencies retained; read-only."));
}

void tst_CasePlanWidget::refusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("addedSources");
    QTest::newRow("no exam") << "no exam" << "plan" << "Select or create an exam first" << 0;
    QTest::newRow("use box unticked") << "plan unticked" << "plan" << "Confirm planning and disclosure use first" << 0;
    QTest::newRow("Required reads True") << "required True" << "plan" << "Required must be true or false" << 0;
    QTest::newRow("Required reads yes") << "required yes" << "plan" << "Required must be true or false" << 0;
    QTest::newRow("older loaded version")
        << "older" << "plan"
        << "A newer plan exists. Load the latest saved version before saving; unsaved edits were not overwritten." << 0;
    QTest::newRow("no blueprints") << "no blueprints" << "plan" << "Plan requires 1-100 blueprints" << 0;
    QTest::newRow("blank examiner") << "no examiner" << "plan" << "Examiner and source reference required" << 0;
    QTest::newRow("blank source") << "no source" << "plan" << "Examiner and source reference required" << 0;
    QTest::newRow("context box unticked") << "context unticked" << "context" << "Confirm examinee-specific use first" << 0;
    QTest::newRow("context without source")
        << "no context source" << "context" << "Examiner and subject-specific source reference required" << 0;
    QTest::newRow("generating without a preview") << "" << "generate" << "Preview saved versions first" << 0;
    QTest::newRow("stale preview") << "stale" << "generate" << "Preview is stale; preview again before generating" << 0;
    QTest::newRow("foreign baseline") << "foreign" << "compare" << "Baseline must belong to the selected exam" << 0;
    // The Store refuses after the page added the plan's source, which stays.
    QTest::newRow("issue planning removed")
        << "issues removed" << "plan"
        << "Existing issue planning cannot be silently removed; preserve its issues and explicit exclusions" << 1;
}

void tst_CasePlanWidget::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(int, addedSources);
    BenchCasePlanWidget bench;
    // Saved versions and a run on the exam, so every action has something to refuse.
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    saveContext(*bench.store, bench.scene);
    generate(*bench.store, bench.scene.examId);
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    childCasePlanWidget<QLineEdit>(page, "casePlanSource")->setText(QStringLiteral("Incident report 4, page 2"));
    childCasePlanWidget<QCheckBox>(page, "casePlanUse")->setChecked(true);
    childCasePlanWidget<QLineEdit>(page, "participantPlanSource")->setText(QStringLiteral("Statement of 3 May"));
    childCasePlanWidget<QCheckBox>(page, "participantPlanUse")->setChecked(true);
    auto *blueprints = childCasePlanWidget<QTableWidget>(page, "planBlueprints");

    if (change == QLatin1String("no exam")) {
        page.setExam(QString());
        page.setEnabled(true);
    } else if (change == QLatin1String("plan unticked")) {
        childCasePlanWidget<QCheckBox>(page, "casePlanUse")->setChecked(false);
    } else if (change == QLatin1String("required True")) {
        blueprints->item(1, 4)->setText(QStringLiteral("True"));
    } else if (change == QLatin1String("required yes")) {
        blueprints->item(1, 4)->setText(QStringLiteral("yes"));
    } else if (change == QLatin1String("older")) {
        savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    } else if (change == QLatin1String("no blueprints")) {
        blueprints->setRowCount(0);
    } else if (change == QLatin1String("no examiner")) {
        bench.attribution.setText(QStringLiteral("  "));
    } else if (change == QLatin1String("no source")) {
        childCasePlanWidget<QLineEdit>(page, "casePlanSource")->setText(QStringLiteral("  "));
    } else if (change == QLatin1String("context unticked")) {
        childCasePlanWidget<QCheckBox>(page, "participantPlanUse")->setChecked(false);
    } else if (change == QLatin1String("no context source")) {
        childCasePlanWidget<QLineEdit>(page, "participantPlanSource")->clear();
    } else if (change == QLatin1String("stale")) {
        button(page, "Preview saved versions")->click();
        saveContext(*bench.store, bench.scene, courierFields(QStringLiteral("key_custodian")));
    } else if (change == QLatin1String("foreign")) {
        const PlanScene second = makePlanScene(*bench.store);
        savePlan(*bench.store, second, examplePlan(second.planSourceId));
        saveContext(*bench.store, second);
        generate(*bench.store, second.examId);
        const QString foreignRun =
            bench.store->listRecords(QStringLiteral("plan_runs"), second.examId).last().toObject().value("id").toString();
        // The page's chooser offers only this exam's runs, so a foreign id reaches the Store only from a
        // careless caller; the page then compares against its own latest run.
        QCOMPARE(messageOf([&] { bench.store->casePlanChangeReview(bench.scene.examId, foreignRun); }), message);
    } else if (change == QLatin1String("issues removed")) {
        QJsonObject withIssues = examplePlan(bench.scene.planSourceId);
        const QString entry = bench.store->saveCaseDossierEntry(
            bench.scene.caseId,
            QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "allegation"}, {"status", "disputed"},
                        {"scope", "case_shared"}, {"source_id", bench.scene.planSourceId}, {"text", "Tablet missing"},
                        {"time_precision", "unknown"}, {"event_time", ""}, {"related_ids", QJsonArray()},
                        {"use_confirmed", true}},
            examiner);
        QJsonArray bound;
        for (const QJsonValue &value : withIssues.value("blueprints").toArray()) {
            QJsonObject blueprint = value.toObject();
            if (blueprint.value("type").toString() == QLatin1String("relevant"))
                blueprint.insert("issue_key", "A");
            bound.append(blueprint);
        }
        withIssues.insert("blueprints", bound);
        withIssues.insert("issues", QJsonArray{QJsonObject{{"key", "A"}, {"title", "Removal"}, {"scope_state", "in_scope"},
                                                           {"source_entry_ids", QJsonArray{entry}}, {"rationale", ""}}});
        savePlan(*bench.store, bench.scene, withIssues);
        button(page, "Load example (not saved)")->click();
        childCasePlanWidget<QLineEdit>(page, "casePlanSource")->setText(QStringLiteral("Incident report 4, page 2"));
        childCasePlanWidget<QCheckBox>(page, "casePlanUse")->setChecked(true);
    }

    const qlonglong sources = bench.rows("sources");
    const QString before = bench.counts();
    const qlonglong plans = bench.rows("case_plans");
    QSignalSpy changed(&page, &CasePlanWidget::draftsChanged);
    const QString statusBefore = statusCasePlanWidget(page);
    const QString titleTyped = childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text();
    bench.answers->warnings.clear();
    if (action == QLatin1String("plan"))
        button(page, "Save NEW case plan version")->click();
    else if (action == QLatin1String("context"))
        button(page, "Save NEW examinee context version")->click();
    else if (action == QLatin1String("generate"))
        button(page, "Generate / refresh exam drafts")->click();
    else if (action == QLatin1String("compare") && change != QLatin1String("foreign"))
        button(page, "Compare saved inputs")->click();
    if (change != QLatin1String("foreign")) {
        QCOMPARE(bench.answers->warnings, QStringList{message});
        QCOMPARE(statusCasePlanWidget(page), statusBefore);
    }
    QCOMPARE(changed.size(), 0);
    if (addedSources == 0) {
        QCOMPARE(bench.counts(), before);
    } else {
        QCOMPARE(bench.rows("sources"), sources + addedSources);
        QCOMPARE(bench.rows("case_plans"), plans);
    }
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text(), titleTyped);
}

void tst_CasePlanWidget::sameExamKeepsEditsOtherExamReloads()
{
    BenchCasePlanWidget bench;
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanSource")->text(), QStringLiteral("Incident report 4"));
    childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->setText(QStringLiteral("typed, unsaved"));
    page.setExam(bench.scene.examId);
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text(), QStringLiteral("typed, unsaved"));
    page.onPlanVersionsChanged();
    QCOMPARE(statusCasePlanWidget(page), QStringLiteral("Saved plan versions changed. Load the latest version explicitly before "
                                          "saving; your editor text was retained."));
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text(), QStringLiteral("typed, unsaved"));
    const QString other = bench.store->createExam(bench.scene.caseId, bench.scene.personId, QJsonObject{{"title", "Two"}});
    page.setExam(other);
    page.setExam(bench.scene.examId);
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text(), KestrilonNext::builtInExamplePlan().value("title").toString());
    // A failed bind leaves the editors as they were and says so.
    childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->setText(QStringLiteral("kept"));
    page.setExam(QStringLiteral("no-such-exam"));
    QCOMPARE(statusCasePlanWidget(page), QStringLiteral("Unverified — Record not found"));
    QCOMPARE(childCasePlanWidget<QLineEdit>(page, "casePlanTitle")->text(), QStringLiteral("kept"));
}

void tst_CasePlanWidget::readinessRowsOpenTheirInput()
{
    BenchCasePlanWidget bench;
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    QJsonObject fieldsWithoutPoint = courierFields();
    fieldsWithoutPoint.remove(QStringLiteral("context.collection_point"));
    saveContext(*bench.store, bench.scene, fieldsWithoutPoint);
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    auto *tabs = page.findChild<QTabWidget *>();
    tabs->setCurrentIndex(4);
    auto *missing = childCasePlanWidget<QTreeWidget>(page, "missingInputs");
    QVERIFY2(missing->topLevelItemCount() > 0, qPrintable(childCasePlanWidget<QLabel>(page, "readinessSummary")->text()));
    QVERIFY(childCasePlanWidget<QLabel>(page, "readinessSummary")->text().startsWith(QStringLiteral("Stage: ")));
    QTreeWidgetItem *contextRow = nullptr;
    for (int i = 0; i < missing->topLevelItemCount(); ++i) {
        if (missing->topLevelItem(i)->text(1) == QLatin1String("context.collection_point / examinee_context"))
            contextRow = missing->topLevelItem(i);
    }
    QVERIFY(contextRow);
    QCOMPARE(contextRow->text(0), QStringLiteral("BLOCKING"));
    QVERIFY(contextRow->text(3).contains(QStringLiteral("courier-handover")));
    missing->setCurrentItem(contextRow);
    const QString details = childCasePlanWidget<QPlainTextEdit>(page, "missingInputDetails")->toPlainText();
    QVERIFY2(details.contains(QStringLiteral("\n\nSource reference:\nInterview notes of Dana Levi\n\n")), qPrintable(details));
    button(page, "Open selected input")->click();
    QCOMPARE(tabs->currentIndex(), 1);
    QTableWidget *table = fieldsCasePlanWidget(page, "participantPlanFields");
    QCOMPARE(table->item(table->currentRow(), 0)->text(), QStringLiteral("context.collection_point"));
    QCOMPARE(table->currentColumn(), 1);
    grabIfAskedCasePlanWidget(page, QStringLiteral("case-plan-readiness-en.png"));

    // Without a saved plan the readiness reads Unverified, with no rows.
    BenchCasePlanWidget empty;
    CasePlanWidget second(empty.store.get(), &empty.attribution);
    second.setNotices(empty.answers);
    second.setExam(empty.scene.examId);
    second.refreshReadiness();
    QCOMPARE(childCasePlanWidget<QTreeWidget>(second, "missingInputs")->topLevelItemCount(), 0);
    QVERIFY(childCasePlanWidget<QLabel>(second, "readinessSummary")->text().startsWith(QStringLiteral("Readiness Unverified — ")));
    QVERIFY(childCasePlanWidget<QLabel>(second, "readinessSummary")->text().endsWith(
        QStringLiteral("\nSave a shared case plan and exact-examinee context first. No fallback or inferred values are "
                       "used.")));
}

void tst_CasePlanWidget::comparisonKeepsItsBaseline()
{
    BenchCasePlanWidget bench;
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    saveContext(*bench.store, bench.scene);
    generate(*bench.store, bench.scene.examId);
    saveContext(*bench.store, bench.scene, courierFields(QStringLiteral("key_custodian")));
    generate(*bench.store, bench.scene.examId);
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    page.findChild<QTabWidget *>()->setCurrentIndex(3);
    auto *baseline = childCasePlanWidget<QComboBox>(page, "changeBaseline");
    QCOMPARE(baseline->count(), 3);
    QCOMPARE(baseline->itemText(1), QStringLiteral("Saved run 1 — plan v1, context v1"));
    QCOMPARE(baseline->itemText(2), QStringLiteral("Saved run 2 — plan v1, context v2"));
    baseline->setCurrentIndex(1);
    button(page, "Compare saved inputs")->click();
    QCOMPARE(baseline->currentIndex(), 1);
    const QString summary = childCasePlanWidget<QLabel>(page, "changeSummary")->text();
    QVERIFY2(summary.startsWith(QStringLiteral("Saved baseline | Candidate: ")), qPrintable(summary));
    QVERIFY(summary.contains(QStringLiteral("dependency changes.\nCurrent draft dependencies match saved inputs.\n")));
    auto *changes = childCasePlanWidget<QTreeWidget>(page, "casePlanChanges");
    QVERIFY(changes->topLevelItemCount() > 0);
    QVERIFY(changes->currentItem());
    bool dependencyRow = false;
    for (int i = 0; i < changes->topLevelItemCount(); ++i)
        dependencyRow |= changes->topLevelItem(i)->text(1) == QLatin1String("Saved dependency changed");
    QVERIFY(dependencyRow);
    QVERIFY(childCasePlanWidget<QPlainTextEdit>(page, "changeDetails")->toPlainText().startsWith(
        QStringLiteral("BASELINE generated wording:\n")));
    const QString other = bench.store->createExam(bench.scene.caseId, bench.scene.personId, QJsonObject{{"title", "Two"}});
    page.setExam(other);
    QCOMPARE(baseline->count(), 0);
    button(page, "Compare saved inputs")->click();
    QCOMPARE(baseline->count(), 1);
    QCOMPARE(baseline->itemText(0), QStringLiteral("Latest saved draft run (baseline)"));
    QVERIFY(childCasePlanWidget<QLabel>(page, "changeSummary")->text().startsWith(QStringLiteral("No saved draft baseline | ")));
    QVERIFY(childCasePlanWidget<QLabel>(page, "changeSummary")->text().contains(
        QStringLiteral("STALE: regenerate and re-review all questions and preparation.")));
}

void tst_CasePlanWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_CasePlanWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchCasePlanWidget bench;
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    QJsonObject partial = courierFields();
    partial.remove(QStringLiteral("context.collection_point"));
    saveContext(*bench.store, bench.scene, partial);
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    if (language == QLatin1String("en")) {
        for (QPushButton *found : page.findChildren<QPushButton *>())
            QVERIFY2(translator.has(found->text()), qPrintable(found->text()));
        auto *tabs = page.findChild<QTabWidget *>();
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY2(translator.has(tabs->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"))), qPrintable(tabs->tabText(i)));
        for (const QString &code : KestrilonNext::planInformationStates())
            QVERIFY2(translator.has(code), qPrintable(code));
    }
    auto *tabs = page.findChild<QTabWidget *>();
    grabIfAskedCasePlanWidget(page, QStringLiteral("case-plan-%1-tab0.png").arg(language));
    tabs->setCurrentIndex(4);
    grabIfAskedCasePlanWidget(page, QStringLiteral("case-plan-%1-tab4.png").arg(language));
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

void tst_CasePlanWidget::blueprintTableShowsRowsAndTitles_data()
{
    textsAreTranslated_data();
}

// The plan tab is about as high as the development window leaves it: every blueprint of the
// example and every column title must still be readable there.
void tst_CasePlanWidget::blueprintTableShowsRowsAndTitles()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchCasePlanWidget bench;
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    page.setStyleSheet(QStringLiteral("QWidget{font-family:Segoe UI;font-size:13px} QPushButton{padding:7px} "
                                      "QLineEdit,QComboBox{min-height:24px}"));
    page.resize(1176, 560);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const QString loadExample = translator.value(QStringLiteral("Load example (not saved)"));
    QPushButton *load = nullptr;
    for (QPushButton *found : page.findChildren<QPushButton *>())
        if (found->text() == loadExample)
            load = found;
    QVERIFY(load);
    load->click();
    QTest::qWait(50);
    auto *table = childCasePlanWidget<QTableWidget>(page, "planBlueprints");
    QCOMPARE(table->rowCount(), 6);
    const QRect viewport = table->viewport()->rect();
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY2(viewport.contains(table->visualItemRect(table->item(row, 0))), qPrintable(QString::number(row)));
    for (int index = 0; index < table->columnCount(); ++index)
        QVERIFY2(table->columnWidth(index) >= table->horizontalHeader()->sectionSizeHint(index),
                 qPrintable(table->horizontalHeaderItem(index)->text()));
    // The shared fieldsCasePlanWidget keep their rows too, and the page reaches them by scrolling.
    auto *shared = childCasePlanWidget<QTableWidget>(page, "sharedCasePlanFields");
    for (int row = 0; row < shared->rowCount(); ++row)
        QVERIFY(shared->viewport()->rect().contains(shared->visualItemRect(shared->item(row, 0))));
    grabIfAskedCasePlanWidget(page, QStringLiteral("case-plan-%1-blueprints.png").arg(language));
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

void tst_CasePlanWidget::planTextsTranslateByTheirFixedParts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("english");
    const QStringList texts = {
        QStringLiteral("Current wording needs individual review"),
        QStringLiteral("Shared blueprint; explicit slot values"),
        QStringLiteral("Not included: optional_unavailable"),
        QStringLiteral("Unavailable input: context.collection_point, person.residence"),
        QStringLiteral("Current wording approved; comparison grants no new approval") + overrideSuffix,
        QStringLiteral("Not included: clarification_required") + overrideSuffix,
    };
    const QStringList languages = {"he", "ar", "ru", "fr", "es"};
    for (int column = 1; column <= languages.size(); ++column) {
        for (int i = 0; i < texts.size(); ++i)
            QTest::addRow("%s %d", qPrintable(languages.at(column - 1)), i) << column << texts.at(i);
    }
}

void tst_CasePlanWidget::planTextsTranslateByTheirFixedParts()
{
    QFETCH(int, column);
    QFETCH(QString, english);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    const QString expected = expectedPlanText(translator, english);
    const QString shown = KestrilonNext::translatePlanText(english);
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(!expected.isEmpty(), qPrintable(english));
    QCOMPARE(shown, expected);
}

void tst_CasePlanWidget::guidanceIsTranslated_data()
{
    addLanguageRows();
}

// The engine's reasons, the comparison's policy and impacts and the readiness notice and next
// steps are shown in the interface language, also where they carry a code or field keys.
void tst_CasePlanWidget::guidanceIsTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchCasePlanWidget bench;
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    QJsonObject partial = courierFields();
    partial.remove(QStringLiteral("context.collection_point"));
    partial.remove(QStringLiteral("person.residence"));
    saveContext(*bench.store, bench.scene, partial);
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);

    page.previewSavedVersions();
    auto *preview = childCasePlanWidget<QTreeWidget>(page, "casePlanPreview");
    QVERIFY(preview->topLevelItemCount() > 0);
    QSet<QString> states;
    bool keysShown = false;
    for (int i = 0; i < preview->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = preview->topLevelItem(i);
        const QJsonObject decision = item->data(0, Qt::UserRole).toJsonObject();
        const QString state = decision.value(QStringLiteral("state")).toString();
        const QString reason = decision.value(QStringLiteral("reason")).toString();
        states.insert(state);
        keysShown |= reason.startsWith(QStringLiteral("Unavailable input: "));
        QVERIFY2(!translator.value(state).isEmpty(), qPrintable(state));
        QCOMPARE(item->text(1), translator.value(state));
        const QString expected = expectedPlanText(translator, reason);
        QVERIFY2(!expected.isEmpty(), qPrintable(reason));
        QCOMPARE(item->text(3), expected);
        preview->setCurrentItem(item);
        bool detailShown = false;
        for (QPlainTextEdit *edit : page.findChildren<QPlainTextEdit *>())
            detailShown |= edit->toPlainText().contains(QStringLiteral("\n") + expected + QStringLiteral("\n"));
        QVERIFY2(detailShown, qPrintable(reason));
    }
    QVERIFY(keysShown);
    for (const char *state : {"include", "not_applicable", "clarification_required", "optional_unavailable"})
        QVERIFY2(states.contains(QLatin1String(state)), state);

    page.compareSavedInputs();
    const QJsonObject review = bench.store->casePlanChangeReview(bench.scene.examId, QString());
    const QString policy = translator.value(review.value(QStringLiteral("policy")).toString());
    QVERIFY(!policy.isEmpty());
    QVERIFY2(childCasePlanWidget<QLabel>(page, "changeSummary")->text().endsWith(QLatin1Char('\n') + policy),
             qPrintable(childCasePlanWidget<QLabel>(page, "changeSummary")->text()));
    auto *changes = childCasePlanWidget<QTreeWidget>(page, "casePlanChanges");
    const QJsonArray entries = review.value(QStringLiteral("questions")).toArray();
    QVERIFY(entries.size() > 2);
    for (int i = 0; i < entries.size(); ++i) {
        const QString impact = entries.at(i).toObject().value(QStringLiteral("impact")).toString();
        QCOMPARE(changes->topLevelItem(i)->text(1), impact);
        const QString expected = expectedPlanText(translator, impact);
        QVERIFY2(!expected.isEmpty(), qPrintable(impact));
        const QString detail = changes->topLevelItem(i)->data(0, Qt::UserRole).toString();
        QVERIFY2(detail.contains(QStringLiteral("\n\n") + expected + QStringLiteral("\n\n")), qPrintable(detail));
    }

    page.refreshReadiness();
    const QJsonObject readiness = bench.store->casePlanReadiness(bench.scene.examId);
    const QString notice = translator.value(readiness.value(QStringLiteral("notice")).toString());
    QVERIFY(!notice.isEmpty());
    QVERIFY2(childCasePlanWidget<QLabel>(page, "readinessSummary")->text().endsWith(QLatin1Char('\n') + notice),
             qPrintable(childCasePlanWidget<QLabel>(page, "readinessSummary")->text()));
    auto *missing = childCasePlanWidget<QTreeWidget>(page, "missingInputs");
    QSet<bool> blocking;
    for (int i = 0; i < missing->topLevelItemCount(); ++i) {
        const QJsonObject issue = missing->topLevelItem(i)->data(0, Qt::UserRole).toJsonObject();
        blocking.insert(issue.value(QStringLiteral("blocking")).toBool());
        const QString step = translator.value(issue.value(QStringLiteral("next_action")).toString());
        QVERIFY2(!step.isEmpty(), qPrintable(issue.value(QStringLiteral("next_action")).toString()));
        missing->setCurrentItem(missing->topLevelItem(i));
        QVERIFY(childCasePlanWidget<QPlainTextEdit>(page, "missingInputDetails")->toPlainText().startsWith(step + QLatin1Char('\n')));
    }
    QCOMPARE(blocking, QSet<bool>({true, false}));
    grabIfAskedCasePlanWidget(page, QStringLiteral("case-plan-guidance-%1.png").arg(language));
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

namespace {

// The option the page's cell delegate paints a cell with.
class OptionProbe : public CellTextDirectionDelegate
{
public:
    using CellTextDirectionDelegate::initStyleOption;
};

}

void tst_CasePlanWidget::cellsKeepTheirOwnDirection_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("view");
    const char *views[] = {"casePlanPreview", "casePlanChanges", "missingInputs",
                           "planBlueprints", "sharedCasePlanFields", "participantPlanFields"};
    for (const char *view : views) {
        QTest::addRow("en %s", view) << 0 << "en" << view;
        QTest::addRow("he %s", view) << 1 << "he" << view;
    }
}

// An English question in a right-to-left page reads left to right, its question mark at its end.
void tst_CasePlanWidget::cellsKeepTheirOwnDirection()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    QFETCH(QString, view);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchCasePlanWidget bench;
    savePlan(*bench.store, bench.scene, examplePlan(bench.scene.planSourceId));
    saveContext(*bench.store, bench.scene, courierFields());
    CasePlanWidget page(bench.store.get(), &bench.attribution);
    page.setNotices(bench.answers);
    page.setExam(bench.scene.examId);
    page.previewSavedVersions();
    const Qt::LayoutDirection pageDirection = language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight;
    auto *shown = page.findChild<QAbstractItemView *>(view);
    QVERIFY(shown);
    QCOMPARE(shown->layoutDirection(), pageDirection);
    QVERIFY(qobject_cast<CellTextDirectionDelegate *>(shown->itemDelegate()));

    if (view == QLatin1String("casePlanPreview")) {
        auto *preview = qobject_cast<QTreeWidget *>(shown);
        QModelIndex question;
        for (int row = 0; row < preview->topLevelItemCount() && !question.isValid(); ++row) {
            const QString wording = preview->topLevelItem(row)->text(2);
            if (wording.endsWith(QLatin1Char('?')) && !wording.isRightToLeft())
                question = preview->model()->index(row, 2);
        }
        QVERIFY(question.isValid());
        QStyleOptionViewItem option;
        option.initFrom(preview);
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        OptionProbe probe;
        probe.initStyleOption(&option, question);
        QCOMPARE(option.direction, Qt::LeftToRight);
        // The cell keeps the page's side.
        QCOMPARE(QStyle::visualAlignment(option.direction, option.displayAlignment) & Qt::AlignHorizontal_Mask,
                 QStyle::visualAlignment(pageDirection, Qt::AlignLeft) & Qt::AlignHorizontal_Mask);
    }
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_CasePlanWidget)
#include "tst_CasePlanWidget.moc"
