/*
 * Checks the repositories for question rules, issue templates and question templates, which share
 * one pattern: save() inserts or updates depending on the record's id, list() returns everything
 * sorted, and readRow() turns a row of texts into a record. Saved data is verified through list()
 * as well as by querying the database directly with sqliteCli or comparing cliDump output. Small
 * builder functions supply valid records, and the refusal tests spoil one field to see which
 * schema constraint answers. Error texts are compared word for word, so they form part of what the
 * repositories must keep.
 */
#include "WorkflowTestDatabase.h"
#include "SqliteTestSupport.h"

#include "workflow/repositories/IssueTemplateRepository.h"
#include "workflow/repositories/QuestionRuleRepository.h"
#include "workflow/repositories/QuestionTemplateRepository.h"

#include <QDir>
#include <QtTest>

namespace {

// Pattern and message are fixed, non-empty values because the schema refuses empty ones. The id
// keeps its default, so the first save() of such a record is an insert.
QuestionRuleRecord rule(const QString &name, const QString &type, const QString &severity,
                        bool active = true)
{
    QuestionRuleRecord r;
    r.rule_name = name;
    r.rule_type = type;
    r.severity = severity;
    r.pattern_text = QStringLiteral("never");
    r.message_text = QStringLiteral("Avoid absolute words.");
    r.active_flag = active;
    return r;
}

// The location anchor and the active flag are left at their defaults; tests that depend on them
// set them. Issue type is a parameter because it is the first sort key of the list.
IssueTemplateRecord issueTemplate(const QString &name, const QString &type)
{
    IssueTemplateRecord r;
    r.template_name = name;
    r.issue_type = type;
    r.description = QStringLiteral("Direct involvement");
    r.default_issue_title = QStringLiteral("Did the examinee take it?");
    r.default_issue_statement = QStringLiteral("Whether the examinee took the item");
    r.default_action_verb = QStringLiteral("take");
    r.default_target_object_label = QStringLiteral("the item");
    r.requires_time_anchor = true;
    return r;
}

// The language has no default here, so each caller has to state it, and one test passes an empty
// string on purpose. The braces in the text are plain characters to the repository and come back
// unchanged.
QuestionTemplateRecord questionTemplate(const QString &name, const QString &type,
                                        const QString &language)
{
    QuestionTemplateRecord r;
    r.template_name = name;
    r.issue_type = type;
    r.question_type = QStringLiteral("relevant");
    r.language_code = language;
    r.template_text = QStringLiteral("Did you {verb} the {object}?");
    r.notes = QStringLiteral("placeholders filled at generation");
    return r;
}

// Reduces a list to its names, so an order can be compared in one step and a failure shows the
// names.
QStringList names(const QVector<QuestionRuleRecord> &list)
{
    QStringList out;
    for (const QuestionRuleRecord &r : list)
        out << r.rule_name;
    return out;
}

}

