// The suitability tab over a seeded incident, driven through its buttons: the latest review
// per person, the update in place, the refusals of the service with the database unchanged
// (read with the sqlite3 shell), the shortcut buttons whose refused save leaves the final list
// and banner as they were, and stored codes outside the vocabulary.
#include "ExamTabTest.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "workflow/exam/ui/SuitabilityTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;

namespace {
const char *const kFactors[] = {"suitabilityLanguage", "suitabilityOrientation", "suitabilityIntoxication",
                                "suitabilityMedicalConcern", "suitabilityDistress", "suitabilityVoluntariness"};
}

class tst_SuitabilityTab : public FullIncidentTabTest
{
    Q_OBJECT

    RecordingAskUser m_ask;

    void show(SuitabilityTab &tab)
    {
        const IncidentWorkspaceSnapshot s = snapshot();
        tab.setWorkspace(s.incident.incident_id, s.casePersons, s.suitabilityReviews);
    }
    int secondPersonId()
    {
        return sql("SELECT case_person_id FROM case_persons WHERE first_name='Ben'").toInt();
    }
    static QComboBox *combo(QWidget *tab, const char *name) { return tab->findChild<QComboBox *>(QLatin1String(name)); }
    static QPushButton *button(QWidget *tab, const char *name)
    {
        return tab->findChild<QPushButton *>(QLatin1String(name));
    }
    static QLineEdit *banner(QWidget *tab) { return tab->findChild<QLineEdit *>(QStringLiteral("suitabilityResult")); }
    static void selectPerson(QWidget *tab, int id)
    {
        QComboBox *person = combo(tab, "suitabilityPerson");
        person->setCurrentIndex(person->findData(id));
        QCOMPARE(person->currentData().toInt(), id);
    }
    static bool bannerIs(QWidget *tab, const QString &text, const char *colour)
    {
        return banner(tab)->text() == text
            && banner(tab)->styleSheet() == QStringLiteral("padding: 6px; color: white; background: %1;").arg(colour);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        m_ask.asked.clear();
        seedFullIncident();
    }

    void cleanup() { closeDatabase(); }

    void newestReviewIsShownAndUpdatedInPlace()
    {
        // A second, newer review of the examinee.
        QCOMPARE(execBound(path(),
                           "INSERT INTO suitability_reviews (incident_id, case_person_id, reviewer, review_datetime, "
                           "language_comprehension_status, orientation_status, intoxication_status, "
                           "medical_concern_status, distress_status, voluntariness_status, final_suitability_status, "
                           "notes) VALUES (?, ?, 'Dr Lee', '2099-01-02 08:00:00', 'ok', 'ok', 'concern', 'ok', 'ok', "
                           "'ok', 'suitable_with_caution', 'Tired after night shift.')",
                           {m_full.incidentId, m_full.examineeId}),
                 QString());
        const int newest = sql("SELECT max(suitability_review_id) FROM suitability_reviews").toInt();
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        QCOMPARE(combo(&tab, "suitabilityPerson")->currentData().toInt(), m_full.examineeId);
        QCOMPARE(combo(&tab, "suitabilityPerson")->currentText(), QStringLiteral("Ann Archer"));
        QCOMPARE(tab.currentReview().suitability_review_id, newest);
        QCOMPARE(combo(&tab, "suitabilityIntoxication")->currentData().toString(), QStringLiteral("concern"));
        QCOMPARE(tab.findChild<QLineEdit *>(QStringLiteral("suitabilityReviewer"))->text(), QStringLiteral("Dr Lee"));
        QCOMPARE(tab.findChild<QLineEdit *>(QStringLiteral("suitabilityDate"))->text(),
                 QStringLiteral("2099-01-02 08:00:00"));
        QCOMPARE(tab.findChild<QLineEdit *>(QStringLiteral("suitabilityDate"))->layoutDirection(), Qt::LeftToRight);
        QVERIFY(bannerIs(&tab, QStringLiteral("Suitable With Caution"), "#9a6a00"));

        QSignalSpy changed(&tab, &SuitabilityTab::suitabilityChanged);
        tab.findChild<QPlainTextEdit *>(QStringLiteral("suitabilityNotes"))->setPlainText(QStringLiteral("Rested now."));
        choose(combo(&tab, "suitabilityIntoxication"), QStringLiteral("ok"));
        choose(combo(&tab, "suitabilityStatus"), QStringLiteral("suitable"));
        button(&tab, "suitabilitySave")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(changed.count(), 1);
        QVERIFY(bannerIs(&tab, QStringLiteral("Suitable"), "#2f7d32"));
        QCOMPARE(sql("SELECT count(*) FROM suitability_reviews"), QStringLiteral("2"));
        QCOMPARE(sql("SELECT intoxication_status || '|' || final_suitability_status || '|' || notes FROM "
                     "suitability_reviews WHERE suitability_review_id=" + QString::number(newest)),
                 QStringLiteral("ok|suitable|Rested now."));
    }

