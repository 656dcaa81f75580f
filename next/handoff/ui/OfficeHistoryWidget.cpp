/*
 * Lists the saved assignments, opinion drafts and peer reviews of one examination and shows the
 * selected one as plain text, next to the opinion it relates to where there is one. setExam reads
 * the lists from the Store and leaves in each row just the record's kind and id; selecting a row
 * makes inspectCurrent ask the Store again for that record, its relation and its changed fields.
 * When either step throws, both text panes are emptied and a fixed message goes to the status
 * line, so old text does not stay beside a new status.
 */
#include "next/handoff/ui/OfficeHistoryWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/OfficeRecords.h"
#include "next/store/Store.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace KestrilonNext {

namespace {

// Shown both before the first setExam and after one with an empty id.
const char selectExam[] = "Select an examination first.";

// Reads one field as display text. A numeric QJsonValue gives an empty string from toString(), so
// numbers are converted separately: a version stored as 3 becomes "3". A missing or null field
// becomes empty text.
QString member(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QString::fromLatin1(key));
    return value.isDouble() ? QString::number(value.toVariant().toLongLong()) : value.toString();
}

}

// Serves the selected draft, its previous version and the draft a review refers to. A key absent
// from the Store's answer arrives here as an empty object and gets the "no previous opinion"
// sentence instead of a form with blank fields.
QString renderOpinionDraftText(const QJsonObject &draft)
{
    if (draft.isEmpty())
        return interfaceText("No previous opinion in this examination.");
    // The order of the list is tied to the placeholders: version fills %1 and limitations, the
    // eighth entry, fills %8. A field added in the middle shifts all that follow.
    return interfaceTextArgs("Human opinion DRAFT - not released\nVersion: %1\nExaminer snapshot: %2\nStaff reference: "
                             "%3\nRecorded UTC: %4\nOperator attribution: %5\n\nSummary\n%6\n\nEvidence basis / "
                             "observations\n%7\n\nLimitations / missing evidence\n%8",
                             {member(draft, "version"), member(draft, "examiner_name"), member(draft, "staff_reference"),
                              member(draft, "created_at"), member(draft, "operator"), member(draft, "summary"),
                              member(draft, "basis"), member(draft, "limitations")});
}

