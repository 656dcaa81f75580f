/*
 * Checks the conversions between what a user types in the editors and the JSON stored for issue
 * plans and dossier entries. A loaded plan and edited table rows go through issuePlanFromEditor(),
 * and a filled DossierForm through dossierEntryFromForm(); the tests then inspect the JSON that
 * comes back or the message of the refusal. Slots ending in _data supply the rows for the slot of
 * the same name and run before it. No store or widget takes part, so each test depends on its own
 * input only.
 */
#include "evidence/KestrilonNextError.h"
#include "next/intake/DossierForm.h"
#include "next/intake/IssuePlanForm.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace KestrilonNext;

// Test data columns are stored by meta type, so this lets addColumn() and QFETCH carry binding
// rows. It specialises a Qt template and therefore has to stand outside any namespace.
Q_DECLARE_METATYPE(QVector<KestrilonNext::IssueBindingRow>)

namespace {

// A plan as it looks after loading. It holds members that belong to one stored version as well as
// members that must survive an edit. Blueprint r1 starts bound to issue A and c1 starts unbound,
// so a test can clear one binding and set the other.
QJsonObject loadedPlan()
{
    return QJsonObject{{"id", "p3"}, {"case_id", "c1"}, {"version", 3}, {"actor", "A"}, {"created_at", "t"},
                       {"source_id", "s1"}, {"use_confirmed", true}, {"fields", QJsonArray{"role"}},
                       {"issues", QJsonArray{QJsonObject{{"key", "old"}}}},
                       {"blueprints", QJsonArray{QJsonObject{{"key", "r1"}, {"type", "relevant"}, {"issue_key", "A"},
                                                             {"template", "Did you %1?"}},
                                                 QJsonObject{{"key", "c1"}, {"type", "comparison"}}}}};
}

// Turns a refusal into text for QCOMPARE. If the call returns normally the result is "<no error>",
// which matches no expected message, so a missing refusal shows up as a readable mismatch.
QString failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}

class tst_IssuePlanForm : public QObject
{
    Q_OBJECT

private slots:
    void parsesIdLists_data();
    void parsesIdLists();
    void joinsIdLists();
    void buildsTheNewVersionFromTheEditor();
    void refusesChangedBindings_data();
    void refusesChangedBindings();
    void buildsTheDossierEntry_data();
    void buildsTheDossierEntry();
};

// An empty piece is dropped, but a piece made of blanks is kept and trimmed to an empty id. So
// "a,,b" gives two ids while "a, ,b" gives three, and a later check can refuse the blank one.
// Repeated ids are not merged here either.
void tst_IssuePlanForm::parsesIdLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one, trimmed") << "  e1 " << QStringList{"e1"};
    QTest::newRow("two adjacent commas are skipped") << "a,,b" << QStringList{"a", "b"};
    QTest::newRow("blanks between commas stay as an empty id") << "a, ,b" << QStringList{"a", "", "b"};
    QTest::newRow("trailing comma") << "a, b," << QStringList{"a", "b"};
    QTest::newRow("order and duplicates kept") << "b, a, b" << QStringList{"b", "a", "b"};
}

void tst_IssuePlanForm::parsesIdLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, ids);
    QCOMPARE(parseEntryIdList(text), QJsonArray::fromStringList(ids));
}

void tst_IssuePlanForm::joinsIdLists()
{
    QCOMPARE(joinEntryIdList(QJsonArray{"e1", "e2", "e3"}), QStringLiteral("e1, e2, e3"));
    QCOMPARE(joinEntryIdList(QJsonArray()), QString());
    // The joiner writes a comma and a space, and the parser trims that space again, so showing a
    // list and reading it back leaves the ids unchanged.
    QCOMPARE(parseEntryIdList(joinEntryIdList(QJsonArray{"x", "y"})), (QJsonArray{"x", "y"}));
}

void tst_IssuePlanForm::buildsTheNewVersionFromTheEditor()
{
    // The first issue row has padded cells to show trimming, and the second has only two cells.
    // The binding rows name r1 and c1 in the plan's own order: a cell of blanks means no binding,
    // so r1 loses "A" and c1 gains "X".
    const QJsonObject plan = issuePlanFromEditor(
        loadedPlan(), {{" A ", " Van use ", "in_scope", "e1, e2", " why "}, {"X", "Other"}},
        {{true, "r1", "  "}, {true, "c1", "X"}});
    // These members describe the stored version, so the new one must not inherit them. The name is
    // passed as the failure text because the loop reports every member from the same line.
    for (const char *gone : {"id", "case_id", "version", "actor", "created_at"})
        QVERIFY2(!plan.contains(QLatin1String(gone)), gone);
    QCOMPARE(plan.value("source_id").toString(), QStringLiteral("s1"));
    QCOMPARE(plan.value("use_confirmed").toBool(), true);
    QCOMPARE(plan.value("fields").toArray(), QJsonArray{"role"});
    const QJsonArray issues = plan.value("issues").toArray();
    QCOMPARE(issues.size(), 2);
    QCOMPARE(issues.at(0).toObject(),
             (QJsonObject{{"key", "A"}, {"title", "Van use"}, {"scope_state", "in_scope"},
                          {"source_entry_ids", QJsonArray{"e1", "e2"}}, {"rationale", "why"}}));
    // Missing cells count as empty.
    QCOMPARE(issues.at(1).toObject().value("scope_state").toString(), QString());
    QCOMPARE(issues.at(1).toObject().value("source_entry_ids").toArray(), QJsonArray());
    const QJsonArray blueprints = plan.value("blueprints").toArray();
    // A cleared binding removes the key; other members stay.
    QVERIFY(!blueprints.at(0).toObject().contains("issue_key"));
    QCOMPARE(blueprints.at(0).toObject().value("template").toString(), QStringLiteral("Did you %1?"));
    QCOMPARE(blueprints.at(1).toObject().value("issue_key").toString(), QStringLiteral("X"));
}

