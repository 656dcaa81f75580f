/*
 * Takes the office window out of an incident or administration draft by its different exits and
 * checks what was asked, what the widgets still show and what the database at path() holds. A test
 * signs in, builds m_shell, types into real widgets, sets the answer in m_ask and only then takes
 * the exit, because the question is asked and answered inside that call. The asked list is cleared
 * just before the step under test, so its size and first entry belong to that step. m_shell reads
 * as null once the window is destroyed, which is how tests tell a closed office from a kept one.
 */
#include "ShellWindowOffice.h"

// Leaving the office or an edited incident: the question asked, Discard and Save on the way out,
// saves of one tab beside typed input in others, and a shell destroyed or a save failing meanwhile.
class tst_WorkflowShellLeaving : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    // Qt Test recognises these four slots by name. Under another name, a slot here would run as an
    // ordinary test and the preparation would be skipped.
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    // Runs before every data row, not once per test function. Tests count on that: each row of
    // leavingAnEditedIncidentAsks inserts an incident with the same id 9.
    void init() { setUpOffice(); }
    // Qt Test calls this after a row even when a failed check has returned from the test early and
    // so skipped the delete of m_shell at its end.
    void cleanup() { tearDownOffice(); }

    // Closing asks the administration page's two questions; Cancel keeps the office open and signed in.
    void closingAsksAboutUnsavedAdministration_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("discard");
        // A recorded question is its kind, title and text joined by bars. The test compares only
        // the beginning, so the company rows can stop before the end of the text.
        QTest::addColumn<QString>("question");
        QTest::newRow("staff kept") << "staff" << false << "discard|Workflow Users|Discard unsaved staff changes?";
        QTest::newRow("staff discarded") << "staff" << true << "discard|Workflow Users|Discard unsaved staff changes?";
        QTest::newRow("company kept") << "company" << false
                                      << "discard|Company & Administrator|Discard unsaved company changes";
        QTest::newRow("company discarded") << "company" << true
                                           << "discard|Company & Administrator|Discard unsaved company changes";
    }

    // Leaves a draft on one of two administration pages, closes the window and follows the answer.
    // Discard must end in a destroyed window and no session, a refusal in a living window whose
    // session still works.
    void closingAsksAboutUnsavedAdministration()
    {
        QFETCH(QString, draft);
        QFETCH(bool, discard);
        QFETCH(QString, question);
        signIn("ada");
        // Added before the shell is built, so that the revision is already in place when the
        // company page opens. The branch below checks isLoaded before it types.
        if (draft == QLatin1String("company"))
            addCompanyRevision();
        makeShell();
        m_shell->openManagementRoute(draft == QLatin1String("staff") ? QStringLiteral("users") : QStringLiteral("company"));
        if (draft == QLatin1String("staff")) {
            auto *password = m_shell->adminPage()->findChild<QLineEdit *>(QStringLiteral("staffPassword"));
            QVERIFY(password);
            password->setText(QStringLiteral("typed"));
        } else {
            QVERIFY(m_shell->adminPage()->findChild<CompanySetupPage *>()->isLoaded());
            auto *name = m_shell->adminPage()->findChild<QLineEdit *>(QStringLiteral("company_company_name"));
            QVERIFY(name);
            // Appending to the present name gives a text that differs from the loaded one,
            // whatever that is. Setting a fixed text could match it and leave nothing unsaved.
            name->setText(name->text() + QStringLiteral(" changed"));
            // Confirms that the edit counts as unsaved before the window closes, so a missing
            // question further down points to the closing and not to the typing.
            QVERIFY(m_shell->adminPage()->hasUnsavedCompanyChanges());
        }
        m_ask.asked.clear();
        m_ask.discardAnswer = discard;
        m_shell->close();
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith(question), qPrintable(m_ask.asked.first()));
        if (discard) {
            // The window is not required to be gone when close() returns, so this waits with the
            // event loop running. The session is looked up only afterwards.
            QTRY_VERIFY(m_shell.isNull());
            WorkflowSession session;
            QVERIFY(!m_service->currentSession(session).ok);
        } else {
            QVERIFY(m_shell);
            WorkflowSession session;
            QVERIFY(m_service->currentSession(session).ok);
            // The draft is still typed and the answer is still a refusal, so another close() would
            // be turned down again. Deleting the window ends it without the question.
            delete m_shell.data();
        }
    }

    // Text typed into an incident is never dropped on the way out: every exit asks Save /
    // Discard / Cancel. Cancel stays with the text, Discard reloads the stored incident and
    // leaves, Save stores the text and leaves.
    void leavingAnEditedIncidentAsks_data()
    {
        QTest::addColumn<QString>("exit");
        QTest::addColumn<int>("choice");
        const QStringList exits = {"rail", "other incident", "new incident", "route", "sign out"};
        // Five exits with three answers give 15 rows, named like "rail / cancel". The answer
        // travels as an int, so the enum needs no metatype declaration, and is cast back before it
        // is given to m_ask.
        for (const QString &exit : exits) {
            QTest::newRow(qPrintable(exit + " / cancel")) << exit << int(AskUser::SaveChoice::Cancel);
            QTest::newRow(qPrintable(exit + " / discard")) << exit << int(AskUser::SaveChoice::Discard);
            QTest::newRow(qPrintable(exit + " / save")) << exit << int(AskUser::SaveChoice::Save);
        }
    }

    void leavingAnEditedIncidentAsks()
    {
        QFETCH(QString, exit);
        QFETCH(int, choice);
        // An incident of controlled values without issues, so that Save can store it.
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO incidents (incident_id, case_number, incident_title, "
                                                  "incident_type, allegation_summary, case_status) SELECT 9, "
                                                  "'C-2026-009', 'Stock count', value_code, 'Count.', 'draft' FROM "
                                                  "workflow_lookup_values WHERE category_key='incident_type' AND "
                                                  "active_flag=1 ORDER BY sort_order LIMIT 1;"),
                 QString());
        signIn("eve");
        makeShell();
        // The incident is opened from the dashboard, rail row 0. That is the section the Cancel
        // branch expects the rail to be on afterwards.
        emit m_shell->dashboardPage()->openIncidentRequested(9);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        auto *details = page->findChild<QLineEdit *>(QStringLiteral("detailsLocationDetails"));
        QVERIFY(details);
        // Checked clean here and unsaved after the typing, so the question below can only come
        // from this one field.
        QVERIFY(!page->hasUnsavedChanges());
        details->setText(QStringLiteral("Back office, second floor"));
        QVERIFY(page->hasUnsavedChanges());
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice(choice);

        // The last branch takes any name not matched before it as signing out. A new exit
        // therefore needs a branch here as well as an entry in the list of exits.
        if (exit == QLatin1String("rail"))
            m_shell->rail()->list()->setCurrentRow(1);
        else if (exit == QLatin1String("other incident"))
            emit m_shell->incidentsPage()->openIncidentRequested(2);
        else if (exit == QLatin1String("new incident"))
            emit m_shell->incidentsPage()->newIncidentRequested();
        else if (exit == QLatin1String("route"))
            m_shell->openManagementRoute(QStringLiteral("cases"));
        else
            headerButton("officeSignOut")->click();

        // Guards first() against an empty list. Only the first entry is compared, since a save may
        // add a box of its own after the question; the Cancel branch alone demands exactly one.
        QVERIFY(!m_ask.asked.isEmpty());
        QCOMPARE(m_ask.asked.first(),
                 QStringLiteral("save|Incident Workspace|This incident has unsaved changes. Save them before "
                                "leaving? Discard loses them.\n\nUnsaved input in: Incident Details"));
        // Read from the database and not from the page, so typed text on screen cannot pass for
        // stored text. ifnull turns a column that was not filled into an empty string.
        const QString stored = sqlite(path(), "SELECT ifnull(location_details,'') FROM incidents WHERE incident_id=9;");
        // A refusal must leave everything as it was: same page, rail section, incident, text and
        // session, and nothing written. The checks after this branch assume the exit went through,
        // hence the return.
        if (choice == int(AskUser::SaveChoice::Cancel)) {
            QVERIFY(m_shell);
            QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
            QCOMPARE(m_shell->rail()->currentSection(), 0);
            QCOMPARE(page->snapshot().incident.incident_id, 9);
            QCOMPARE(details->text(), QStringLiteral("Back office, second floor"));
            QCOMPARE(stored, QString());
            WorkflowSession session;
            QVERIFY(m_service->currentSession(session).ok);
            // Asked once: nothing else ran after the refusal.
            QCOMPARE(m_ask.asked.size(), 1);
            return;
        }
        // Of the two answers left, Save must have written the typed text and Discard must have
        // left the column empty. With "sign out" this is checked before waiting for the window to
        // go.
        QVERIFY2(stored == (choice == int(AskUser::SaveChoice::Save) ? QStringLiteral("Back office, second floor")
                                                                     : QString()),
                 qPrintable(m_ask.asked.join('\n')));
        // Signing out destroys the window and the workspace page with it. The test has to end
        // here, because page would point to a deleted widget in the checks below.
        if (exit == QLatin1String("sign out")) {
            QTRY_VERIFY(m_shell.isNull());
            return;
        }
        QVERIFY(!page->hasUnsavedChanges());
        // Left once: the next exit does not ask again.
        m_ask.asked.clear();
        // Row 3 differs from where the exits by rail row left the list: the "rail" exit has put it
        // on row 1. Choosing the current row again would emit no change signal and the check would
        // prove nothing.
        m_shell->rail()->list()->setCurrentRow(3);
        QVERIFY2(m_ask.asked.isEmpty(), qPrintable(m_ask.asked.join('\n')));
    }

    // A person clicks another rail row while the incident holds typed input and answers Cancel:
    // the workspace stays in view and the rail shows the section it was opened from, the clicked
    // row not highlighted.
    void cancelledRailClickKeepsTheRailOnTheWorkspacesSection_data()
    {
        // Both columns are rail rows. After Discard the test also compares clicked with the index
        // in the page stack, so a new row must use a section that has the same number in both.
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("clicked");
        QTest::newRow("from Incidents, Exams clicked") << 1 << 2;
        QTest::newRow("from Dashboard, Review Queue clicked") << 0 << 5;
        QTest::newRow("from Exams, Dashboard clicked") << 2 << 0;
    }

    void cancelledRailClickKeepsTheRailOnTheWorkspacesSection()
    {
        QFETCH(int, from);
        QFETCH(int, clicked);
        // An empty result means the statement ran. The incident type is the active lookup value
        // with the lowest sort order; if there were none, the INSERT would add no row without an
        // error, and the test would fail only when incident 9 is opened.
        QCOMPARE(ServiceTestSupport::exec(path(), "INSERT INTO incidents (incident_id, case_number, incident_title, "
                                                  "incident_type, allegation_summary, case_status) SELECT 9, "
                                                  "'C-2026-009', 'Stock count', value_code, 'Count.', 'draft' FROM "
                                                  "workflow_lookup_values WHERE category_key='incident_type' AND "
                                                  "active_flag=1 ORDER BY sort_order LIMIT 1;"),
                 QString());
        signIn("eve");
        makeShell();
        QListWidget *list = m_shell->rail()->list();
        list->setCurrentRow(from);
        QCOMPARE(m_shell->currentSection(), from);
        // The signal is sent by the incidents page in all rows, also when the rail is on Dashboard
        // or Exams. The section to stay on is thus the one the shell was showing, not that of the
        // page that sent the signal.
        emit m_shell->incidentsPage()->openIncidentRequested(9);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        auto *details = m_shell->incidentWorkspacePage()->findChild<QLineEdit *>(QStringLiteral("detailsLocationDetails"));
        QVERIFY(details);
        details->setText(QStringLiteral("Back office, second floor"));
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Cancel;

        clickRailRow(clicked);

        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY(m_shell);
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QCOMPARE(m_shell->currentSection(), from);
        QCOMPARE(m_shell->rail()->currentSection(), from);
        // A list keeps its current row and its selection separately, so the current row can be put
        // back while the clicked one stays highlighted. Comparing the whole selection also catches
        // two highlighted rows.
        QList<int> highlighted;
        for (const QListWidgetItem *item : list->selectedItems())
            highlighted << list->row(item);
        QCOMPARE(highlighted, QList<int>{from});
        QCOMPARE(details->text(), QStringLiteral("Back office, second floor"));

        // The same row chosen again, answered Discard this time: its page shows, the rail on it.
        m_ask.saveChoice = AskUser::SaveChoice::Discard;
        // For the row with from 1 and clicked 2, the refused click left the rail on 1, and this
        // one must bring page, rail and highlight to 2. It works only if the refusal did not leave
        // the rail believing it was on 2 already.
        clickRailRow(clicked);
        QCOMPARE(m_shell->pageStack()->currentIndex(), clicked);
        QCOMPARE(m_shell->rail()->currentSection(), clicked);
        highlighted.clear();
        for (const QListWidgetItem *item : list->selectedItems())
            highlighted << list->row(item);
        QCOMPARE(highlighted, QList<int>{clicked});
    }

    // Discard drops the typed input and lets the person go; the next exit does not ask.
    void discardLeavesWithoutTheInput_data()
    {
        // The two exits end differently: "rail" moves to another page, while "reload" stays on the
        // incident. That is why the test checks the page index for "rail" alone.
        typedFormRows({"rail", "reload"});
    }

    void discardLeavesWithoutTheInput()
    {
        QFETCH(QString, field);
        QFETCH(QString, tab);
        QFETCH(QString, value);
        QFETCH(QString, exit);
        QVERIFY(openFullIncident().incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        // The later check compares the field with what typeInto returned and not with value, so it
        // also holds for a field that does not show value itself.
        const QString typed = typeInto(field, value);
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Discard;
        leaveBy(exit);
        QCOMPARE(m_ask.asked.size(), 1);
        // The fields have different stored contents, so the test asks only that the typed text is
        // gone, not for a certain text in its place.
        QVERIFY2(fieldText(field) != typed, qPrintable(fieldText(field)));
        QVERIFY(!page->hasUnsavedChanges());
        if (exit == QLatin1String("rail"))
            QCOMPARE(m_shell->pageStack()->currentIndex(), 3);
        m_ask.asked.clear();
        // Row 1 is a real change after both exits: "rail" has left the list on row 3, and after
        // "reload" it is still on row 0, where the incident was opened.
        m_shell->rail()->list()->setCurrentRow(1);
        QVERIFY2(m_ask.asked.isEmpty(), qPrintable(m_ask.asked.join('\n')));
        delete m_shell.data();
    }

    // Save stores the typed input of the form and then leaves; a refused save keeps the page on
    // the refusing tab with the text.
    void saveStoresTheFormBeforeLeaving_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // The place marker %1 takes the id of the opened incident. For a form that is stored, the
        // query returns the text itself; for a refused one it counts matching records, so that "0"
        // proves nothing was written.
        QTest::addColumn<QString>("query");
        // Empty means the save must succeed. Otherwise it is the beginning of the box that refuses
        // it, recorded right after the leave question.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("details") << "detailsLocationDetails" << "Back office, second floor"
                                 << "SELECT location_details FROM incidents WHERE incident_id=%1" << "";
        // Refused because only the witness is typed and the consent type stays unchosen.
        // saveStoresEveryFormTogether chooses a type as well, and there the same witness is
        // stored.
        QTest::newRow("consent, refused")
            << "consentWitness" << "Officer Amar"
            << "SELECT COUNT(*) FROM consents WHERE witness_name='Officer Amar' AND incident_id=%1"
            << "warn|Consent / Compliance|Consent type is required.";
        QTest::newRow("question design")
            << "questionDesignName" << "Cash box v2, revised"
            << "SELECT set_name FROM question_sets_v2 WHERE incident_id=%1 ORDER BY question_set_id DESC LIMIT 1"
            << "";
        QTest::newRow("pretest notes")
            << "pretestNotes" << "Examinee asked twice about the date."
            << "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
               "(question_set_id) WHERE s.incident_id=%1 AND s.set_name='Cash box v2'"
            << "";
        // A set can have several question reviews, so their notes are joined into one string. The
        // test looks for the typed text inside it and does not depend on which question it was
        // typed for.
        QTest::newRow("pretest clarification")
            << "pretestClarificationNotes" << "Explained the word removal."
            << "SELECT group_concat(r.clarification_notes) FROM question_pretest_reviews_v2 r JOIN question_sets_v2 s "
               "USING (question_set_id) WHERE s.incident_id=%1 AND s.set_name='Cash box v2'"
            << "";
        QTest::newRow("findings")
            << "findingsLimitations" << "Only one chart was usable."
            << "SELECT f.limitation_summary FROM findings f JOIN kestrilon_exams e USING (exam_id) WHERE "
               "e.incident_id=%1 ORDER BY f.finding_id DESC LIMIT 1"
            << "";
        QTest::newRow("suitability") << "suitabilityReviewer" << "Dana Levi"
                                     << "SELECT group_concat(reviewer) FROM suitability_reviews WHERE incident_id=%1"
                                     << "";
        QTest::newRow("exam preparation without a record, refused")
            << "preparationNotes" << "Bring the signed consent."
            << "SELECT COUNT(*) FROM kestrilon_exams WHERE notes='Bring the signed consent.' AND incident_id=%1"
            << "warn|Exam Preparation|This exam has no record yet and leaving does not create one";
        QTest::newRow("analytics review without an event, refused")
            << "postAnalyticsReviewNote" << "Timing confirmed on replay."
            << "SELECT COUNT(*) FROM analytics_event_reviews WHERE review_note='Timing confirmed on replay.'"
            << "inform|Event Review|Select a question event before saving a review.";
        QTest::newRow("attachment, refused")
            << "attachmentNote" << "Photo of the empty shelf."
            << "SELECT COUNT(*) FROM incident_attachments WHERE note='Photo of the empty shelf.' AND incident_id=%1"
            << "warn|Attachments|";
    }

    // Types into one form, answers Save and leaves by the rail. The refusal column decides which
    // outcome is checked: the text still on screen and nothing in the database, or the text stored
    // and the office on the chosen page.
    void saveStoresTheFormBeforeLeaving()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, query);
        QFETCH(QString, refusal);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        const QString typed = typeInto(field, value);
        QVERIFY(!typed.isEmpty());
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Save;
        m_shell->rail()->list()->setCurrentRow(3);
        // The save runs inside setCurrentRow, so its outcome can be read from the database at
        // once, whether it was stored or refused.
        const QString stored = sqlite(path(), query.arg(full.incidentId));
        if (!refusal.isEmpty()) {
            // Entry 0 is the leave question and entry 1 the refusal. The size is tested first, so
            // at(1) is not reached on a shorter list.
            QVERIFY2(m_ask.asked.size() == 2 && m_ask.asked.at(1).startsWith(refusal), qPrintable(m_ask.asked.join('\n')));
            QCOMPARE(stored, QStringLiteral("0"));
            QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
            QCOMPARE(m_shell->rail()->currentSection(), 0);
            // The refusing form's tab must be the one in view, so the person sees the field to
            // correct. Being an ancestor of the field identifies the tab without relying on its
            // index.
            QVERIFY(page->tabs()->currentWidget()->isAncestorOf(page->findChild<QWidget *>(field)));
            QCOMPARE(fieldText(field), typed);
            QVERIFY(page->hasUnsavedChanges());
        } else {
            QVERIFY2(stored.contains(value), qPrintable(stored + QLatin1Char('\n') + m_ask.asked.join('\n')));
            QCOMPARE(m_shell->pageStack()->currentIndex(), 3);
            QVERIFY(!page->hasUnsavedChanges());
        }
        delete m_shell.data();
    }

    // One Save stores the input of every tab at once: no tab's save drops what another holds.
    void saveStoresEveryFormTogether()
    {
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office"));
        typeInto(QStringLiteral("consentWitness"), QStringLiteral("Officer Amar"));
        // Without a type the consent would be refused, as in the "consent, refused" row, and the
        // office would not go on to incident 1.
        typeInto(QStringLiteral("consentType"), QStringLiteral("@next"));
        typeInto(QStringLiteral("questionDesignScope"), QStringLiteral("Only the night of 3 May."));
        typeInto(QStringLiteral("pretestNotes"), QStringLiteral("Asked twice about the date."));
        typeInto(QStringLiteral("pretestClarificationNotes"), QStringLiteral("Explained removal."));
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Save;
        emit m_shell->incidentsPage()->openIncidentRequested(1);
        // Six fields are typed but four tabs are named, since both pretest fields share one tab.
        // The names do not follow the order of typing: the consent was typed second and comes
        // last.
        QVERIFY2(m_ask.asked.first().endsWith(QStringLiteral("Unsaved input in: Incident Details, Question Design, "
                                                             "Pretest Review, Consent / Compliance")),
                 qPrintable(m_ask.asked.first()));
        const QString id = QString::number(full.incidentId);
        QCOMPARE(sqlite(path(), "SELECT location_details FROM incidents WHERE incident_id=" + id),
                 QStringLiteral("Back office"));
        QCOMPARE(sqlite(path(), "SELECT COUNT(*) FROM consents WHERE witness_name='Officer Amar' AND incident_id=" + id),
                 QStringLiteral("1"));
        QCOMPARE(sqlite(path(), "SELECT scope_statement FROM question_sets_v2 WHERE set_name='Cash box v2'"),
                 QStringLiteral("Only the night of 3 May."));
        QCOMPARE(sqlite(path(), "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
                                "(question_set_id) WHERE s.set_name='Cash box v2'"),
                 QStringLiteral("Asked twice about the date."));
        // group_concat leaves out NULL, so this exact match means one review holds the note and no
        // other holds any text. An extra value would add a comma and fail.
        QVERIFY2(sqlite(path(), "SELECT group_concat(r.clarification_notes) FROM question_pretest_reviews_v2 r JOIN "
                                "question_sets_v2 s USING (question_set_id) WHERE s.set_name='Cash box v2'")
                     == QStringLiteral("Explained removal."),
                 qPrintable(m_ask.asked.join('\n')));
        // The same page object now shows incident 1. It must be clean, or input typed for the
        // previous incident would have followed it to the next.
        QCOMPARE(page->snapshot().incident.incident_id, 1);
        QVERIFY(!page->hasUnsavedChanges());
        delete m_shell.data();
    }

    // A tab that stores its own form re-reads the incident; what is typed in the other tabs
    // and in the details stays on screen and still counts as unsaved.
    void oneTabsSaveKeepsTheOthersInput()
    {
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office"));
        typeInto(QStringLiteral("consentWitness"), QStringLiteral("Officer Amar"));
        typeInto(QStringLiteral("attachmentNote"), QStringLiteral("Photo of the shelf."));
        typeInto(QStringLiteral("pretestNotes"), QStringLiteral("Asked twice about the date."));
        m_ask.asked.clear();
        // The button is found by its label. If no button carried it, nothing would be saved and
        // the query below would fail.
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Save Review Notes"))
                b->click();
        QCOMPARE(sqlite(path(), "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
                                "(question_set_id) WHERE s.set_name='Cash box v2'"),
                 QStringLiteral("Asked twice about the date."));
        QCOMPARE(fieldText(QStringLiteral("detailsLocationDetails")), QStringLiteral("Back office"));
        QCOMPARE(fieldText(QStringLiteral("consentWitness")), QStringLiteral("Officer Amar"));
        QCOMPARE(fieldText(QStringLiteral("attachmentNote")), QStringLiteral("Photo of the shelf."));
        QVERIFY(page->hasUnsavedChanges());
        // Clears what the tab's own save may have recorded, so that the first entry below is the
        // leave question.
        m_ask.asked.clear();
        m_shell->rail()->list()->setCurrentRow(3);
        // Three of the four typed tabs are named. Pretest Review is missing because its own save
        // has stored it, which shows that the re-read neither dropped the others nor left the
        // saved one marked as unsaved.
        QVERIFY2(!m_ask.asked.isEmpty()
                     && m_ask.asked.first().endsWith(
                         QStringLiteral("Unsaved input in: Incident Details, Consent / Compliance, Attachments")),
                 qPrintable(m_ask.asked.join('\n')));
        delete m_shell.data();
    }

    // A set chosen and typed against in Question Design or Pretest Review stays chosen, with its
    // text, when another tab's save re-reads the incident (which names another set as current).
    void anotherTabsSaveKeepsTheSetBeingTyped_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("question design") << "questionDesignScope" << "Only the night of 3 May.";
        QTest::newRow("pretest review") << "pretestNotes" << "Examinee asked twice about the date.";
    }

    void anotherTabsSaveKeepsTheSetBeingTyped()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        // Two sets are needed, or there would be none to choose besides the current one. Only
        // plain ids are taken from the list, so they stay usable after the save re-reads the
        // incident.
        const QVector<QuestionSetRecord> &sets = page->snapshot().questionSets;
        QVERIFY(sets.size() >= 2);
        const int current = page->snapshot().selectedQuestionSetId;
        // Takes whichever end of the list is not current. With sets 4 and 7, a current 4 gives 7
        // and a current 7 gives 4.
        const int other = sets.first().question_set_id == current ? sets.last().question_set_id
                                                                  : sets.first().question_set_id;
        // Finds its widget anew on each call, so the same check serves before and after the save,
        // even if the re-read fills or rebuilds the widgets.
        auto chosenSet = [&]() {
            if (field.startsWith(QLatin1String("pretest")))
                return page->findChild<QComboBox *>(QStringLiteral("pretestSet"))->currentData().toInt();
            return page->findChild<QuestionDesignTab *>()->currentSet().question_set_id;
        };
        if (field.startsWith(QLatin1String("pretest"))) {
            auto *combo = page->findChild<QComboBox *>(QStringLiteral("pretestSet"));
            // If the set were not in the box, findData would give -1 and no entry would be chosen.
            // The comparison of chosenSet with other below stops the test in that case.
            combo->setCurrentIndex(combo->findData(other));
        } else {
            // The first column holds the set id as text. The matching row is made current as if
            // chosen by hand, and the tab must then name that set as its own.
            QTableWidget *table = page->findChild<QTableWidget *>(QStringLiteral("questionDesignSets"));
            for (int row = 0; row < table->rowCount(); ++row)
                if (table->item(row, 0)->text().toInt() == other)
                    table->setCurrentCell(row, 0);
        }
        QCOMPARE(chosenSet(), other);
        const QString typed = typeInto(field, value);
        typeInto(QStringLiteral("suitabilityReviewer"), QStringLiteral("Dana Levi"));
        m_ask.asked.clear();
        // Stores the suitability form alone. The re-read that follows is what could move the tab
        // back to the current set and wipe the typed text.
        page->findChild<QPushButton *>(QStringLiteral("suitabilitySave"))->click();
        QCOMPARE(sqlite(path(), "SELECT group_concat(reviewer) FROM suitability_reviews WHERE incident_id="
                                    + QString::number(full.incidentId)),
                 QStringLiteral("Dana Levi"));
        QCOMPARE(chosenSet(), other);
        QCOMPARE(fieldText(field), typed);
        QVERIFY(page->hasUnsavedChanges());
        delete m_shell.data();
    }

    // Another tab's save re-reads the incident while the details hold typed input: the person's
    // own next details save goes through, and one another session made in between is refused.
    void detailsSaveAfterAnotherTabsSave_data()
    {
        QTest::addColumn<QString>("saveButton");
        QTest::addColumn<QString>("otherField");
        QTest::addColumn<QString>("otherValue");
        QTest::addColumn<bool>("otherSession");
        for (bool otherSession : {false, true}) {
            const QString who = otherSession ? QStringLiteral(", other session") : QString();
            QTest::newRow(qPrintable("suitability" + who)) << "suitabilitySave" << "suitabilityReviewer" << "Dana Levi"
                                                          << otherSession;
            QTest::newRow(qPrintable("pretest notes" + who)) << "Save Review Notes" << "pretestNotes"
                                                            << "Asked twice about the date." << otherSession;
        }
    }

    // The tab's save changes the incident beneath the typed details, and the page must take that
    // as its own change. A save from a second login in between must still be noticed. Both cases
    // press the same button at the end and differ only in the box and the stored values.
    void detailsSaveAfterAnotherTabsSave()
    {
        QFETCH(QString, saveButton);
        QFETCH(QString, otherField);
        QFETCH(QString, otherValue);
        QFETCH(bool, otherSession);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        IncidentWorkspacePage *page = m_shell->incidentWorkspacePage();
        const QString id = QString::number(full.incidentId);
        const QString title = sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=" + id);
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office, second floor"));
        typeInto(otherField, otherValue);
        // saveButton is tried as an object name first and as a label second: "suitabilitySave" is
        // found here, "Save Review Notes" by the loop below.
        QPushButton *save = page->findChild<QPushButton *>(saveButton);
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (!save && b->text() == saveButton)
                save = b;
        QVERIFY(save);
        save->click();
        QCOMPARE(fieldText(QStringLiteral("detailsLocationDetails")), QStringLiteral("Back office, second floor"));
        if (otherSession) {
            // A service of its own on the same database acts as the other person. It loads the
            // incident after the tab's save, so its copy is up to date and its save is accepted,
            // which makes the page's copy the outdated one.
            WorkflowService other(path());
            QVERIFY(other.login(QStringLiteral("rev"), QStringLiteral("pw 1")).ok);
            IncidentWorkspaceSnapshot theirs;
            QVERIFY(other.loadIncidentWorkspace(full.incidentId, theirs).ok);
            theirs.incident.incident_title = QStringLiteral("Renamed elsewhere");
            const WorkflowResult saved = other.saveIncidentWorkspace(theirs, {}, {}, {});
            QVERIFY2(saved.ok, qPrintable(saved.message));
        }
        m_ask.asked.clear();
        pageButton("Save Incident Workspace")->click();
        QCOMPARE(m_ask.asked.size(), 1);
        const QString location = sqlite(path(), "SELECT location_details FROM incidents WHERE incident_id=" + id);
        if (otherSession) {
            // The refusal must protect the other person's work: the new title stays, and the typed
            // location is not written beside it.
            QCOMPARE(m_ask.asked.first(), QStringLiteral("warn|Incident Workspace|Incident was changed by someone "
                                                         "else. Reload before saving."));
            QVERIFY(location != QLatin1String("Back office, second floor"));
            QCOMPARE(sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=" + id),
                     QStringLiteral("Renamed elsewhere"));
        } else {
            QVERIFY2(m_ask.asked.first().startsWith(QStringLiteral("inform|Incident Workspace|Incident workspace saved.")),
                     qPrintable(m_ask.asked.first()));
            QCOMPARE(location, QStringLiteral("Back office, second floor"));
            QCOMPARE(sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=" + id), title);
        }
        delete m_shell.data();
    }

    // A careless caller deletes the shell from a box that a save shows while the leave question
    // stores the forms one by one: nothing runs on the dead shell and no later form is stored.
    void shellDestroyedWhileSavingOnTheWayOut_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("exit");
        // Two boxes and three exits give six rows. The forms are stored in the order details,
        // question design, pretest, so "Incident workspace saved." ends the shell after the first
        // and "Question set saved." after the second. Pretest notes come later in both cases.
        for (const char *exit : {"other incident", "rail", "close"}) {
            QTest::newRow(qPrintable(QStringLiteral("incident saved / ") + exit)) << "Incident workspace saved." << exit;
            QTest::newRow(qPrintable(QStringLiteral("set saved / ") + exit)) << "Question set saved." << exit;
        }
    }

    void shellDestroyedWhileSavingOnTheWayOut()
    {
        QFETCH(QString, box);
        QFETCH(QString, exit);
        const WorkspaceFixture::FullIncident full = openFullIncident();
        QVERIFY(full.incidentId > 0);
        // A shell whose boxes delete it, on the same incident.
        InformHookAskUser ask;
        ask.saveChoice = AskUser::SaveChoice::Save;
        // Runs while the shell's own save is still in progress further up the call stack. box is
        // copied into the hook, and the comparison limits the deletion to the chosen message.
        ask.informed = [this, box](const QString &text) {
            if (text.startsWith(box))
                delete m_shell.data();
        };
        // openFullIncident has built a shell that asks through m_ask. It has to go before m_shell
        // is set to the new one, which would otherwise leave it without an owner.
        delete m_shell.data();
        m_shell = new WorkflowShellWindow(m_service.get(), nullptr, nullptr, nullptr, &ask);
        emit m_shell->incidentsPage()->openIncidentRequested(full.incidentId);
        typeInto(QStringLiteral("detailsLocationDetails"), QStringLiteral("Back office"));
        typeInto(QStringLiteral("questionDesignScope"), QStringLiteral("Only the night of 3 May."));
        typeInto(QStringLiteral("pretestNotes"), QStringLiteral("Asked twice about the date."));
        if (exit == QLatin1String("other incident"))
            emit m_shell->incidentsPage()->openIncidentRequested(1);
        else if (exit == QLatin1String("rail"))
            m_shell->rail()->list()->setCurrentRow(3);
        else
            m_shell->close();
        // Checked without waiting, since the hook deletes the shell during the exit itself.
        // Reaching this line also shows that the exit got back from its call without the shell.
        QVERIFY(m_shell.isNull());
        // The notes were typed but belong to the form after the deletion, so an empty result shows
        // that storing stopped there.
        QCOMPARE(sqlite(path(), "SELECT r.notes FROM question_set_pretest_reviews_v2 r JOIN question_sets_v2 s USING "
                                "(question_set_id) WHERE s.set_name='Cash box v2'"),
                 QString());
    }

    // A failed save keeps the incident open with its text.
    void leavingWithAFailedSaveStays()
    {
        signIn("eve");
        makeShell();
        emit m_shell->dashboardPage()->openIncidentRequested(1);
        auto *title = m_shell->incidentWorkspacePage()->findChild<QLineEdit *>(QStringLiteral("detailsIncidentTitle"));
        QVERIFY(title);
        // An empty title is what makes the save fail here. The incident is otherwise left as it
        // was opened.
        title->clear();
        m_ask.asked.clear();
        m_ask.saveChoice = AskUser::SaveChoice::Save;
        m_shell->rail()->list()->setCurrentRow(1);
        // The leave question comes first and the warning of the failed save second. No third box
        // may follow, as the exit ends with the failure.
        QVERIFY2(m_ask.asked.size() == 2 && m_ask.asked.at(1).startsWith("warn|Incident Workspace|"),
                 qPrintable(m_ask.asked.join('\n')));
        QCOMPARE(m_shell->pageStack()->currentWidget(), m_shell->incidentWorkspaceArea());
        QVERIFY(m_shell->incidentWorkspacePage()->hasUnsavedChanges());
        QCOMPARE(sqlite(path(), "SELECT incident_title FROM incidents WHERE incident_id=1;"),
                 QStringLiteral("Warehouse cash shortage"));
    }
};

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its generated moc code has to be included below, after the class.
QTEST_MAIN(tst_WorkflowShellLeaving)
#include "tst_WorkflowShellLeaving.moc"