// The Store pointer is kept for the widget's whole life and used on each exam change and each
// selection, so the Store has to outlive the widget.
OfficeHistoryWidget::OfficeHistoryWidget(Store *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("officeHistoryInspector"));
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);

    auto *intro = new QLabel(interfaceText("Read-only history. Select any assignment, opinion version or peer review. "
                                           "Names and UTC dates are stored snapshots, not verified people or timing. "
                                           "Text comparisons are not clinical analysis, approval or report release."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_records = new QTreeWidget(this);
    m_records->setObjectName(QStringLiteral("officeInspectionRecords"));
    m_records->setHeaderLabels({interfaceText("Recorded UTC"), interfaceText("Record"), interfaceText("Examiner snapshot")});
    m_records->setColumnWidth(0, 200);
    m_records->setColumnWidth(1, 190);
    m_records->setRootIsDecorated(false);
    layout->addWidget(m_records, 1);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    m_detail = new QPlainTextEdit(splitter);
    m_detail->setObjectName(QStringLiteral("officeInspectionDetail"));
    m_detail->setReadOnly(true);
    m_previous = new QPlainTextEdit(splitter);
    m_previous->setObjectName(QStringLiteral("officeInspectionPrevious"));
    m_previous->setReadOnly(true);
    layout->addWidget(splitter, 2);

    m_status = new QLabel(interfaceText(selectExam), this);
    m_status->setObjectName(QStringLiteral("officeInspectionStatus"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    // Connected after the panes and the status label exist, because the slot writes to all of
    // them. The signal's two item arguments are ignored; inspectCurrent asks the list for its
    // current row.
    connect(m_records, &QTreeWidget::currentItemChanged, this, [this] { inspectCurrent(); });
}

void OfficeHistoryWidget::clearPanes()
{
    m_detail->clear();
    m_previous->clear();
}

// Rebuilds the list from nothing on each call, also for the same id, so the selection is lost and
// new records appear. An empty id leaves an empty list and the "select" message.
void OfficeHistoryWidget::setExam(const QString &examId)
{
    m_examId = examId;
    {
        // m_examId already names the new exam while the rows still belong to the old one; a
        // selection signal during clearing must not start an inspection that mixes the two.
        const QSignalBlocker blocker(m_records);
        m_records->clear();
    }
    clearPanes();
    m_status->setText(interfaceText(selectExam));
    if (examId.isEmpty())
        return;
    try {
        // Asked before any record is read, so a database without the Office tables gets an
        // explanation rather than the general failure message.
        if (!m_store->hasOfficeSchema()) {
            m_status->setText(interfaceText("Office history requires schema 3 or later; no migration is performed."));
            return;
        }
        const QJsonObject state = m_store->officeExamState(examId);
        QList<QTreeWidgetItem *> items;
        // Makes one row per record. A draft with version 2 reads "Opinion draft v2"; a record
        // without a version field shows the label alone.
        const auto addRows = [&items](const QJsonArray &records, const char *label, const QString &kind) {
            for (const QJsonValue &value : records) {
                const QJsonObject record = value.toObject();
                QString text = interfaceText(label);
                if (record.contains(QStringLiteral("version")))
                    text += QStringLiteral(" v") + member(record, "version");
                // Reviews keep their person under another key than assignments and opinions do.
                const QString who = kind == QLatin1String("peer_review") ? member(record, "reviewer_name")
                                                                          : member(record, "examiner_name");
                auto *item = new QTreeWidgetItem({member(record, "created_at"), text, who});
                // The kind and id stored here are what inspectCurrent reads back from columns 0
                // and 1. The kind strings must match the ones compared there, since any other kind
                // is rendered as a peer review.
                item->setData(0, Qt::UserRole, kind);
                item->setData(1, Qt::UserRole, record.value(QStringLiteral("id")).toString());
                items.append(item);
            }
        };
        addRows(state.value(QStringLiteral("assignments")).toArray(), "Assignment", QStringLiteral("assignment"));
        addRows(state.value(QStringLiteral("opinions")).toArray(), "Opinion draft", QStringLiteral("opinion"));
        // Peer reviews have a schema check of their own: a database that has the other Office
        // records but no reviews still shows its history.
        if (m_store->hasPeerReviewSchema())
            addRows(m_store->listRecords(QStringLiteral("office_peer_reviews"), examId), "Peer review",
                    QStringLiteral("peer_review"));
        // Held to the end of the block, so that adding, sorting and resetting the current row do
        // not trigger inspections.
        const QSignalBlocker blocker(m_records);
        m_records->addTopLevelItems(items);
        // Rows are compared by the text of the date column, oldest first; this is chronological as
        // long as the stored dates share one sortable format.
        m_records->sortItems(0, Qt::AscendingOrder);
        // With no current row, the first click on any row is a change and so starts an inspection.
        // A row made current while signals are blocked would not react to being clicked.
        m_records->setCurrentItem(nullptr);
        m_status->setText(interfaceTextArgs("%1 saved records. Select a row to inspect; no editor is loaded or changed.",
                                            {QString::number(items.size())}));
    } catch (const std::exception &) {
        // Rows are removed along with the panes, so a failed load does not leave part of a history
        // on show. The exception's own text is not displayed.
        const QSignalBlocker blocker(m_records);
        m_records->clear();
        clearPanes();
        m_status->setText(interfaceText("History unavailable. Recheck access and examination context; no records were changed."));
    }
}

void OfficeHistoryWidget::inspectCurrent()
{
    // Cleared before anything is read: without a current row the method ends here with empty
    // panes, and the status keeps its text.
    clearPanes();
    QTreeWidgetItem *item = m_records->currentItem();
    if (!item)
        return;
    try {
        const QString kind = item->data(0, Qt::UserRole).toString();
        // The record is read afresh at each selection, not taken from the row, and the exam id
        // goes along with the kind and record id.
        const QJsonObject inspection =
            m_store->inspectOfficeHistory(m_examId, kind, item->data(1, Qt::UserRole).toString());
        const QJsonObject record = inspection.value(QStringLiteral("record")).toObject();
        QString detail;
        QString previous;
        // Picks the right-hand text by kind: an opinion is set against its previous saved version,
        // an assignment leaves that pane empty, and a review shows the opinion it was written
        // about.
        if (kind == QLatin1String("opinion")) {
            detail = renderOpinionDraftText(record);
            previous = interfaceTextArgs("Previous saved version (not necessarily an amendment)\n\n%1",
                                         {renderOpinionDraftText(inspection.value(QStringLiteral("previous_opinion")).toObject())});
        } else if (kind == QLatin1String("assignment")) {
            detail = interfaceTextArgs("Assignment snapshot\nExaminer: %1\nStaff reference: %2\nRecorded UTC: %3\nOperator "
                                       "attribution: %4\n\nReason\n%5",
                                       {member(record, "examiner_name"), member(record, "staff_reference"),
                                        member(record, "created_at"), member(record, "operator"), member(record, "reason")});
        } else {
            detail = interfaceTextArgs("Historical peer review - not a report release\nReviewer snapshot: %1\nRecorded UTC: "
                                       "%2\nDecision code: %3\nOperator attribution: %4\n\nReview notes\n%5",
                                       {member(record, "reviewer_name"), member(record, "created_at"),
                                        member(record, "decision"), member(record, "operator"), member(record, "notes")});
            // Uses the linked opinion from the inspection, so a review of version 1 is still shown
            // with version 1 after version 2 has been saved.
            previous = interfaceTextArgs("Exact opinion reviewed (not the latest draft)\n\n%1",
                                         {renderOpinionDraftText(inspection.value(QStringLiteral("linked_opinion")).toObject())});
        }
        // Decides only which attribution sentence is appended. Missing account evidence reaches
        // the check as an empty object.
        const bool durable = isWorkflowAccountReference(record.value(QStringLiteral("account_evidence")).toObject());
        detail += interfaceTextArgs(
            "\n\nAttribution: %1",
            {durable ? interfaceText("Durable account reference recorded; not a signature or verified person.")
                     : interfaceText("Operator-declared or legacy evidence; not promoted to authenticated authorship.")});
        // Field names are shown as the Store gives them, joined by commas; an empty list becomes
        // "none / not applicable".
        QStringList changed;
        for (const QJsonValue &field : inspection.value(QStringLiteral("changed_fields")).toArray())
            changed.append(field.toString());
        // Both panes are filled after all the text has been built, so an exception from the Store
        // finds them still empty.
        m_detail->setPlainText(detail);
        m_previous->setPlainText(previous);
        m_status->setText(interfaceTextArgs("Read-only | Relation: %1 | Changed text fields: %2. A separate opinion is not an "
                                            "amendment; a historical review is not current approval.",
                                            {inspection.value(QStringLiteral("relation")).toString(),
                                             changed.isEmpty() ? interfaceText("none / not applicable")
                                                               : changed.join(QStringLiteral(", "))}));
    } catch (const std::exception &) {
        clearPanes();
        m_status->setText(interfaceText("History inspection blocked. Access or record lineage could not be verified; no "
                                        "records or pending editors were changed."));
    }
}

}
