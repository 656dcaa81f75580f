// The consent and compliance tab over a seeded incident, driven through its buttons: the
// consent list and the new consent the form starts, editing in place, a refusal recorded over
// an accepted consent as a record of its own (the accepted row stays as stored, read with the
// sqlite3 shell), the refusals of the service with the database unchanged, persons no longer
// linked and the jurisdiction notice.
#include "ExamTabTest.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "evidence/InterfaceLanguage.h"
#include "workflow/exam/ui/ConsentComplianceTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;

// Each test runs against a freshly seeded incident: init() seeds it and gives its consent known
// values, the test loads a snapshot into a tab and works the tab's widgets, and cleanup() closes
// the database. Results are checked on three sides: the stored rows read with sql(), the tab's
// widgets and consentChanged signal, and the messages collected in m_ask. Those messages have the
// form kind, title and text joined by bars, with the kind "save" for the unsaved input question
// and "warn" for a refusal. An empty list therefore means that the tab asked and reported nothing.
class tst_ConsentComplianceTab : public FullIncidentTabTest
{
    Q_OBJECT

    RecordingAskUser m_ask;
    QDateTime m_since; // read before each test: what it dates "now" lies between this and the check

    // Loads the tab from a new snapshot of the database; it does not make the tab visible. The tab
    // keeps what it was given, so a test that changes the database has to do so before this call,
    // or call it again to see the change.
    void show(ConsentComplianceTab &tab)
    {
        const IncidentWorkspaceSnapshot s = snapshot();
        tab.setWorkspace(s.incident.incident_id, s.casePersons, s.consents, s.jurisdictionRules);
    }
    // This and the three lookups below find a widget by type and object name. findChild returns
    // null when nothing matches and the callers use the result directly, so the object names in
    // the tab and in these tests have to change together.
    static QComboBox *combo(QWidget *tab, const char *name) { return tab->findChild<QComboBox *>(QLatin1String(name)); }
    static QLineEdit *field(QWidget *tab, const char *name) { return tab->findChild<QLineEdit *>(QLatin1String(name)); }
    static QPushButton *button(QWidget *tab, const char *name)
    {
        return tab->findChild<QPushButton *>(QLatin1String(name));
    }
    static QTableWidget *table(QWidget *tab, const char *name)
    {
        return tab->findChild<QTableWidget *>(QLatin1String(name));
    }
    // Dated during the test, however long the machine took: whole seconds, so the start is cut to one.
    bool nearNow(const QString &text) const
    {
        const QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QDateTime since = m_since;
        // Drops the milliseconds. With a start of 10:15:30.750, a record stamped 10:15:30 in the
        // same second would otherwise count as older than the test.
        since.setTime(QTime(since.time().hour(), since.time().minute(), since.time().second()));
        // Text in another format parses to an invalid date and is rejected here, so the check
        // covers the format too.
        return at.isValid() && at >= since && at <= QDateTime::currentDateTime();
    }
    // One consent as a single text, for comparing before and after an action. The timestamps
    // created_at and updated_at are included so that a rewrite with equal values can show up as
    // well.
    QString consentRow(int id)
    {
        return sql("SELECT consent_id, case_person_id, consent_type, consent_version, consent_datetime, accepted_flag, "
                   "witness_name, notes, created_at, updated_at FROM consents WHERE consent_id="
                   + QString::number(id));
    }

private slots:
    // Runs once before the tests. A failure here makes Qt Test skip them all, so a broken database
    // setup is reported once with its reason.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // Taken before the seeding, so it is earlier than anything the test itself dates.
        m_since = QDateTime::currentDateTime();
        m_ask.asked.clear();
        seedFullIncident();
        // A failed check inside seedFullIncident() leaves that function but not this one. Without
        // this return the update below would run on an incomplete incident.
        if (QTest::currentTestFailed())
            return;
        // Has no WHERE clause because the seeded incident holds a single consent. The tests below
        // compare against these values. A statement that returns no rows gives empty text, which
        // is what the comparison expects.
        QCOMPARE(sql("UPDATE consents SET consent_version='v3', consent_datetime='2026-12-01 09:30:00', "
                     "witness_name='Wendy Witness', notes='Signed in the interview room.'"),
                 QString());
    }

    // Runs after each test, also a failed one. The tab is a local of the test and is destroyed by
    // then, so it does not outlive the database it works on.
    void cleanup() { closeDatabase(); }

    void listsConsentsAndStartsANewOne()
    {
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        QTableWidget *consents = table(&tab, "consentTable");
        QCOMPARE(consents->rowCount(), 1);
        // The type column shows the stored code, never its label.
        QCOMPARE(row(consents, 0), (QStringList{"Ann Archer", "kestrilon_exam_consent", "v3", "Consent accepted",
                                                "2026-12-01 09:30:00"}));
        QCOMPARE(consents->layoutDirection(), Qt::LeftToRight);
        QVERIFY(!(consents->item(0, 0)->flags() & Qt::ItemIsEditable));
        // The form holds a new accepted consent for the first person, dated now, type unchosen.
        QCOMPARE(tab.currentConsent().consent_id, 0);
        QCOMPARE(combo(&tab, "consentPerson")->currentText(), QStringLiteral("Ann Archer"));
        QCOMPARE(combo(&tab, "consentType")->currentText(), QStringLiteral("No stored code - select explicitly"));
        QCOMPARE(combo(&tab, "consentAccepted")->currentText(), QStringLiteral("Consent accepted"));
        QVERIFY(nearNow(field(&tab, "consentDate")->text()));
        QVERIFY(field(&tab, "consentVersion")->text().isEmpty());
        const auto *notice = tab.findChild<QLabel *>(QStringLiteral("consentCompliance"));
        QCOMPARE(notice->text(),
                 QStringLiteral("Compliance status: informational. No active jurisdiction rules are configured."));
        QCOMPARE(notice->styleSheet(), QStringLiteral("color: #1f4e79; font-weight: bold;"));
        QCOMPARE(table(&tab, "consentRules")->rowCount(), 0);
        QVERIFY(m_ask.asked.isEmpty());
    }

    // Three rules are inserted and two are shown, because the third has active_flag 0. The first
    // has requires_legal_review 1 and gets the "[Legal Review]" prefix, the second has 0 and shows
    // its summary as stored.
    void activeRulesAreShown()
    {
        QCOMPARE(sql("INSERT INTO jurisdiction_rules (jurisdiction_code, use_case_type, restriction_level, rule_summary, "
                     "requires_legal_review, active_flag) VALUES "
                     "('IL', 'employment', 'restricted', 'Employer exams need written consent.', 1, 1), "
                     "('US-CA', 'employment', 'prohibited', 'Pre-employment exams are barred.', 0, 1), "
                     "('FR', 'criminal', 'info', 'Inactive rule.', 1, 0)"),
                 QString());
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        QTableWidget *rules = table(&tab, "consentRules");
        QCOMPARE(rules->rowCount(), 2);
        QCOMPARE(row(rules, 0), (QStringList{"IL", "employment", "restricted",
                                             "[Legal Review] Employer exams need written consent."}));
        QCOMPARE(row(rules, 1), (QStringList{"US-CA", "employment", "prohibited", "Pre-employment exams are barred."}));
        const auto *notice = tab.findChild<QLabel *>(QStringLiteral("consentCompliance"));
        // With active rules the notice changes both its colour and its wording from the
        // informational form checked in listsConsentsAndStartsANewOne().
        QCOMPARE(notice->styleSheet(), QStringLiteral("color: #8a1f11; font-weight: bold;"));
        QVERIFY(notice->text().startsWith(QStringLiteral("Workflow warning: ")));
    }

    // A refusal over a listed accepted consent is a new record; the signed acceptance stays.
    void refusalOverAnAcceptedConsentIsANewRecord()
    {
        const int acceptedId = sql("SELECT consent_id FROM consents").toInt();
        // Taken before the refusal, to prove afterwards that the accepted row was not touched.
        const QString accepted = consentRow(acceptedId);
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        // Selecting a row loads that consent into the form, which the three checks below confirm
        // before the refusal is recorded.
        table(&tab, "consentTable")->selectRow(0);
        QCOMPARE(tab.currentConsent().consent_id, acceptedId);
        QCOMPARE(field(&tab, "consentWitness")->text(), QStringLiteral("Wendy Witness"));
        QCOMPARE(combo(&tab, "consentType")->currentData().toString(), QStringLiteral("kestrilon_exam_consent"));

        QSignalSpy changed(&tab, &ConsentComplianceTab::consentChanged);
        button(&tab, "consentRecordRefusal")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(consentRow(acceptedId), accepted);
        QCOMPARE(sql("SELECT count(*) FROM consents"), QStringLiteral("2"));
        // Type, version and witness are taken over from the accepted consent, but its notes are
        // not. In SQL, joining with NULL gives NULL, so ifnull keeps missing notes from blanking
        // the whole line.
        QCOMPARE(sql("SELECT case_person_id || '|' || consent_type || '|' || consent_version || '|' || accepted_flag || "
                     "'|' || witness_name || '|' || ifnull(notes, '') FROM consents WHERE consent_id<>"
                     + QString::number(acceptedId)),
                 QString::number(m_full.examineeId) + QStringLiteral("|kestrilon_exam_consent|v3|0|Wendy Witness|"));
        // The refusal is dated when it is recorded and does not inherit the 2026-12-01 of the
        // acceptance.
        QVERIFY(nearNow(sql("SELECT consent_datetime FROM consents WHERE consent_id<>" + QString::number(acceptedId))));

        // Reloaded, the refusal is listed first (newest) and the acceptance beside it.
        show(tab);
        QCOMPARE(table(&tab, "consentTable")->rowCount(), 2);
        QCOMPARE(table(&tab, "consentTable")->item(0, 3)->text(), QStringLiteral("Consent refused"));
        QCOMPARE(table(&tab, "consentTable")->item(1, 3)->text(), QStringLiteral("Consent accepted"));
    }

    // On a new consent the refusal stores what the form holds, typed date included.
    void refusalOfANewConsent()
    {
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        // A new consent starts without a type, and the refusal would be turned down without one.
        choose(combo(&tab, "consentType"), QStringLiteral("privacy_notice"));
        field(&tab, "consentDate")->setText(QStringLiteral("2026-12-13 15:00:00"));
        tab.findChild<QPlainTextEdit *>(QStringLiteral("consentNotes"))->setPlainText(QStringLiteral("Declined."));
        button(&tab, "consentRecordRefusal")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // The highest id is the record just inserted; the seeded consent is still in the table.
        // Its flag is 0 although the form started out as accepted.
        QCOMPARE(sql("SELECT consent_type || '|' || consent_datetime || '|' || accepted_flag || '|' || notes FROM consents "
                     "ORDER BY consent_id DESC LIMIT 1"),
                 QStringLiteral("privacy_notice|2026-12-13 15:00:00|0|Declined."));
    }

    void listedConsentIsEditedInPlace()
    {
        const int id = sql("SELECT consent_id FROM consents").toInt();
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        table(&tab, "consentTable")->selectRow(0);
        field(&tab, "consentVersion")->setText(QStringLiteral("v4"));
        button(&tab, "consentSave")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // The count of 1 together with the unchanged id shows that saving updated the listed row
        // and did not insert another.
        QCOMPARE(sql("SELECT count(*) || '|' || consent_id || '|' || consent_version || '|' || accepted_flag FROM consents"),
                 QStringLiteral("1|%1|v4|1").arg(id));
    }

    // Another consent in the form (a listed row, or Add Consent) while the form holds typed
    // input asks first: Cancel keeps the consent and the text, Discard drops it, Save stores it
    // (or, refused, stays).
    void anotherConsentAsksAboutTheTypedInput_data()
    {
        QTest::addColumn<bool>("fromListed");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("stored");
        QTest::newRow("listed to new, cancel") << true << int(AskUser::SaveChoice::Cancel) << "1|Wendy Witness";
        QTest::newRow("listed to new, discard") << true << int(AskUser::SaveChoice::Discard) << "1|Wendy Witness";
        QTest::newRow("listed to new, save") << true << int(AskUser::SaveChoice::Save) << "1|Officer Amar";
        QTest::newRow("new to listed, cancel") << false << int(AskUser::SaveChoice::Cancel) << "1|Wendy Witness";
        QTest::newRow("new to listed, discard") << false << int(AskUser::SaveChoice::Discard) << "1|Wendy Witness";
        // A new consent without a type is refused: the form stays with the text.
        QTest::newRow("new to listed, save refused") << false << int(AskUser::SaveChoice::Save) << "1|Wendy Witness";
    }
    void anotherConsentAsksAboutTheTypedInput()
    {
        QFETCH(bool, fromListed);
        QFETCH(int, choice);
        QFETCH(QString, stored);
        const int id = sql("SELECT consent_id FROM consents").toInt();
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        if (fromListed)
            table(&tab, "consentTable")->selectRow(0);
        // Confirms the starting point: the listed consent after the selection, or the new one with
        // id 0.
        QCOMPARE(tab.currentConsent().consent_id, fromListed ? id : 0);
        // Makes the form differ from what was loaded, which is what triggers the question.
        field(&tab, "consentWitness")->setText(QStringLiteral("Officer Amar"));
        QVERIFY(tab.hasUnsavedInput());
        // The answer m_ask gives has to be set before the click, because the question is asked and
        // answered inside it.
        m_ask.saveChoice = AskUser::SaveChoice(choice);
        if (fromListed)
            button(&tab, "consentAdd")->click();
        else
            table(&tab, "consentTable")->selectRow(0);
        QVERIFY2(!m_ask.asked.isEmpty() && m_ask.asked.first().startsWith("save|Consent / Compliance|This form holds "
                                                                           "unsaved input."),
                 qPrintable(m_ask.asked.join('\n')));
        QCOMPARE(sql("SELECT group_concat(consent_id = " + QString::number(id) + ") || '|' || group_concat(witness_name) "
                     "FROM consents"),
                 stored);
        // The form stays put in two cases: on Cancel, and when saving the new consent is refused
        // for its missing type. Saving the listed consent succeeds, so the form moves on.
        const bool kept = choice == int(AskUser::SaveChoice::Cancel) || (!fromListed && choice == int(AskUser::SaveChoice::Save));
        if (kept) {
            QCOMPARE(tab.currentConsent().consent_id, fromListed ? id : 0);
            QCOMPARE(field(&tab, "consentWitness")->text(), QStringLiteral("Officer Amar"));
            QVERIFY(tab.hasUnsavedInput());
            // The list shows the consent the form holds.
            const QList<QTableWidgetItem *> chosen = table(&tab, "consentTable")->selectedItems();
            // In the new to listed rows the click had already selected row 0, so the selection has
            // to be taken back. In the listed to new row it has to remain.
            QCOMPARE(!chosen.isEmpty(), fromListed);
            // The refused save adds a second message, the warning, after the question.
            if (choice == int(AskUser::SaveChoice::Save))
                QVERIFY2(m_ask.asked.size() == 2 && m_ask.asked.at(1).startsWith("warn|Consent / Compliance|"),
                         qPrintable(m_ask.asked.join('\n')));
            return;
        }
        QCOMPARE(tab.currentConsent().consent_id, fromListed ? 0 : id);
        // A new consent starts with an empty witness, and the listed one shows the stored name, so
        // the typed name is gone from the form in both directions.
        QCOMPARE(field(&tab, "consentWitness")->text(), fromListed ? QString() : QStringLiteral("Wendy Witness"));
        QVERIFY(!tab.hasUnsavedInput());
    }

    // A consent whose person is no longer linked keeps that person when saved again.
    void unlinkedPersonIsKept()
    {
        const QString id = sql("SELECT consent_id FROM consents");
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        const IncidentWorkspaceSnapshot s = snapshot();
        QVector<CasePersonRecord> others = s.casePersons;
        // Removes the examinee, the person the seeded consent belongs to. The copy is changed and
        // the consents of the snapshot still refer to that person's id.
        others.removeFirst();
        tab.setWorkspace(s.incident.incident_id, others, s.consents, s.jurisdictionRules);
        // The name cannot be looked up among the linked persons, so the cell is empty, while the
        // form below shows the id.
        QCOMPARE(table(&tab, "consentTable")->item(0, 0)->text(), QString());
        table(&tab, "consentTable")->selectRow(0);
        QCOMPARE(combo(&tab, "consentPerson")->currentText(),
                 QStringLiteral("Unlinked person ID: %1 (review required)").arg(m_full.examineeId));
        // Shown again, the same item is found rather than a second one added.
        const int count = combo(&tab, "consentPerson")->count();
        button(&tab, "consentAdd")->click();
        // Clears the selection so that selecting row 0 again is a real change and loads the
        // consent a second time.
        table(&tab, "consentTable")->clearSelection();
        table(&tab, "consentTable")->selectRow(0);
        QCOMPARE(combo(&tab, "consentPerson")->count(), count);
        field(&tab, "consentWitness")->setText(QStringLiteral("Victor"));
        button(&tab, "consentSave")->click();
        QCOMPARE(m_ask.asked, QStringList());
        // The witness is updated while case_person_id still holds the unlinked examinee.
        QCOMPARE(sql("SELECT case_person_id || '|' || witness_name FROM consents WHERE consent_id=" + id),
                 QStringLiteral("%1|Victor").arg(m_full.examineeId));
    }

    // The setup column names the state that badInput() prepares, press is the object name of the
    // button and message the text expected after the warning's title. The setup "new" has no
    // branch of its own: it leaves the form as loaded, with no type chosen.
    void badInput_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("press");
        QTest::addColumn<QString>("message");
        QTest::newRow("unsaved incident") << "unsaved" << QByteArray("consentSave") << "Consent requires a saved incident.";
        QTest::newRow("no linked person") << "nobody" << QByteArray("consentSave")
                                          << "Consent requires a selected linked person.";
        QTest::newRow("no type") << "new" << QByteArray("consentSave") << "Consent type is required.";
        QTest::newRow("refusal without type") << "new" << QByteArray("consentRecordRefusal")
                                              << "Consent type is required.";
        QTest::newRow("deactivated type") << "inactive" << QByteArray("consentSave")
                                          << "Consent type must use a controlled value.";
        QTest::newRow("refusal over a deactivated type") << "inactive" << QByteArray("consentRecordRefusal")
                                                         << "Consent type must use a controlled value.";
        QTest::newRow("stored code outside the vocabulary") << "odd" << QByteArray("consentSave")
                                                            << "Consent type must use a controlled value.";
    }

    void badInput()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, press);
        QFETCH(QString, message);
        // Both database changes are made before the snapshot is read, so the tab is loaded with
        // the deactivated or unknown code.
        if (setup == QLatin1String("inactive"))
            QCOMPARE(sql("UPDATE workflow_lookup_values SET active_flag=0 WHERE category_key='consent_type' AND "
                         "value_code='kestrilon_exam_consent'"),
                     QString());
        if (setup == QLatin1String("odd"))
            QCOMPARE(sql("UPDATE consents SET consent_type='verbal_ok'"), QString());
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        IncidentWorkspaceSnapshot s = snapshot();
        // These two setups change the snapshot and not the database. An incident id of 0 stands
        // for an incident that has not been saved.
        if (setup == QLatin1String("unsaved"))
            s.incident.incident_id = 0;
        if (setup == QLatin1String("nobody"))
            s.casePersons.clear();
        tab.setWorkspace(s.incident.incident_id, s.casePersons, s.consents, s.jurisdictionRules);
        // Dumped after the setup, so its changes are not mistaken for something the button wrote.
        const QString before = dump();
        if (setup == QLatin1String("nobody")) {
            QCOMPARE(combo(&tab, "consentPerson")->currentText(), QStringLiteral("No linked person selected"));
            QCOMPARE(tab.currentConsent().case_person_id, 0);
        }
        // Chooses a valid type, so that the refusal is about the incident or the person and not
        // about a missing type.
        if (setup == QLatin1String("unsaved") || setup == QLatin1String("nobody"))
            choose(combo(&tab, "consentType"), QStringLiteral("privacy_notice"));
        if (setup == QLatin1String("inactive") || setup == QLatin1String("odd")) {
            table(&tab, "consentTable")->selectRow(0);
            const QString code = setup == QLatin1String("odd") ? QStringLiteral("verbal_ok")
                                                                : QStringLiteral("kestrilon_exam_consent");
            // A code outside the active vocabulary is kept as an item of its own: its label asks
            // for review and its data is still the stored code. The form therefore does not
            // silently switch to another type.
            QCOMPARE(combo(&tab, "consentType")->currentText(),
                     QStringLiteral("Unrecognized stored code: %1 (review required)").arg(code));
            QCOMPARE(combo(&tab, "consentType")->currentData().toString(), code);
        }
        // Typed input that must still be in the form after the refusal, so that the user can
        // correct the entry and try again.
        field(&tab, "consentWitness")->setText(QStringLiteral("Typed witness"));
        QSignalSpy changed(&tab, &ConsentComplianceTab::consentChanged);
        button(&tab, press.constData())->click();
        // Comparing the whole list also proves that there was a single message.
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Consent / Compliance|") + message});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(dump(), before);
        QCOMPARE(field(&tab, "consentWitness")->text(), QStringLiteral("Typed witness"));
        // The refusal button sets the form to refused before the record is stored, and the form
        // keeps that state when storing fails.
        if (press == "consentRecordRefusal")
            QCOMPARE(combo(&tab, "consentAccepted")->currentText(), QStringLiteral("Consent refused"));
    }

    // A write the database refuses is reported with its reason, never as saved.
    void databaseRefusal()
    {
        ConsentComplianceTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        // The trigger stops inserts with accepted_flag 0 and lets others pass. RAISE(ABORT) undoes
        // the statement and hands its text to the caller as the error.
        QCOMPARE(sql("CREATE TRIGGER no_refusals BEFORE INSERT ON consents WHEN NEW.accepted_flag = 0 "
                     "BEGIN SELECT RAISE(ABORT, 'refusals are frozen'); END;"),
                 QString());
        // Taken after the trigger is created, so that the comparison at the end covers just what
        // the click did.
        const QString before = dump();
        table(&tab, "consentTable")->selectRow(0);
        QSignalSpy changed(&tab, &ConsentComplianceTab::consentChanged);
        button(&tab, "consentRecordRefusal")->click();
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("warn|Consent / Compliance|Failed to insert consent")),
                 qPrintable(m_ask.asked.first()));
        // The database's own text has to come through at the end of the message, after the tab's
        // or service's description of what failed.
        QVERIFY(m_ask.asked.first().endsWith(QStringLiteral("refusals are frozen")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(dump(), before);
    }
};

QTEST_MAIN(tst_ConsentComplianceTab)
#include "tst_ConsentComplianceTab.moc"