// The tests that expect particular ids rely on getting a new database each: the first record saved
// there has id 1, the next one 2, and so on.
class tst_QuestionRuleTemplateRepositories : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here stops Qt Test from running the other slots, which could not work without
        // the schema.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void ruleInsertThenUpdate()
    {
        WorkflowTestDatabase db;
        QuestionRuleRepository repo(db.path());
        // The id decides what save() does. This record starts with 0 and is inserted; afterwards
        // it carries the new id, so saving the same object again updates its row.
        QuestionRuleRecord r = rule(QStringLiteral("Absolutes"), QStringLiteral("warning_word"),
                                    QStringLiteral("warning"));
        QString error = QStringLiteral("untouched");
        QVERIFY(repo.save(r, error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(r.question_rule_id, 1);
        // save() hands back the id but not the timestamps. A caller who wants to show them has to
        // read the record again through list().
        QVERIFY(r.created_at.isEmpty());
        // The last "1" says that updated_at is already filled by the insert, not first by an
        // update.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT rule_name||'|'||rule_type||'|'||severity||'|'||active_flag||'|'||"
                     "(updated_at IS NOT NULL) FROM question_rules;")),
                 QStringLiteral("Absolutes|warning_word|warning|1|1"));

        r.rule_name = QStringLiteral("Absolute words");
        r.active_flag = false;
        QVERIFY(repo.save(r, error));
        QCOMPARE(r.question_rule_id, 1);
        // The count comes first in the text: "1" proves that the second save changed the existing
        // row instead of adding another.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT count(*)||'|'||rule_name||'|'||active_flag FROM question_rules;")),
                 QStringLiteral("1|Absolute words|0"));

        QVector<QuestionRuleRecord> list;
        QVERIFY(repo.list(list, error));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().rule_name, QStringLiteral("Absolute words"));
        QCOMPARE(list.first().active_flag, false);
        QVERIFY(!list.first().created_at.isEmpty());
        QVERIFY(!list.first().updated_at.isEmpty());

        // An id that no row has: success, nothing changes.
        const QString before = cliDump(db.path());
        // Since this save reports success, a true result does not tell a caller that the row still
        // exists, for instance after it was deleted elsewhere.
        QuestionRuleRecord ghost = r;
        ghost.question_rule_id = 40;
        ghost.rule_name = QStringLiteral("ghost");
        QVERIFY(repo.save(ghost, error));
        QCOMPARE(cliDump(db.path()), before);
    }

    void ruleRefusals_data()
    {
        // "field" selects what the spoil lambda breaks. "long message_text" matches none of its
        // names and so reaches the final branch.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty name") << "rule_name" << "CHECK constraint failed: length(rule_name) BETWEEN 1 AND 200";
        QTest::newRow("empty type") << "rule_type" << "CHECK constraint failed: length(rule_type) BETWEEN 1 AND 50";
        QTest::newRow("empty severity") << "severity" << "CHECK constraint failed: length(severity) BETWEEN 1 AND 30";
        QTest::newRow("empty pattern") << "pattern_text" << "CHECK constraint failed: length(pattern_text) BETWEEN 1 AND 500";
        QTest::newRow("empty message") << "message_text" << "CHECK constraint failed: length(message_text) BETWEEN 1 AND 1000";
        QTest::newRow("long message") << "long message_text" << "CHECK constraint failed: length(message_text) BETWEEN 1 AND 1000";
    }

    void ruleRefusals()
    {
        QFETCH(QString, field);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QuestionRuleRepository repo(db.path());
        // This row must survive both refused calls, and it gives the update something to address.
        QuestionRuleRecord stored = rule(QStringLiteral("Kept"), QStringLiteral("banned_word"),
                                         QStringLiteral("error"));
        QString error;
        QVERIFY(repo.save(stored, error));
        const QString before = cliDump(db.path());

        // Clears or overfills one field at a time. The last branch uses 1001 characters, one more
        // than the 1000 allowed.
        auto spoil = [&](QuestionRuleRecord &r) {
            if (field == QLatin1String("rule_name"))
                r.rule_name.clear();
            else if (field == QLatin1String("rule_type"))
                r.rule_type.clear();
            else if (field == QLatin1String("severity"))
                r.severity.clear();
            else if (field == QLatin1String("pattern_text"))
                r.pattern_text.clear();
            else if (field == QLatin1String("message_text"))
                r.message_text.clear();
            else
                r.message_text = QString(1001, QLatin1Char('m'));
        };
        // Both the insert and the update are refused, and neither changes anything.
        QuestionRuleRecord fresh = rule(QStringLiteral("New"), QStringLiteral("t"), QStringLiteral("s"));
        // This record has id 0, so save() takes the insert path, and the id must still be 0 after
        // the refusal.
        spoil(fresh);
        QVERIFY(!repo.save(fresh, error));
        QCOMPARE(error, QStringLiteral("Failed to save question rule: ") + engine);
        QCOMPARE(fresh.question_rule_id, 0);
        // The copy has the id of the stored rule, which leads save() to the update path. Both
        // paths report with the same prefix, so the message does not say which one failed.
        QuestionRuleRecord changed = stored;
        spoil(changed);
        // Both refusals give the same text. Without clearing it, the second comparison could pass
        // on what the first call left behind.
        error.clear();
        QVERIFY(!repo.save(changed, error));
        QCOMPARE(error, QStringLiteral("Failed to save question rule: ") + engine);
        QCOMPARE(cliDump(db.path()), before);
    }

    void ruleListOrder()
    {
        WorkflowTestDatabase db;
        QuestionRuleRepository repo(db.path());
        // Sorting goes by type, then severity, then name, then id. The input is shuffled so that
        // each key has to decide somewhere: type puts "b-error" first, severity puts "w-error"
        // before the warnings, and the name puts "w-warn-a" before "w-warn-b".
        const QVector<QuestionRuleRecord> input{
            rule(QStringLiteral("w-warn-b"), QStringLiteral("warning_word"), QStringLiteral("warning")),
            rule(QStringLiteral("b-error"), QStringLiteral("banned_word"), QStringLiteral("error"), false),
            rule(QStringLiteral("w-error"), QStringLiteral("warning_word"), QStringLiteral("error")),
            rule(QStringLiteral("w-warn-a"), QStringLiteral("warning_word"), QStringLiteral("warning")),
            rule(QStringLiteral("same"), QStringLiteral("max_length"), QStringLiteral("info")),
            rule(QStringLiteral("same"), QStringLiteral("max_length"), QStringLiteral("info")),
        };
        QString error;
        // The loop takes copies because save() writes an id into its argument and the input is
        // const.
        for (QuestionRuleRecord r : input)
            QVERIFY2(repo.save(r, error), qPrintable(error));
        QVector<QuestionRuleRecord> list;
        QVERIFY(repo.list(list, error));
        QCOMPARE(names(list), (QStringList{"b-error", "same", "same", "w-error", "w-warn-a", "w-warn-b"}));
        // The inactive rule is part of the list, so code that applies rules has to look at
        // active_flag itself.
        QVERIFY(!list.first().active_flag);
        // The two "same" rules agree in type, severity and name. They were saved fifth and sixth,
        // and the lower id comes first, which keeps the order stable between calls.
        QCOMPARE(list.at(1).question_rule_id, 5);
        QCOMPARE(list.at(2).question_rule_id, 6);
    }

    void issueTemplateStoresEmptyTextsNotNull()
    {
        WorkflowTestDatabase db;
        IssueTemplateRepository repo(db.path());
        IssueTemplateRecord r = issueTemplate(QStringLiteral("Theft"), QStringLiteral("theft"));
        // clear() produces a null QString. The repository must store it as '' so that a cleared
        // field and a column holding NULL stay distinct in the table.
        r.description.clear();
        r.default_target_object_label.clear();
        r.requires_location_anchor = true;
        r.active_flag = false;
        QString error;
        QVERIFY2(repo.save(r, error), qPrintable(error));
        QCOMPARE(r.issue_template_id, 1);
        // Expected is "0|0|0|110": the description is not NULL and has length 0, the object label
        // is not NULL, both anchors are on and the active flag is off.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (description IS NULL)||'|'||length(description)||'|'||"
                     "(default_target_object_label IS NULL)||'|'||requires_time_anchor||"
                     "requires_location_anchor||active_flag FROM issue_templates;")),
                 QStringLiteral("0|0|0|110"));

        // This row bypasses the repository, which would not write a NULL text. It stands for rows
        // that come from elsewhere, with a NULL description and the other columns left to the
        // table's defaults.
        RawConnection raw(db.path());
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO issue_templates (template_name, issue_type, description) "
            "VALUES ('Raw', 'fraud', NULL);")));
        QVector<IssueTemplateRecord> list;
        QVERIFY(repo.list(list, error));
        QCOMPARE(list.size(), 2);
        // "Raw" comes first although it was added last, because its type 'fraud' sorts before
        // 'theft'.
        QCOMPARE(list.at(0).template_name, QStringLiteral("Raw"));
        // A NULL in the table is read as an empty string, so readers of the record do not see a
        // difference between the two.
        QVERIFY(list.at(0).description.isEmpty());
        QVERIFY(list.at(0).default_issue_title.isEmpty());
        // The raw insert did not mention the flag, so a template is active unless it is switched
        // off.
        QVERIFY(list.at(0).active_flag);
        QCOMPARE(list.at(1).default_issue_title, r.default_issue_title);
        QVERIFY(list.at(1).requires_time_anchor);
        QVERIFY(list.at(1).requires_location_anchor);
        QVERIFY(!list.at(1).active_flag);

        // The record still has id 1 from the first save, so this is an update. The flag goes from
        // off to on, which shows that an update writes it too.
        r.template_name = QStringLiteral("Theft (edited)");
        r.active_flag = true;
        QVERIFY(repo.save(r, error));
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT template_name||'|'||active_flag FROM issue_templates WHERE issue_template_id=1;")),
                 QStringLiteral("Theft (edited)|1"));
    }

    void issueTemplateRefusals_data()
    {
        // "which" is the number of the case in the switch below; the two must be kept in step when
        // a row is added.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty name") << 0 << "CHECK constraint failed: length(template_name) BETWEEN 1 AND 200";
        QTest::newRow("empty issue type") << 1 << "CHECK constraint failed: length(issue_type) BETWEEN 1 AND 50";
        QTest::newRow("long title") << 2 << "CHECK constraint failed: length(default_issue_title) <= 200";
        QTest::newRow("long verb") << 3 << "CHECK constraint failed: length(default_action_verb) <= 50";
        QTest::newRow("long description") << 4 << "CHECK constraint failed: length(description) <= 1000";
    }

    void issueTemplateRefusals()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        IssueTemplateRepository repo(db.path());
        IssueTemplateRecord r = issueTemplate(QStringLiteral("T"), QStringLiteral("theft"));
        // Overlong values are one character past the limit, such as 201 for a title of at most
        // 200. The default branch serves row 4.
        switch (which) {
        case 0: r.template_name.clear(); break;
        case 1: r.issue_type.clear(); break;
        case 2: r.default_issue_title = QString(201, QLatin1Char('t')); break;
        case 3: r.default_action_verb = QString(51, QLatin1Char('v')); break;
        default: r.description = QString(1001, QLatin1Char('d')); break;
        }
        QString error;
        QVERIFY(!repo.save(r, error));
        QCOMPARE(error, QStringLiteral("Failed to save issue template: ") + engine);
        // The record keeps id 0, so it can be corrected and saved again as an insert.
        QCOMPARE(r.issue_template_id, 0);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM issue_templates;")),
                 QStringLiteral("0"));
    }

    void issueTemplateListOrder()
    {
        WorkflowTestDatabase db;
        IssueTemplateRepository repo(db.path());
        QString error;
        // "Alpha" with type "theft" occurs twice on purpose: the table accepts templates with
        // equal names, and the list has to put them in a fixed order.
        const QList<QPair<QString, QString>> input{
            {"Zeta", "theft"}, {"Alpha", "theft"}, {"Omega", "assault"}, {"Alpha", "theft"}};
        for (const auto &p : input) {
            IssueTemplateRecord r = issueTemplate(p.first, p.second);
            QVERIFY(repo.save(r, error));
        }
        QVector<IssueTemplateRecord> list;
        QVERIFY(repo.list(list, error));
        QStringList got;
        // The id is part of the text because the two "Alpha" entries could not be told apart
        // otherwise.
        for (const IssueTemplateRecord &r : list)
            got << r.issue_type + QLatin1Char('/') + r.template_name + QLatin1Char('/')
                       + QString::number(r.issue_template_id);
        // Type comes first, then name, then id. "Omega" was saved third but leads because of
        // "assault", and of the two equal entries number 2 precedes number 4.
        QCOMPARE(got, (QStringList{"assault/Omega/3", "theft/Alpha/2", "theft/Alpha/4", "theft/Zeta/1"}));
    }

    void questionTemplateLanguageIsNeverDefaulted()
    {
        WorkflowTestDatabase db;
        QuestionTemplateRepository repo(db.path());
        // A missing language must reach the database as it is and be refused there. If the
        // repository filled in some language, a template could end up filed under the wrong one
        // without notice.
        QuestionTemplateRecord r = questionTemplate(QStringLiteral("Direct"), QStringLiteral("theft"),
                                                    QString());
        // Confirms that the record itself carries no language before the save, so the refusal
        // below is caused by the missing value.
        QCOMPARE(r.language_code, QString());
        QString error;
        QVERIFY(!repo.save(r, error));
        QCOMPARE(error, QStringLiteral("Failed to save question template: CHECK constraint failed: "
                                       "length(language_code) BETWEEN 1 AND 10"));
        QCOMPARE(r.question_template_id, 0);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_templates;")),
                 QStringLiteral("0"));
    }

    void questionTemplateRefusals_data()
    {
        // As with the issue templates, the number selects a case of the switch, and the last row
        // falls to the default branch.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("engine");
        QTest::newRow("empty name") << 0 << "CHECK constraint failed: length(template_name) BETWEEN 1 AND 200";
        QTest::newRow("empty question type") << 1 << "CHECK constraint failed: length(question_type) BETWEEN 1 AND 30";
        QTest::newRow("empty text") << 2 << "CHECK constraint failed: length(template_text) BETWEEN 1 AND 500";
        QTest::newRow("long language") << 3 << "CHECK constraint failed: length(language_code) BETWEEN 1 AND 10";
        QTest::newRow("long notes") << 4 << "CHECK constraint failed: length(notes) <= 1000";
    }

    void questionTemplateRefusals()
    {
        QFETCH(int, which);
        QFETCH(QString, engine);
        WorkflowTestDatabase db;
        QuestionTemplateRepository repo(db.path());
        QuestionTemplateRecord r = questionTemplate(QStringLiteral("T"), QStringLiteral("theft"),
                                                    QStringLiteral("en"));
        // The language in case 3 has 12 characters where at most 10 are allowed. The check
        // concerns length, so this row says nothing about which language codes are known.
        switch (which) {
        case 0: r.template_name.clear(); break;
        case 1: r.question_type.clear(); break;
        case 2: r.template_text.clear(); break;
        case 3: r.language_code = QStringLiteral("en-GB-oxford"); break;
        default: r.notes = QString(1001, QLatin1Char('n')); break;
        }
        QString error;
        QVERIFY(!repo.save(r, error));
        QCOMPARE(error, QStringLiteral("Failed to save question template: ") + engine);
        QCOMPARE(sqliteCli(db.path(), QStringLiteral("SELECT count(*) FROM question_templates;")),
                 QStringLiteral("0"));
    }

    void questionTemplateRoundTripAndOrder()
    {
        WorkflowTestDatabase db;
        QuestionTemplateRepository repo(db.path());
        QString error;
        // The parts are name, issue type and language. "B" is saved before "A" so that the order
        // of insertion cannot pass for the order by name.
        const QList<QStringList> input{{"B", "theft", "fr"}, {"A", "theft", "fr"},
                                       {"C", "theft", "en"}, {"Z", "assault", "he"}};
        for (const QStringList &p : input) {
            QuestionTemplateRecord r = questionTemplate(p.at(0), p.at(1), p.at(2));
            // One template is switched off to show that the list includes inactive ones as well.
            if (p.at(0) == QLatin1String("C"))
                r.active_flag = false;
            QVERIFY2(repo.save(r, error), qPrintable(error));
        }
        QVector<QuestionTemplateRecord> list;
        QVERIFY(repo.list(list, error));
        QStringList got;
        for (const QuestionTemplateRecord &r : list)
            got << r.issue_type + QLatin1Char('/') + r.language_code + QLatin1Char('/') + r.template_name;
        // Sorted by issue type, then language, then name. "Z" leads although "he" comes after "en"
        // and "fr", because its type outranks the language.
        QCOMPARE(got, (QStringList{"assault/he/Z", "theft/en/C", "theft/fr/A", "theft/fr/B"}));
        QVERIFY(!list.at(1).active_flag);
        QCOMPARE(list.at(2).template_text, QStringLiteral("Did you {verb} the {object}?"));
        QCOMPARE(list.at(2).notes, QStringLiteral("placeholders filled at generation"));

        // A record taken from list() carries its id, so it can be changed and saved directly.
        // Position 2 is template "A", the one queried below.
        QuestionTemplateRecord edit = list.at(2);
        edit.notes.clear();
        QVERIFY(repo.save(edit, error));
        // "00" means that the cleared notes are not NULL and have length 0, so an update stores
        // empty text just as an insert does.
        QCOMPARE(sqliteCli(db.path(), QStringLiteral(
                     "SELECT (notes IS NULL)||length(notes) FROM question_templates WHERE template_name='A';")),
                 QStringLiteral("00"));
    }

    void failuresWithoutHandleOrTable()
    {
        // A folder cannot be opened as a database: no handle, so the prepare message stands alone.
        QTemporaryDir dir;
        QuestionRuleRepository rules(dir.path());
        IssueTemplateRepository issues(dir.path());
        QuestionTemplateRepository questions(dir.path());
        // Each list starts with one default record, so the isEmpty() checks prove that a failed
        // call clears its output.
        QVector<QuestionRuleRecord> ruleList{QuestionRuleRecord()};
        QVector<IssueTemplateRecord> issueList{IssueTemplateRecord()};
        QVector<QuestionTemplateRecord> questionList{QuestionTemplateRecord()};
        QString error;
        QVERIFY(!rules.list(ruleList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question rule list"));
        QVERIFY(ruleList.isEmpty());
        QVERIFY(!issues.list(issueList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare issue template list"));
        QVERIFY(issueList.isEmpty());
        QVERIFY(!questions.list(questionList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question template list"));
        QVERIFY(questionList.isEmpty());
        // These records are empty and would break several constraints, yet the message is about
        // preparing: without a handle the values are not looked at.
        QuestionRuleRecord r;
        IssueTemplateRecord i;
        QuestionTemplateRecord q;
        QVERIFY(!rules.save(r, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question rule save"));
        QVERIFY(!issues.save(i, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare issue template save"));
        QVERIFY(!questions.save(q, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question template save"));

        // This path can be opened, but the database has no tables. Here SQLite does have something
        // to say, so its text follows the repository's message after a colon, unlike in the cases
        // above.
        QuestionRuleRepository empty(QDir(dir.path()).filePath(QStringLiteral("empty.db")));
        QVERIFY(!empty.list(ruleList, error));
        QCOMPARE(error, QStringLiteral("Failed to prepare question rule list: no such table: question_rules"));
    }

    void readersNeedTheirColumns()
    {
        // An issue template needs twelve values. With eleven the reader returns a default record,
        // with id 0 and the active flag on, so the flag alone does not tell whether a row was
        // read.
        SqliteRow row;
        for (int i = 0; i < 11; ++i)
            row << QStringLiteral("7");
        QCOMPARE(IssueTemplateRepository::readRow(row).issue_template_id, 0);
        QVERIFY(IssueTemplateRepository::readRow(row).active_flag);
        // The twelfth value is created_at. updated_at would come after it and stays empty when the
        // row ends here.
        row << QStringLiteral("created");
        QCOMPARE(IssueTemplateRepository::readRow(row).issue_template_id, 7);
        QCOMPARE(IssueTemplateRepository::readRow(row).created_at, QStringLiteral("created"));
        QVERIFY(IssueTemplateRepository::readRow(row).updated_at.isEmpty());

        // Takes eight of the values, one too few for a question template. The ninth is created_at,
        // and the tenth, updated_at, is optional.
        SqliteRow q = row.mid(0, 8);
        QCOMPARE(QuestionTemplateRepository::readRow(q).question_template_id, 0);
        q << QStringLiteral("c");
        QCOMPARE(QuestionTemplateRepository::readRow(q).created_at, QStringLiteral("c"));
        QVERIFY(QuestionTemplateRepository::readRow(q).updated_at.isEmpty());
        q << QStringLiteral("u");
        QCOMPARE(QuestionTemplateRepository::readRow(q).updated_at, QStringLiteral("u"));

        // A rule needs nine values, and the ninth is already updated_at. Unlike both templates, it
        // has no optional column at the end here, so a query that leaves out updated_at yields a
        // default record.
        SqliteRow r = row.mid(0, 8);
        QCOMPARE(QuestionRuleRepository::readRow(r).question_rule_id, 0);
        r << QStringLiteral("u");
        QCOMPARE(QuestionRuleRepository::readRow(r).question_rule_id, 7);
        QCOMPARE(QuestionRuleRepository::readRow(r).updated_at, QStringLiteral("u"));
    }
};

// Supplies its own main(), so this test is built as a program separate from other test files that
// do the same.
QTEST_GUILESS_MAIN(tst_QuestionRuleTemplateRepositories)
#include "tst_QuestionRuleTemplateRepositories.moc"
