/*
 * Fills the incident workspace with known data and types into its fields by object name, for tests
 * that then try to leave the page. A test calls seedIncident() first, opens the incident in a
 * page, types with typeInto() and later compares fieldText() with what typeInto() returned.
 * typedForms() supplies the fields, tab titles and values to run through. Errors come back as text
 * and not as failed checks, so the caller decides how to report them.
 */
#include "IncidentFormTyping.h"

#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace IncidentFormTyping {

QString seedIncident(WorkflowService &service, const QString &databasePath, WorkspaceFixture::FullIncident &out)
{
    // The reviewer has to be in the database before the next step, which seeds the incident as
    // that user.
    if (!WorkspaceFixture::addReviewer(databasePath))
        return QStringLiteral("reviewer not added");
    const QString seeded = WorkspaceFixture::seedFullIncidentAsReviewer(service, out);
    if (!seeded.isEmpty())
        return seeded;
    // Uses the ids that the seeding has just written to `out`, so the second set belongs to the
    // same incident, examinee and issue.
    QuestionSetRecord second =
        WorkspaceFixture::draftQuestionSet(out.incidentId, out.examineeId, out.issueId, QStringLiteral("Cash box v2"));
    QVector<QuestionRecord> questions{WorkspaceFixture::question(QStringLiteral("Did you open the cash box on 3 May?"))};
    const WorkflowResult saved = service.saveQuestionSet(second, questions, {});
    return saved.ok ? QString() : QStringLiteral("second set: ") + saved.message;
}

QString typeInto(IncidentWorkspacePage *page, const QString &field, const QString &value)
{
    QWidget *widget = page->findChild<QWidget *>(field);
    if (!widget)
        return QString();
    // Climbs from the field to the widget that is itself a page of the tab bar; indexOf() gives -1
    // for the widgets in between.
    QWidget *tab = widget;
    while (tab && page->tabs()->indexOf(tab) < 0)
        tab = tab->parentWidget();
    page->tabs()->setCurrentWidget(tab);
    // These fields show the question chosen in the pretestReviews table, so its first row is made
    // current before anything is typed. pretestNotes is left out because it does not hang on a
    // chosen question.
    if (field.startsWith(QLatin1String("pretest")) && field != QLatin1String("pretestNotes"))
        page->findChild<QTableWidget *>(QStringLiteral("pretestReviews"))->setCurrentCell(0, 0);
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        line->clear();
        // Sends single key presses, so the line edit reports them as a person's edits. The text is
        // read back because a field may take less than it was sent.
        QTest::keyClicks(line, value);
        return line->text();
    }
    if (auto *box = qobject_cast<QPlainTextEdit *>(widget)) {
        box->setPlainText(value);
        return box->toPlainText();
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // Steps to the next item and wraps at the end: with 3 items, index 2 gives (2 + 1) % 3 =
        // 0. The list must not be empty, since its count is the divisor. `value` is not used for a
        // list.
        combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
        return combo->currentText();
    }
    return QString();
}

const QVector<TypedForm> &typedForms()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // and the character pointers in it.
    static const QVector<TypedForm> forms = {
        {"detailsLocationDetails", "Incident Details", "Back office, second floor"},
        {"suitabilityReviewer", "Suitability", "Dana Levi"},
        {"suitabilityNotes", "Suitability", "Slept four hours; alert."},
        {"consentWitness", "Consent / Compliance", "Officer Amar"},
        {"consentNotes", "Consent / Compliance", "Read aloud in Hebrew."},
        {"examPlanQuestionSet", "Exam Plan", "@next"},
        {"questionDesignName", "Question Design", "Cash box v2, revised"},
        {"questionDesignScope", "Question Design", "Only the night of 3 May."},
        {"pretestNotes", "Pretest Review", "Examinee asked twice about the date."},
        {"pretestClarificationNotes", "Pretest Review", "Explained the word removal."},
        {"pretestFinalWording", "Pretest Review", "Did you take the cash box on 3 May?"},
        {"preparationNotes", "Exam Preparation", "Bring the signed consent."},
        {"preparationExaminer", "Exam Preparation", "Examiner Noa"},
        {"findingsLimitations", "Findings", "Only one chart was usable."},
        {"postAnalyticsReviewNote", "Post-Exam Analytics", "Timing confirmed on replay."},
        {"attachmentNote", "Attachments", "Photo of the empty shelf."},
    };
    return forms;
}

QString fieldText(IncidentWorkspacePage *page, const QString &field)
{
    QWidget *widget = page->findChild<QWidget *>(field);
    // qobject_cast gives null for a null widget, so a missing field passes all three casts and
    // ends at the marker text. A field that is present but empty returns an empty string instead.
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return line->text();
    if (auto *box = qobject_cast<QPlainTextEdit *>(widget))
        return box->toPlainText();
    if (auto *combo = qobject_cast<QComboBox *>(widget))
        return combo->currentText();
    return QStringLiteral("<no field>");
}

}