    void personWithoutReviewStartsBlank()
    {
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        QCOMPARE(combo(&tab, "suitabilityPerson")->count(), 2);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        selectPerson(&tab, secondPersonId());
        for (const char *name : kFactors)
            QCOMPARE(combo(&tab, name)->currentText(), QStringLiteral("No stored code - select explicitly"));
        QCOMPARE(combo(&tab, "suitabilityStatus")->currentIndex(), 0);
        QVERIFY(bannerIs(&tab, QStringLiteral("Select a suitability status"), "#6b7280"));
        QVERIFY(tab.findChild<QLineEdit *>(QStringLiteral("suitabilityReviewer"))->text().isEmpty());
        const QDateTime shown = QDateTime::fromString(tab.findChild<QLineEdit *>(QStringLiteral("suitabilityDate"))->text(),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY(shown.isValid());
        QVERIFY(shown >= before && shown <= QDateTime::currentDateTime().addSecs(1));
        QCOMPARE(tab.currentReview().suitability_review_id, 0);

        // Every factor and the final status chosen: a new row for this person.
        for (const char *name : kFactors)
            choose(combo(&tab, name), QStringLiteral("ok"));
        choose(combo(&tab, "suitabilityStatus"), QStringLiteral("not_suitable"));
        QVERIFY(bannerIs(&tab, QStringLiteral("Not Suitable"), "#b71c1c"));
        button(&tab, "suitabilitySave")->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(sql("SELECT final_suitability_status FROM suitability_reviews WHERE case_person_id="
                     + QString::number(secondPersonId())),
                 QStringLiteral("not_suitable"));
    }

    // The chosen person survives a refresh; the form is rebuilt from what is stored.
    void personSurvivesRefresh()
    {
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        selectPerson(&tab, secondPersonId());
        tab.findChild<QLineEdit *>(QStringLiteral("suitabilityReviewer"))->setText(QStringLiteral("typed"));
        show(tab);
        QCOMPARE(combo(&tab, "suitabilityPerson")->currentData().toInt(), secondPersonId());
        QVERIFY(tab.findChild<QLineEdit *>(QStringLiteral("suitabilityReviewer"))->text().isEmpty());
    }

    // Choosing another person while the review form holds typed input asks first: Cancel keeps
    // the person and the text, Discard drops it, Save stores it for the person it was typed for.
    void anotherPersonAsksAboutTheTypedReview_data()
    {
        QTest::addColumn<int>("choice");
        QTest::newRow("cancel") << int(AskUser::SaveChoice::Cancel);
        QTest::newRow("discard") << int(AskUser::SaveChoice::Discard);
        QTest::newRow("save") << int(AskUser::SaveChoice::Save);
    }
    void anotherPersonAsksAboutTheTypedReview()
    {
        QFETCH(int, choice);
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        QCOMPARE(combo(&tab, "suitabilityPerson")->currentData().toInt(), m_full.examineeId);
        auto *reviewer = tab.findChild<QLineEdit *>(QStringLiteral("suitabilityReviewer"));
        reviewer->setText(QStringLiteral("Dana Levi"));
        QVERIFY(tab.hasUnsavedInput());
        const QString stored = sql("SELECT group_concat(reviewer) FROM suitability_reviews");
        m_ask.saveChoice = AskUser::SaveChoice(choice);
        QComboBox *person = combo(&tab, "suitabilityPerson");
        person->setCurrentIndex(person->findData(secondPersonId()));
        QCOMPARE(m_ask.asked.size(), 1);
        QVERIFY2(m_ask.asked.first().startsWith("save|Suitability|This form holds unsaved input."),
                 qPrintable(m_ask.asked.first()));
        if (choice == int(AskUser::SaveChoice::Cancel)) {
            QCOMPARE(person->currentData().toInt(), m_full.examineeId);
            QCOMPARE(reviewer->text(), QStringLiteral("Dana Levi"));
            QVERIFY(tab.hasUnsavedInput());
            QCOMPARE(sql("SELECT group_concat(reviewer) FROM suitability_reviews"), stored);
            return;
        }
        QCOMPARE(person->currentData().toInt(), secondPersonId());
        QCOMPARE(tab.currentReview().case_person_id, secondPersonId());
        QVERIFY(reviewer->text().isEmpty());
        QVERIFY(!tab.hasUnsavedInput());
        const QString examinees = sql("SELECT group_concat(reviewer) FROM suitability_reviews WHERE case_person_id="
                                      + QString::number(m_full.examineeId));
        if (choice == int(AskUser::SaveChoice::Save))
            QCOMPARE(examinees, QStringLiteral("Dana Levi"));
        else
            QCOMPARE(sql("SELECT group_concat(reviewer) FROM suitability_reviews"), stored);
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("unsaved incident") << "unsaved" << "Suitability review requires a saved incident.";
        QTest::newRow("no linked person") << "nobody" << "Suitability review requires a selected linked person.";
        QTest::newRow("no final status") << "nofinal" << "Final suitability status is required.";
        QTest::newRow("factors not chosen") << "nofactors" << "Language comprehension status is invalid.";
        QTest::newRow("unrecognised stored factor") << "storedfactor" << "Distress status is invalid.";
        QTest::newRow("unrecognised stored final") << "storedfinal" << "Final suitability status is invalid.";
        QTest::newRow("deactivated final value") << "inactive" << "Final suitability status is invalid.";
    }

    void badInput()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        if (setup == QLatin1String("storedfactor"))
            QCOMPARE(sql("UPDATE suitability_reviews SET distress_status='sleepy'"), QString());
        if (setup == QLatin1String("storedfinal"))
            QCOMPARE(sql("UPDATE suitability_reviews SET final_suitability_status='fit'"), QString());
        if (setup == QLatin1String("inactive"))
            QCOMPARE(sql("UPDATE workflow_lookup_values SET active_flag=0 WHERE category_key='final_suitability_status' "
                         "AND value_code='suitable'"),
                     QString());
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        // Loading evaluates the incident's rules once and stores their hits: read before the mark.
        IncidentWorkspaceSnapshot s = snapshot();
        const QString before = dump();
        if (setup == QLatin1String("unsaved"))
            s.incident.incident_id = 0;
        if (setup == QLatin1String("nobody"))
            s.casePersons.clear();
        tab.setWorkspace(s.incident.incident_id, s.casePersons, s.suitabilityReviews);
        if (setup == QLatin1String("nofinal") || setup == QLatin1String("nofactors")) {
            selectPerson(&tab, secondPersonId());
            if (setup == QLatin1String("nofactors"))
                choose(combo(&tab, "suitabilityStatus"), QStringLiteral("postpone"));
        }
        if (setup == QLatin1String("storedfactor")) {
            QCOMPARE(combo(&tab, "suitabilityDistress")->currentText(),
                     QStringLiteral("Unrecognized stored code: sleepy (review required)"));
            QCOMPARE(combo(&tab, "suitabilityDistress")->currentData().toString(), QStringLiteral("sleepy"));
        }
        if (setup == QLatin1String("storedfinal")) {
            QCOMPARE(combo(&tab, "suitabilityStatus")->currentText(),
                     QStringLiteral("Unrecognized stored code: fit (review required)"));
            QVERIFY(bannerIs(&tab, QStringLiteral("Unrecognized stored code: fit (review required)"), "#6b7280"));
        }
        if (setup == QLatin1String("inactive")) {
            // The deactivated value is no longer offered; the stored one is shown for review.
            QCOMPARE(combo(&tab, "suitabilityStatus")->findData(QStringLiteral("suitable")),
                     combo(&tab, "suitabilityStatus")->count() - 1);
            QCOMPARE(combo(&tab, "suitabilityStatus")->currentText(),
                     QStringLiteral("Unrecognized stored code: suitable (review required)"));
        }
        const QString typedNotes = QStringLiteral("Typed before the refusal.");
        tab.findChild<QPlainTextEdit *>(QStringLiteral("suitabilityNotes"))->setPlainText(typedNotes);
        const QString finalBefore = combo(&tab, "suitabilityStatus")->currentText();
        QSignalSpy changed(&tab, &SuitabilityTab::suitabilityChanged);
        button(&tab, "suitabilitySave")->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Suitability|") + message});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(dump(), before);
        // The form keeps what was typed and chosen.
        QCOMPARE(tab.findChild<QPlainTextEdit *>(QStringLiteral("suitabilityNotes"))->toPlainText(), typedNotes);
        QCOMPARE(combo(&tab, "suitabilityStatus")->currentText(), finalBefore);
    }

