/*
 * Tests the incident details form by putting a record in with setIncident and reading it back with
 * incident. The main rule is that showing a record must not change it: odd spacing, dates in free
 * text and codes the lists do not offer all come back as stored. Every test gets its own database
 * and service. The lists and their labels are filled while the tab is constructed, so vocabulary
 * or language has to be changed before that.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/InterfaceText.h"
#include "workflow/incident/ui/IncidentDetailsTab.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include <memory>

namespace {

// A record whose values would expose any tidying by the form, such as blanks around the title, a
// final line break in the narrative and a trailing tab in the scope.
IncidentRecord filled()
{
    IncidentRecord r;
    r.incident_id = 42;
    r.created_at = QStringLiteral("2026-01-01 08:00:00");
    r.updated_at = QStringLiteral("2026-01-02 08:00:00");
    r.case_number = QStringLiteral("C-2026-77");
    r.incident_title = QStringLiteral("  Cash box  ");
    r.incident_type = QStringLiteral("security");
    r.allegation_summary = QStringLiteral("Missing cash");
    r.full_narrative = QStringLiteral("Line one\nline two\n");
    r.incident_datetime_from = QStringLiteral("2026-11-01 09:00");
    // Not a date at all; the form has to treat date fields as text and keep what it cannot parse.
    r.incident_datetime_to = QStringLiteral("yesterday-ish");
    r.reported_datetime = QStringLiteral("2026-11-02");
    r.location_name = QStringLiteral("Store");
    r.location_details = QStringLiteral("Back office");
    r.city = QStringLiteral("Haifa");
    r.country = QStringLiteral("IL");
    r.known_facts = QStringLiteral("Known");
    r.disputed_facts = QStringLiteral("Disputed");
    r.unresolved_issue = QStringLiteral("Who?");
    r.primary_action_verb = QStringLiteral("took");
    r.target_object = QStringLiteral("cash box");
    r.target_person = QStringLiteral("");
    r.event_scope_statement = QStringLiteral("Scope\t");
    r.out_of_scope_statement = QStringLiteral("Other days");
    r.case_status = QStringLiteral("active");
    return r;
}

} // namespace

class IncidentDetailsTabTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // Opened on the path of the database above it. Members are destroyed in reverse order, so the
    // service goes before the database even without cleanup().
    std::unique_ptr<WorkflowService> m_service;

    template <typename T>
    static T *field(QWidget &tab, const char *name)
    {
        return tab.findChild<T *>(QString::fromLatin1(name));
    }

private slots:
    // Runs before every test and data row. If the database cannot be set up, Qt Test skips the
    // test body, so tests may rely on both pointers.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        m_service = std::make_unique<WorkflowService>(m_db->path());
    }

    // The service is released first because it works on the database that goes next.
    void cleanup()
    {
        m_service.reset();
        m_db.reset();
    }

    // A default record has no codes. Type and status then show a review item that the user must
    // replace deliberately, while the verb is optional and shows its empty choice.
    void newIncidentShowsReviewItemsAndReadsBackEmptyCodes()
    {
        IncidentDetailsTab tab(m_service.get());
        tab.setIncident(IncidentRecord());
        auto *type = field<QComboBox>(tab, "detailsIncidentType");
        auto *verb = field<QComboBox>(tab, "detailsActionVerb");
        auto *status = field<QComboBox>(tab, "detailsCaseStatus");
        QVERIFY(type && verb && status);
        QCOMPARE(type->currentText(), QStringLiteral("No stored code - select explicitly"));
        QCOMPARE(status->currentText(), QStringLiteral("No stored code - select explicitly"));
        QCOMPARE(verb->currentText(), QStringLiteral("(None)"));
        QCOMPARE(verb->currentIndex(), 0);
        // Five active incident types plus the review item; eight verbs after the empty choice.
        QCOMPARE(type->count(), 6);
        QCOMPARE(verb->count(), 9);
        // Starts from a filled record, so empty fields afterwards prove that incident() overwrote
        // them. The id and creation time stay, since the form does not edit them and leaves them
        // to the caller.
        IncidentRecord back = filled();
        tab.incident(back);
        QCOMPARE(back.incident_type, QString());
        QCOMPARE(back.primary_action_verb, QString());
        QCOMPARE(back.case_status, QString());
        QCOMPARE(back.case_number, QString());
        QCOMPARE(back.incident_id, 42);
        QCOMPARE(back.created_at, QStringLiteral("2026-01-01 08:00:00"));
    }

    void everyFieldRoundTripsUnchanged()
    {
        IncidentDetailsTab tab(m_service.get());
        const IncidentRecord shown = filled();
        tab.setIncident(shown);
        IncidentRecord back;
        tab.incident(back);
        // The form cannot supply the id or the two timestamps, so they are reset to the defaults
        // that a fresh record has.
        IncidentRecord expected = shown;
        expected.incident_id = 0;
        expected.created_at.clear();
        expected.updated_at.clear();
        // Compared one by one because a failure then names the field that changed.
        QCOMPARE(back.case_number, expected.case_number);
        QCOMPARE(back.incident_title, expected.incident_title);
        QCOMPARE(back.incident_type, expected.incident_type);
        QCOMPARE(back.allegation_summary, expected.allegation_summary);
        QCOMPARE(back.full_narrative, expected.full_narrative);
        QCOMPARE(back.incident_datetime_from, expected.incident_datetime_from);
        QCOMPARE(back.incident_datetime_to, expected.incident_datetime_to);
        QCOMPARE(back.reported_datetime, expected.reported_datetime);
        QCOMPARE(back.location_name, expected.location_name);
        QCOMPARE(back.location_details, expected.location_details);
        QCOMPARE(back.city, expected.city);
        QCOMPARE(back.country, expected.country);
        QCOMPARE(back.known_facts, expected.known_facts);
        QCOMPARE(back.disputed_facts, expected.disputed_facts);
        QCOMPARE(back.unresolved_issue, expected.unresolved_issue);
        QCOMPARE(back.primary_action_verb, expected.primary_action_verb);
        QCOMPARE(back.target_object, expected.target_object);
        QCOMPARE(back.target_person, expected.target_person);
        QCOMPARE(back.event_scope_statement, expected.event_scope_statement);
        QCOMPARE(back.out_of_scope_statement, expected.out_of_scope_statement);
        QCOMPARE(back.case_status, expected.case_status);
        QCOMPARE(back.incident_id, 0);
    }

    void unofferedCodesAreShownAndKept_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("code");
        QTest::newRow("legacy type") << "detailsIncidentType" << "legacy_x";
        // Codes are matched exactly: "Security" is not the offered "security", and in the last row
        // "active " with a blank is not "active".
        QTest::newRow("type in other case") << "detailsIncidentType" << "Security";
        QTest::newRow("deactivated verb") << "detailsActionVerb" << "stole";
        QTest::newRow("status with blank") << "detailsCaseStatus" << "active ";
    }

    // Puts one unoffered code in the combo named by the row and expects it to be displayed with a
    // warning and returned unchanged, instead of being replaced by a valid choice.
    void unofferedCodesAreShownAndKept()
    {
        QFETCH(QString, combo);
        QFETCH(QString, code);
        // Done for all rows and before the tab exists, because the lists are read on construction.
        // exec() returns an error text, empty on success.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(),
                                          QStringLiteral("UPDATE workflow_lookup_values SET active_flag = 0 "
                                                         "WHERE category_key = 'action_verb' AND value_code = 'stole';")),
                 QString());
        IncidentDetailsTab tab(m_service.get());
        IncidentRecord r = filled();
        if (combo == QLatin1String("detailsIncidentType"))
            r.incident_type = code;
        else if (combo == QLatin1String("detailsActionVerb"))
            r.primary_action_verb = code;
        else
            r.case_status = code;
        tab.setIncident(r);
        auto *box = tab.findChild<QComboBox *>(combo);
        QVERIFY(box);
        QCOMPARE(box->currentText(), QStringLiteral("Unrecognized stored code: %1 (review required)").arg(code));
        IncidentRecord back;
        tab.incident(back);
        QCOMPARE(combo == QLatin1String("detailsIncidentType")  ? back.incident_type
                 : combo == QLatin1String("detailsActionVerb") ? back.primary_action_verb
                                                                : back.case_status,
                 code);
        // Showing the same code again selects the item added the first time.
        const int count = box->count();
        // Goes to offered codes and back to the unoffered one. An unchanged count shows that the
        // list does not grow with every record displayed.
        tab.setIncident(filled());
        tab.setIncident(r);
        QCOMPARE(box->count(), count);
    }

    void rightToLeftKeepsCaseNumberAndDatesLeftToRight()
    {
        RowsTranslator hebrew(1);
        QCoreApplication::installTranslator(&hebrew);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        IncidentDetailsTab tab(m_service.get());
        // Cleared as soon as the tab is built, so a later failed check cannot leave the language
        // set. The checks below therefore also show that the tab keeps the direction and labels it
        // was built with.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&hebrew);
        QCOMPARE(tab.layoutDirection(), Qt::RightToLeft);
        // These values consist mainly of digits and separators, whose parts could appear in a
        // different order in a right-to-left field. The city is ordinary text and follows the
        // interface.
        for (const char *name : {"detailsCaseNumber", "detailsIncidentFrom", "detailsIncidentTo",
                                 "detailsReportedDatetime"})
            QCOMPARE(field<QLineEdit>(tab, name)->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(field<QLineEdit>(tab, "detailsCity")->layoutDirection(), Qt::RightToLeft);
        // Vocabulary labels in the interface language, codes untouched.
        auto *type = field<QComboBox>(tab, "detailsIncidentType");
        QCOMPARE(type->itemText(0), hebrew.value(QStringLiteral("Specific Issue")));
        QCOMPARE(type->itemData(0).toString(), QStringLiteral("specific_issue"));
    }

    // Without the table, type and status have nothing to offer and the verb keeps just its
    // "(None)" item. Stored codes must still survive, so a lost vocabulary cannot wipe them when
    // the record is read back.
    void unreadableVocabularyLeavesListsEmpty()
    {
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), QStringLiteral("DROP TABLE workflow_lookup_values;")), QString());
        IncidentDetailsTab tab(m_service.get());
        QCOMPARE(field<QComboBox>(tab, "detailsIncidentType")->count(), 0);
        QCOMPARE(field<QComboBox>(tab, "detailsActionVerb")->count(), 1);
        tab.setIncident(filled());
        IncidentRecord back;
        tab.incident(back);
        QCOMPARE(back.incident_type, QStringLiteral("security"));
        QCOMPARE(back.primary_action_verb, QStringLiteral("took"));
    }
};

// Supplies the main function and the application object that the widgets and the translator calls
// need.
QTEST_MAIN(IncidentDetailsTabTest)
#include "tst_IncidentDetailsTab.moc"
