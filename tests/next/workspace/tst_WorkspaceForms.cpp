/*
 * Checks the functions behind the workspace forms against a real Store in a temporary folder: what
 * they save, what they refuse and what they do when a dialog is cancelled. The dialogs are passed
 * in as a function, so ScriptedAsk can stand in for the user and no window is needed. The usual
 * path is to build a scene, take counts() of the database, run the form inside messageOf() and
 * compare message and counts afterwards. The snapshot has to come after the scene is built, or the
 * scene's own rows would look like writes by the form.
 */
#include "tests/next/PlanTestSupport.h"

#include "next/workspace/WorkspaceForms.h"

#include <QTest>

#include <memory>

using namespace KestrilonNext;

namespace {

// Gives one line of six numbers joined by commas, in the order persons, cases, sources,
// assertions, questions, audit. With the audit included, an action that leaves nothing but an
// audit entry still changes the line. A row rewritten in place does not, so editWording() compares
// payloads as well.
const char countsSql[] = "SELECT (SELECT count(*) FROM persons)||','||(SELECT count(*) FROM cases)||','||"
                         "(SELECT count(*) FROM sources)||','||(SELECT count(*) FROM assertions)||','||"
                         "(SELECT count(*) FROM questions)||','||(SELECT count(*) FROM audit)";

// Row counts of the tables the forms write, and of the audit, read with the real sqlite3.
QString counts(const QString &db)
{
    // Takes the path and not the Store, so it also works once the Store has been destroyed, as
    // storeDestroyedDuringDialog() needs.
    return StoreTest::sqlite(db, countsSql);
}

// A scripted examiner: answers the dialogs in order and records what it was asked.
struct ScriptedAsk
{
    // The text is handed over even when accept is false, so a form that ignores a cancel and uses
    // the text anyway is caught.
    struct Reply
    {
        bool accept;
        QString text;
    };
    QList<Reply> replies;
    QStringList asked; // "title|label|initial|multi"
    std::function<void()> during; // runs inside the first dialog

    // The returned function keeps a pointer to this object, so the ScriptedAsk has to outlive
    // every use of it.
    AskTextFunction function()
    {
        return [this](const QString &title, const QString &label, const QString &initial, bool multiLine,
                      QString &answer) {
            // Recorded before anything else happens, so a dialog that is cancelled or has no reply
            // left still shows up in the list.
            asked << QStringList{title, label, initial, multiLine ? "multi" : "single"}.join('|');
            if (during) {
                // The callback is moved out and the member cleared before it runs, so it runs once
                // and a dialog opened from inside it would not start it again. The explicit null
                // is needed because a moved-from std::function has no specified content.
                auto run = std::move(during);
                during = nullptr;
                run();
            }
            // An unplanned dialog counts as cancelled, so the test goes on and can report it
            // through the number of entries in asked.
            if (replies.isEmpty())
                return false;
            const Reply reply = replies.takeFirst();
            answer = reply.text;
            return reply.accept;
        };
    }
};

}