    void refusedShortcut_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QByteArray>("shortcut");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("bannerText");
        QTest::addColumn<QByteArray>("colour");
        // Factors unchosen: the list and banner go back to the leading item.
        QTest::newRow("suitable without factors")
            << "blank" << QByteArray("suitabilityMarkSuitable") << "Language comprehension status is invalid."
            << "Select a suitability status" << QByteArray("#6b7280");
        QTest::newRow("postpone over a stored odd factor")
            << "storedfactor" << QByteArray("suitabilityMarkPostpone") << "Orientation status is invalid."
            << "Suitable" << QByteArray("#2f7d32");
        // The code itself is no longer offered: its review item is appended, refused, then dropped.
        QTest::newRow("postpone deactivated")
            << "inactive" << QByteArray("suitabilityMarkPostpone") << "Final suitability status is invalid."
            << "Suitable" << QByteArray("#2f7d32");
    }

    // A refused shortcut must not leave a coloured verdict over nothing stored.
    void refusedShortcut()
    {
        QFETCH(QString, setup);
        QFETCH(QByteArray, shortcut);
        QFETCH(QString, message);
        QFETCH(QString, bannerText);
        QFETCH(QByteArray, colour);
        if (setup == QLatin1String("storedfactor"))
            QCOMPARE(sql("UPDATE suitability_reviews SET orientation_status='dazed'"), QString());
        if (setup == QLatin1String("inactive"))
            QCOMPARE(sql("UPDATE workflow_lookup_values SET active_flag=0 WHERE category_key='final_suitability_status' "
                         "AND value_code='postpone'"),
                     QString());
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        const QString before = dump();
        if (setup == QLatin1String("blank"))
            selectPerson(&tab, secondPersonId());
        QComboBox *final = combo(&tab, "suitabilityStatus");
        const int count = final->count();
        const int index = final->currentIndex();
        QSignalSpy changed(&tab, &SuitabilityTab::suitabilityChanged);
        button(&tab, shortcut.constData())->click();
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("warn|Suitability|") + message});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(dump(), before);
        QCOMPARE(final->count(), count);
        QCOMPARE(final->currentIndex(), index);
        QVERIFY2(bannerIs(&tab, bannerText, colour.constData()), qPrintable(banner(&tab)->text()));
        QCOMPARE(tab.currentReview().final_suitability_status, final->currentData().toString());
    }

    void shortcutsSaveAtOnce_data()
    {
        QTest::addColumn<QByteArray>("shortcut");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("bannerText");
        QTest::addColumn<QByteArray>("colour");
        QTest::newRow("suitable") << QByteArray("suitabilityMarkSuitable") << "suitable" << "Suitable"
                                  << QByteArray("#2f7d32");
        QTest::newRow("postpone") << QByteArray("suitabilityMarkPostpone") << "postpone" << "Postpone"
                                  << QByteArray("#b71c1c");
    }

    void shortcutsSaveAtOnce()
    {
        QFETCH(QByteArray, shortcut);
        QFETCH(QString, code);
        QFETCH(QString, bannerText);
        QFETCH(QByteArray, colour);
        SuitabilityTab tab(m_service.get(), nullptr, &m_ask);
        show(tab);
        selectPerson(&tab, secondPersonId());
        for (const char *name : kFactors)
            choose(combo(&tab, name), QStringLiteral("concern"));
        // A page that reloads on the signal hands the tab the stored state back.
        connect(&tab, &SuitabilityTab::suitabilityChanged, this, [&]() { show(tab); });
        button(&tab, shortcut.constData())->click();
        QCOMPARE(m_ask.asked, QStringList());
        QCOMPARE(sql("SELECT final_suitability_status || '|' || distress_status FROM suitability_reviews WHERE "
                     "case_person_id=" + QString::number(secondPersonId())),
                 code + QStringLiteral("|concern"));
        QCOMPARE(combo(&tab, "suitabilityPerson")->currentData().toInt(), secondPersonId());
        QVERIFY(tab.currentReview().suitability_review_id > 0);
        QVERIFY(bannerIs(&tab, bannerText, colour.constData()));
    }

    // A handler that destroys the tab on the change signal must not bring the program down.
    void destroyedFromTheChangeSignal()
    {
        auto *tab = new SuitabilityTab(m_service.get(), nullptr, &m_ask);
        show(*tab);
        connect(tab, &SuitabilityTab::suitabilityChanged, this, [tab]() { delete tab; });
        QPointer<SuitabilityTab> watch(tab);
        button(tab, "suitabilityMarkSuitable")->click();
        QVERIFY(watch.isNull());
        QCOMPARE(m_ask.asked, QStringList());
    }
};

QTEST_MAIN(tst_SuitabilityTab)
#include "tst_SuitabilityTab.moc"