// The loaded plan has the blueprints r1 and c1, so only two rows with those keys in that order
// fit. A wrong number of rows gets the count message even when a key is unknown too, as with "x".
void tst_IssuePlanForm::refusesChangedBindings_data()
{
    QTest::addColumn<QVector<IssueBindingRow>>("bindings");
    QTest::addColumn<QString>("message");
    const QString count = QStringLiteral("Blueprint binding table changed unexpectedly; reload the plan");
    const QString identity = QStringLiteral("Blueprint identity changed; reload the plan");
    QTest::newRow("a row fewer") << QVector<IssueBindingRow>{{true, "r1", "A"}} << count;
    QTest::newRow("a row more") << QVector<IssueBindingRow>{{true, "r1", "A"}, {true, "c1", ""}, {true, "x", ""}}
                                << count;
    // The leading false marks a row whose key cell is absent. With two rows the count is right, so
    // the refusal has to come from the identity check.
    QTest::newRow("no key cell") << QVector<IssueBindingRow>{{false, "", "A"}, {true, "c1", ""}} << identity;
    QTest::newRow("reordered") << QVector<IssueBindingRow>{{true, "c1", ""}, {true, "r1", "A"}} << identity;
}

void tst_IssuePlanForm::refusesChangedBindings()
{
    QFETCH(QVector<IssueBindingRow>, bindings);
    QFETCH(QString, message);
    // Plan and issue row are the same for each data row, so the bindings alone decide which
    // message appears.
    QCOMPARE(failure([&] { issuePlanFromEditor(loadedPlan(), {{"A", "t", "in_scope", "", ""}}, bindings); }), message);
}

// The subject is filled only for the private scope: examinee p1 is left out of a shared entry. A
// private entry without an examinee is still built, with an empty subject, and is not refused at
// this stage.
void tst_IssuePlanForm::buildsTheDossierEntry_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("examinee");
    QTest::addColumn<QString>("subject");
    QTest::newRow("shared with an examinee") << "case_shared" << "p1" << "";
    QTest::newRow("private with an examinee") << "participant_private" << "p1" << "p1";
    QTest::newRow("private without an examinee") << "participant_private" << "" << "";
}

void tst_IssuePlanForm::buildsTheDossierEntry()
{
    QFETCH(QString, scope);
    QFETCH(QString, examinee);
    QFETCH(QString, subject);
    DossierForm form;
    form.kind = "event";
    form.status = "reported";
    form.scope = scope;
    form.sourceId = "s1";
    form.timePrecision = "approximate";
    form.eventTime = " 21:40 ";
    form.reportedTime = "";
    form.location = " yard ";
    form.related = "a,,b, c";
    form.revisionReason = " fixed ";
    form.text = "  Van seen at 21:40 by neighbour \n";
    form.supersedes = "old";
    form.examineeId = examinee;
    form.confirmed = true;
    const QJsonObject entry = dossierEntryFromForm(form);
    QCOMPARE(entry.value("contract").toString(), QStringLiteral("case-dossier-entry-1"));
    QCOMPARE(entry.value("subject_id").toString(), subject);
    QCOMPARE(entry.value("text").toString(), QStringLiteral("Van seen at 21:40 by neighbour"));
    QCOMPARE(entry.value("event_time").toString(), QStringLiteral("21:40"));
    QCOMPARE(entry.value("location").toString(), QStringLiteral("yard"));
    QCOMPARE(entry.value("revision_reason").toString(), QStringLiteral("fixed"));
    // The text "a,,b, c" loses its empty piece and the blank before c, which leaves three ids.
    QCOMPARE(entry.value("related_ids").toArray(), (QJsonArray{"a", "b", "c"}));
    QCOMPARE(entry.value("supersedes").toString(), QStringLiteral("old"));
    QCOMPARE(entry.value("use_confirmed").toBool(), true);
    // Pins the whole set of members: one added to or dropped from the entry fails here even if no
    // line above names it.
    QCOMPARE(entry.size(), 15);
}

QTEST_APPLESS_MAIN(tst_IssuePlanForm)
#include "tst_IssuePlanForm.moc"
