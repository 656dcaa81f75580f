/*
 * Checks the three functions that turn stored status codes and texts into the labels a person
 * reads. The labels depend on the translator installed in the application, so init() puts English
 * in place before a row runs and translated() then changes to the row's language. A text that a
 * function does not know has to come back unchanged, and many rows probe how exact the match must
 * be.
 */
#include "app/ApplicationUiTranslator.h"
#include "workflow/shell/WorkflowStatusLabels.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

class tst_WorkflowStatusLabels : public QObject
{
    Q_OBJECT

    std::unique_ptr<KestrilonNext::ApplicationUiTranslator> m_translator;

    // The application keeps only a pointer to an installed translator, so m_translator has to own
    // it for as long as it is installed.
    void useLanguage(const QString &code)
    {
        // The old translator is taken out before the assignment below destroys it, so lookups go
        // to the new language alone.
        if (m_translator)
            QCoreApplication::removeTranslator(m_translator.get());
        m_translator = std::make_unique<KestrilonNext::ApplicationUiTranslator>(code);
        QCoreApplication::installTranslator(m_translator.get());
    }

private slots:
    // Qt Test calls init() before each data row, so a language set by translated() does not carry
    // over to the next row.
    void init() { useLanguage(QStringLiteral("en")); }

    void workflowStatus_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("draft") << "draft" << "Draft";
        // "In progress" and "Review Pending" are capitalised differently, so a label cannot be
        // worked out from its code by one rule; it has to be looked up.
        QTest::newRow("in progress") << "in_progress" << "In progress";
        QTest::newRow("review pending") << "review_pending" << "Review Pending";
        QTest::newRow("finalized") << "finalized" << "Finalized";
        QTest::newRow("cancelled") << "cancelled" << "Cancelled";
        QTest::newRow("capitals are another code") << "IN_PROGRESS" << "IN_PROGRESS";
        QTest::newRow("label is not a code") << "Draft" << "Draft";
        QTest::newRow("padded code") << " draft" << " draft";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("unknown") << "archived" << "archived";
        // The length is given because fromUtf8 would otherwise stop at the nul: 5 letters, the nul
        // and "x" make 7. The text must come back whole and not be taken for "draft".
        QTest::newRow("code with a nul after it") << QString::fromUtf8("draft\0x", 7)
                                                  << QString::fromUtf8("draft\0x", 7);
    }

    void workflowStatus()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(workflowStatusLabel(code), label);
    }

    void governanceStatus_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("ready") << "ready" << "Ready";
        QTest::newRow("blocked") << "blocked" << "Blocked";
        QTest::newRow("unavailable") << "Unavailable" << "Unavailable";
        // The status before " + legal review" is looked up by itself: "blocked" becomes "Blocked"
        // and the suffix is kept behind it.
        QTest::newRow("with legal review") << "blocked + legal review" << "Blocked + legal review";
        QTest::newRow("already a label") << "Ready" << "Ready";
        QTest::newRow("label with suffix") << "Ready + legal review" << "Ready + legal review";
        // The suffix is matched in exact case. Here it is not recognised, so the whole text counts
        // as unknown and even "ready" stays in lower case.
        QTest::newRow("suffix in capitals") << "ready + Legal Review" << "ready + Legal Review";
        QTest::newRow("suffix alone") << " + legal review" << " + legal review";
        QTest::newRow("unknown code with suffix") << "pending + legal review" << "pending + legal review";
        QTest::newRow("empty") << "" << "";
        // This status is known only with its capital, unlike "ready" and "blocked", which are
        // known in lower case.
        QTest::newRow("lower-case unavailable") << "unavailable" << "unavailable";
    }

    void governanceStatus()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(governanceStatusLabel(text), label);
    }

    void workItemState_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        // In English the label of each of these states equals its text, so one string fills both
        // columns and names the row. The Spanish row in translated_data() shows one of them being
        // looked up.
        for (const char *state : {"No findings yet", "Finalized", "Drafted", "Pending", "Complete draft",
                                  "Not finalized", "Required", "No", "Unknown", "Unavailable"})
            QTest::newRow(state) << state << state;
        QTest::newRow("lower case is another text") << "finalized" << "finalized";
        QTest::newRow("other") << "Review report" << "Review report";
    }

    void workItemState()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(workItemStateLabel(text), label);
    }

    // The labels come from the interface text table in the interface language.
    void translated_data()
    {
        QTest::addColumn<QString>("language");
        // Picks the function under test: 0 for workflowStatusLabel, 1 for governanceStatusLabel, 2
        // for workItemStateLabel.
        QTest::addColumn<int>("function");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("status he") << "he" << 0 << "in_progress" << QString::fromUtf8("בתהליך");
        QTest::newRow("status fr") << "fr" << 0 << "completed" << QString::fromUtf8("Terminé");
        // Both parts have to be translated, the status and the legal review suffix, while the plus
        // sign between them stays.
        QTest::newRow("governance with legal review he")
            << "he" << 1 << "ready + legal review" << QString::fromUtf8("מוכן + בדיקה משפטית");
        QTest::newRow("governance ru") << "ru" << 1 << "Unavailable" << QString::fromUtf8("Недоступно");
        QTest::newRow("work item es") << "es" << 2 << "Complete draft" << QString::fromUtf8("Borrador completo");
        QTest::newRow("unknown stays in every language") << "ar" << 0 << "archived" << "archived";
    }

    void translated()
    {
        QFETCH(QString, language);
        QFETCH(int, function);
        QFETCH(QString, text);
        QFETCH(QString, label);
        // Has to come before the label is asked for, because init() has just installed English for
        // this row.
        useLanguage(language);
        const QString shown = function == 0   ? workflowStatusLabel(text)
                              : function == 1 ? governanceStatusLabel(text)
                                              : workItemStateLabel(text);
        QCOMPARE(shown, label);
    }
};

QTEST_GUILESS_MAIN(tst_WorkflowStatusLabels)
#include "tst_WorkflowStatusLabels.moc"