// Slots that open a Store make their own folder and database, so they do not depend on the order
// in which they run.
class tst_WorkspaceForms : public QObject
{
    Q_OBJECT

private slots:
    void badInput_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        // An action is the kind of form, a colon, and the text for its required field. Rows with
        // spaces, a tab or a line break check that blank text counts as empty.
        QTest::newRow("empty name") << "examinee:" << "Name is required";
        QTest::newRow("name of spaces") << "examinee:   " << "Name is required";
        QTest::newRow("empty case title") << "case:" << "Case title is required";
        QTest::newRow("case title of a tab") << "case:\t" << "Case title is required";
        QTest::newRow("source without a reference") << "source:" << "Source reference is required";
        QTest::newRow("assertion without text") << "assertion:" << "Assertion text required";
        QTest::newRow("assertion text of spaces") << "assertion: \n " << "Assertion text required";
    }

    // A refused form writes nothing: the same row counts and audit count before and after.
    void badInput()
    {
        QFETCH(QString, action);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const QString db = folders.path("forms.ksnext");
        Store store;
        store.open(db, true);
        const StoreTest::Scene scene = StoreTest::makeScene(store);
        const QString before = counts(db);
        const QString kind = action.section(':', 0, 0);
        // Takes everything after the first colon unchanged, so "assertion: \n " hands the form a
        // space, a line break and a space.
        const QString text = action.section(':', 1);
        const QString actual = StoreTest::messageOf([&] {
            if (kind == "examinee")
                saveExamineeForm(store, ExamineeForm{text, "English", "1980", "Driver", "050-1234567", "none"});
            else if (kind == "case")
                saveCaseForm(store, CaseForm{text, "Details"});
            else if (kind == "source")
                addSourceForm(store, scene.caseId, text);
            else
                addAssertionForm(store, scene.caseId, scene.sourceId, AssertionForm{text, "take", "May", "reported"});
        });
        QCOMPARE(actual, message);
        QCOMPARE(counts(db), before);
    }

    // A source or assertion without a selected case or source is refused by the Store.
    void missingParents()
    {
        StoreTest::Folders folders;
        const QString db = folders.path("forms.ksnext");
        Store store;
        store.open(db, true);
        const StoreTest::Scene scene = StoreTest::makeScene(store);
        const QString before = counts(db);
        // Compared with the text for "no error" and not with an exact message, since these
        // refusals come from the Store and not from the form's own checks. The other ids are
        // valid, so the missing parent is the one reason to refuse.
        QVERIFY(StoreTest::messageOf([&] { addSourceForm(store, QString(), "Report 18"); }) != "<no error>");
        QVERIFY(StoreTest::messageOf([&] {
                    addAssertionForm(store, scene.caseId, QString(), AssertionForm{"The van", "", "", "reported"});
                }) != "<no error>");
        QVERIFY(StoreTest::messageOf([&] {
                    addAssertionForm(store, QString(), scene.sourceId, AssertionForm{"The van", "", "", "reported"});
                }) != "<no error>");
        QCOMPARE(counts(db), before);
    }

    // The records the forms build, as stored; the examinee's name never reaches the file in the
    // clear.
    void savedRecords()
    {
        StoreTest::Folders folders;
        const QString db = folders.path("case.ksnext");
        Store store;
        store.open(db, true);
        const ExamineeForm examinee{"Yael Ben-Ami", "English", "1984", "Courier", "+972-50-555-0100", "Reads Hebrew"};
        const QString personId = saveExamineeForm(store, examinee);
        // The stored person must equal the record built from the form plus the id given on saving.
        // Comparing whole objects also catches a field that was added, lost or changed on the way.
        QJsonObject expectedPerson = examineeRecord(examinee);
        QCOMPARE(expectedPerson.value("source").toString(), QStringLiteral("operator_entry_unverified"));
        expectedPerson.insert("id", personId);
        QCOMPARE(store.loadRecord("persons", personId), expectedPerson);

        const QString caseId = saveCaseForm(store, CaseForm{"  Warehouse  ", "Timeline"});
        // Blank titles are refused, but an accepted title is stored as typed: the two spaces on
        // either side of Warehouse are still there.
        QCOMPARE(store.loadRecord("cases", caseId).value("title").toString(), QStringLiteral("  Warehouse  "));
        const QString sourceId = addSourceForm(store, caseId, "Report 17");
        const QJsonObject source = store.loadRecord("sources", sourceId);
        QCOMPARE(source.value("reference").toString(), QStringLiteral("Report 17"));
        // The form takes no verification value, so a new source starts out as unverified.
        QCOMPARE(source.value("verification").toString(), QStringLiteral("unverified"));
        const QString assertionId =
            addAssertionForm(store, caseId, sourceId, AssertionForm{"The van was driven", "drive the van", "3 May", "disputed"});
        const QJsonObject assertion = store.loadRecord("assertions", assertionId);
        QCOMPARE(assertion.value("text").toString(), QStringLiteral("The van was driven"));
        QCOMPARE(assertion.value("action").toString(), QStringLiteral("drive the van"));
        QCOMPARE(assertion.value("time_scope").toString(), QStringLiteral("3 May"));
        QCOMPARE(assertion.value("status").toString(), QStringLiteral("disputed"));
        // One save has to give one row, which a second insert under another id would break without
        // showing in the checks above.
        QCOMPARE(StoreTest::sqlite(db, "SELECT count(*) FROM persons"), QStringLiteral("1"));
        QCOMPARE(StoreTest::sqlite(db, "SELECT count(*) FROM assertions"), QStringLiteral("1"));

        QFile file(db);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Looks in the raw bytes for the distinctive parts of name and phone number, so it would
        // also find them in a record that stores the pieces separately.
        QCOMPARE(bytes.count("Ben-Ami"), 0);
        QCOMPARE(bytes.count("555-0100"), 0);
    }

    void selectorCodes()
    {
        // Compared as whole lists, so adding, renaming or reordering a code fails here.
        // reviewDecision() below shows why order can matter: there a choice is matched to its code
        // by position.
        QCOMPARE(assertionStatusCodes(), (QStringList{"reported", "corroborated", "disputed", "refuted", "unknown"}));
        QCOMPARE(manualQuestionTypeCodes(), (QStringList{"relevant", "neutral", "comparison", "instruction"}));
        QStringList labels;
        for (const QString &code : preparationStepCodes())
            labels << preparationStepLabel(code);
        QCOMPARE(labels, (QStringList{"Verify identity", "Define the scope of inquiry",
                                      "Explain the procedure and document voluntary consent",
                                      "Review suitability for this session", "Review every question and comprehension",
                                      QString::fromUtf8(u8"Check equipment, timing and storage — no live connection in this mode")}));
        // Text that is not a step code gives an empty label; it is not echoed back.
        QCOMPARE(preparationStepLabel("Identity"), QString());
    }

    // "Edit selected wording" without a selected question: "Select a question" and no dialog.
    void editWithoutQuestion()
    {
        StoreTest::Folders folders;
        const QString db = folders.path("forms.ksnext");
        Store store;
        store.open(db, true);
        ScriptedAsk ask;
        // The script holds no replies, and the empty list of questions asked proves that the
        // missing selection is noticed before the dialog opens.
        QCOMPARE(StoreTest::messageOf([&] { editQuestionWording(store, QString(), ask.function()); }),
                 QStringLiteral("Select a question"));
        QVERIFY(ask.asked.isEmpty());
    }

    void editWording_data()
    {
        // The column planned tells whether the question comes from a plan run, which adds a second
        // dialog for the reason. The lists accepts and texts run in parallel, one entry for each
        // dialog.
        QTest::addColumn<bool>("planned");
        QTest::addColumn<QList<bool>>("accepts");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<QString>("outcome"); // "<no error>" with a change, "unchanged", or a message
        QTest::newRow("hand-written, accepted") << false << QList<bool>{true} << QStringList{"Did you drive it?"} << 1
                                                << "<no error>";
        QTest::newRow("hand-written, cancelled") << false << QList<bool>{false} << QStringList{"x"} << 1 << "unchanged";
        QTest::newRow("hand-written, empty wording") << false << QList<bool>{true} << QStringList{"  "} << 1 << "Empty wording";
        QTest::newRow("plan run, with reason") << true << QList<bool>{true, true}
                                               << QStringList{"Did you drive it?", "Clearer verb"} << 2 << "<no error>";
        // The wording is accepted and the reason is a single space: a blank reason is an error,
        // while a cancelled one in the next row is a quiet stop.
        QTest::newRow("plan run, empty reason") << true << QList<bool>{true, true} << QStringList{"Did you drive it?", " "}
                                                << 2 << "Manual plan wording changes require a reason";
        QTest::newRow("plan run, reason cancelled") << true << QList<bool>{true, false}
                                                    << QStringList{"Did you drive it?", "why"} << 2 << "unchanged";
        QTest::newRow("plan run, wording cancelled") << true << QList<bool>{false} << QStringList{"x"} << 1 << "unchanged";
    }

    // The wording dialogs in order; a refusal or a cancel writes nothing.
    void editWording()
    {
        QFETCH(bool, planned);
        QFETCH(QList<bool>, accepts);
        QFETCH(QStringList, texts);
        QFETCH(int, dialogs);
        QFETCH(QString, outcome);
        StoreTest::Folders folders;
        const QString db = folders.path("forms.ksnext");
        Store store;
        store.open(db, true);
        QString examId;
        if (planned) {
            // A question with a plan run behind it cannot be typed in by hand, so the plan and its
            // context are saved first and the questions are generated from them.
            const PlanTest::PlanScene scene = PlanTest::makePlanScene(store);
            PlanTest::savePlan(store, scene, PlanTest::examplePlan(scene.planSourceId));
            PlanTest::saveContext(store, scene);
            PlanTest::generate(store, scene.examId);
            examId = scene.examId;
        } else {
            examId = StoreTest::makeScene(store).examId;
            store.addManualQuestion(examId, StoreTest::manualQuestion());
        }
        const QString questionId = PlanTest::currentQuestionIds(store, examId).first();
        const QJsonObject question = store.loadRecord("questions", questionId);
        // Confirms that the branch above produced the kind of question the row asks for. An empty
        // plan_run_id marks a hand-written one.
        QCOMPARE(!question.value("plan_run_id").toString().isEmpty(), planned);

        ScriptedAsk ask;
        for (int i = 0; i < accepts.size(); ++i)
            ask.replies << ScriptedAsk::Reply{accepts.at(i), texts.at(i)};
        const QString before = counts(db);
        // Covers what the counts cannot see: a payload changed in place keeps the number of rows.
        // The hex form lets binary content be compared as text, and the order by id makes the two
        // readings comparable.
        const QString payloads = StoreTest::sqlite(db, "SELECT hex(payload) FROM questions ORDER BY id");
        bool changed = false;
        const QString message = StoreTest::messageOf([&] { changed = editQuestionWording(store, questionId, ask.function()); });
        QCOMPARE(ask.asked.size(), dialogs);
        // The dialog has to start from the stored wording, so the examiner edits the text instead
        // of typing it again.
        QCOMPARE(ask.asked.first(), "Edit draft|Changes invalidate previous approval|" + question.value("text").toString()
                                        + "|multi");
        if (dialogs == 2)
            QCOMPARE(ask.asked.at(1),
                     QStringLiteral("Manual wording change|Reason required; previous wording and review will be retained||multi"));
        if (outcome == "<no error>") {
            QCOMPARE(message, outcome);
            QVERIFY(changed);
            // The list of current questions must be as long as the set of rows not marked
            // superseded, so a replaced question that is kept in the table does not appear in it.
            QCOMPARE(PlanTest::currentQuestionIds(store, examId).size(),
                     StoreTest::sqlite(db, "SELECT count(*) FROM questions WHERE superseded=0").toInt());
            // The id is looked up again because the test does not assume that the new wording
            // keeps the old id.
            const QString current = PlanTest::currentQuestionIds(store, examId).first();
            QCOMPARE(store.loadRecord("questions", current).value("text").toString(), texts.first());
            QVERIFY(counts(db) != before);
        } else {
            // Cancelling is no error. It shows in the false return value alone, so "unchanged" is
            // translated to the text for "no error" before comparing.
            QCOMPARE(message, outcome == "unchanged" ? QStringLiteral("<no error>") : outcome);
            QVERIFY(!changed);
            QCOMPARE(counts(db), before);
            QCOMPARE(StoreTest::sqlite(db, "SELECT hex(payload) FROM questions ORDER BY id"), payloads);
        }
    }

    void manualDraft_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("basis");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("accepted") << true << "Did you take the van?" << "Report 17" << "<no error>";
        QTest::newRow("cancelled") << false << "Did you take the van?" << "Report 17" << "unchanged";
        // The wording is known before the dialog opens, yet the test expects the dialog in this
        // row too, so the refusal comes after the question about the source.
        QTest::newRow("empty wording") << true << "" << "Report 17" << "Question text required";
        QTest::newRow("empty basis") << true << "Did you take the van?" << " " << "Question basis required";
    }

    void manualDraft()
    {
        QFETCH(bool, accept);
        QFETCH(QString, text);
        QFETCH(QString, basis);
        QFETCH(QString, outcome);
        StoreTest::Folders folders;
        const QString db = folders.path("forms.ksnext");
        Store store;
        store.open(db, true);
        const QString examId = StoreTest::makeScene(store).examId;
        ScriptedAsk ask;
        // The one dialog asks for the basis; the wording and the type come from the form itself.
        ask.replies << ScriptedAsk::Reply{accept, basis};
        const QString before = counts(db);
        QString id;
        const QString message = StoreTest::messageOf([&] {
            id = addManualDraftForm(store, examId, ManualDraftForm{text, "comparison"}, ask.function());
        });
        // Comparing the whole list checks three things at once: one dialog was opened, it was
        // single-line, and it started empty.
        QCOMPARE(ask.asked, QStringList{"Source and rationale|Source / authorized template and rationale||single"});
        if (outcome == "<no error>") {
            QCOMPARE(message, outcome);
            const QJsonObject stored = store.loadRecord("questions", id);
            QCOMPARE(stored.value("text").toString(), text);
            QCOMPARE(stored.value("type").toString(), QStringLiteral("comparison"));
            QCOMPARE(stored.value("basis").toString(), basis);
        } else {
            if (outcome == "unchanged") {
                QCOMPARE(message, QStringLiteral("<no error>"));
                // After a cancel the empty id is the caller's sign that no question was added.
                QVERIFY(id.isEmpty());
            } else {
                QCOMPARE(message, outcome);
            }
            QCOMPARE(counts(db), before);
        }
    }

    // The window, and with it the Store, is destroyed while a dialog is open: nothing more is
    // done and the database file keeps what it had.
    void storeDestroyedDuringDialog_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::newRow("edit wording") << true;
        QTest::newRow("manual draft") << false;
    }

    void storeDestroyedDuringDialog()
    {
        QFETCH(bool, editing);
        StoreTest::Folders folders;
        const QString db = folders.path("forms.ksnext");
        // Held by pointer so that it can be destroyed in the middle of a call, which a local Store
        // could not.
        auto store = std::make_unique<Store>();
        store->open(db, true);
        const QString examId = StoreTest::makeScene(*store).examId;
        const QString questionId = store->addManualQuestion(examId, StoreTest::manualQuestion());
        const QString before = counts(db);
        ScriptedAsk ask;
        // The reply accepts with usable text, so nothing but the vanished Store can keep the form
        // from writing.
        ask.replies << ScriptedAsk::Reply{true, "New wording?"};
        // From the reset onward this reference points to a destroyed object. The form may use it
        // before the dialog, but must not touch it after the dialog returns.
        Store &borrowed = *store;
        ask.during = [&] { store.reset(); };
        // Starts as true, so the false checked below has to come from the form.
        bool result = true;
        if (editing)
            result = editQuestionWording(borrowed, questionId, ask.function());
        else
            result = !addManualDraftForm(borrowed, examId, ManualDraftForm{"Q?", "neutral"}, ask.function()).isEmpty();
        QVERIFY(!result);
        // Proves that the dialog was really opened; otherwise the Store would still exist and the
        // test would have shown nothing.
        QVERIFY(!store);
        QCOMPARE(counts(db), before);
    }

    void reviewDecision_data()
    {
        // A choice is looked up in the list as shown, and its position picks the code. "Reporter"
        // is the third French entry and gives the third code, defer.
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("code");
        const QStringList english{"accept_description", "disagree", "defer", "request_reanalysis"};
        const QStringList french{"Accepter la description", "Désaccord", "Reporter", "Demander une nouvelle analyse"};
        QTest::newRow("defer in English") << english << "defer" << "defer";
        QTest::newRow("defer in French") << french << "Reporter" << "defer";
        QTest::newRow("first") << french << "Accepter la description" << "accept_description";
        QTest::newRow("last") << english << "request_reanalysis" << "request_reanalysis";
        // "Same" stands at positions 0 and 1; the search stops at 0, so the first code is
        // returned.
        QTest::newRow("two entries read alike: the first wins")
            << QStringList{"Same", "Same", "x", "y"} << "Same" << "accept_description";
        QTest::newRow("not in the list") << english << "approve" << "";
        // The French list does not contain the word defer, so the result is empty although a code
        // of that name exists.
        QTest::newRow("a code shown translated is not chosen by its code") << french << "defer" << "";
        // "e" is found at position 4, but the four codes end at position 3. The result has to be
        // empty, without reading past the end.
        QTest::newRow("more entries than codes") << QStringList{"a", "b", "c", "d", "e"} << "e" << "";
    }

    void reviewDecision()
    {
        QFETCH(QStringList, shown);
        QFETCH(QString, chosen);
        QFETCH(QString, code);
        QCOMPARE(analysisReviewDecisionFor(shown, chosen), code);
    }
};

// A core application without a GUI is enough, because the dialogs are plain functions here and no
// widget is created.
QTEST_GUILESS_MAIN(tst_WorkspaceForms)
#include "tst_WorkspaceForms.moc"
