/*
 * Lets the user append a declared peer review to an examination's opinion draft and lists the
 * reviews already recorded. setExam loads the review status from the Store, fills the form and
 * remembers the digest and latest review id that belong to what is shown. appendPeerReview hands
 * both back with the input, then reloads through setExam, so the next append starts from fresh
 * values. Whether the input widgets can be used depends on two separate states, an available exam
 * and read-only mode, which applyReadOnly combines.
 */
#include "next/handoff/ui/OfficeReviewWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "next/store/OfficeRecords.h"
#include "next/store/Store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <initializer_list>

namespace KestrilonNext {

// The operator field belongs to the surrounding page and is read only at the moment of saving; it
// may be null, and the operator is then passed as empty text.
OfficeReviewWidget::OfficeReviewWidget(Store *store, QLineEdit *operatorInput, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_operatorInput(operatorInput)
{
    setObjectName(QStringLiteral("officePeerReview"));
    setLayoutDirection(uiLayoutDirection());
    auto *layout = new QVBoxLayout(this);

    auto *notice = new QLabel(interfaceText("Declared peer review of an exact draft. Profiles are not authenticated "
                                            "people/signatures. This does not approve professional scoring, certify "
                                            "original recordings or release a report."),
                              this);
    notice->setWordWrap(true);
    layout->addWidget(notice);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("officePeerReviewStatus"));
    m_status->setWordWrap(true);
    // Store error messages and record values are shown here; plain text keeps any markup in them
    // from being interpreted.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    auto *form = new QFormLayout;
    m_reviewer = new QComboBox(this);
    m_reviewer->setObjectName(QStringLiteral("officeReviewer"));
    form->addRow(interfaceText("Different reviewer profile"), m_reviewer);
    m_decision = new QComboBox(this);
    m_decision->setObjectName(QStringLiteral("officeReviewDecision"));
    // The item data is the decision code passed to the Store, and peerReviewStateLabel turns such
    // codes back into text for the history. The visible wording can change without touching the
    // code.
    m_decision->addItem(interfaceText("Changes requested"), QStringLiteral("changes_requested"));
    m_decision->addItem(interfaceText("Reviewed draft - no changes requested"), QStringLiteral("reviewed_no_changes"));
    form->addRow(interfaceText("Decision"), m_decision);
    m_notes = new QTextEdit(this);
    m_notes->setObjectName(QStringLiteral("officeReviewNotes"));
    m_notes->setAcceptRichText(false);
    m_notes->setMaximumHeight(65);
    form->addRow(interfaceText("Review notes / limitations"), m_notes);
    layout->addLayout(form);

    m_confirmed = new QCheckBox(
        interfaceText("I record the named reviewer's own review of this exact draft (declared, not authenticated)"), this);
    m_confirmed->setObjectName(QStringLiteral("officeReviewerConfirmed"));
    layout->addWidget(m_confirmed);
    m_save = new QPushButton(interfaceText("Append peer review record"), this);
    m_save->setObjectName(QStringLiteral("officeSavePeerReview"));
    layout->addWidget(m_save);

    m_preview = new QTextEdit(this);
    m_preview->setObjectName(QStringLiteral("officeReviewDraftPreview"));
    m_preview->setReadOnly(true);
    m_preview->setMaximumHeight(100);
    layout->addWidget(m_preview);

    m_history = new QTreeWidget(this);
    m_history->setObjectName(QStringLiteral("officePeerReviewHistory"));
    m_history->setHeaderLabels({interfaceText("Reviewer"), interfaceText("Decision"), interfaceText("UTC date"),
                                interfaceText("Notes")});
    m_history->setColumnWidth(0, 170);
    m_history->setColumnWidth(1, 210);
    m_history->setRootIsDecorated(false);
    layout->addWidget(m_history, 1);

    connect(m_save, &QPushButton::clicked, this, &OfficeReviewWidget::appendPeerReview);
    // Runs last because it touches every widget created above. It starts the page disabled, with a
    // status saying why, and already queries the Store.
    setExam(QString());
}

OfficeReviewWidget::~OfficeReviewWidget() = default;

void OfficeReviewWidget::setExam(const QString &examId)
{
    // Typed notes survive a reload of the same exam, but are dropped on a change of exam so that
    // they cannot be saved under another one.
    if (examId != m_examId)
        m_notes->clear();
    m_examId = examId;
    // Reset on every load, even of the same exam, because the confirmation speaks of the exact
    // draft on display and that may have changed.
    m_confirmed->setChecked(false);
    m_reviewer->clear();
    m_history->clear();
    m_preview->clear();
    // Emptied before the status is read: if that call throws, the expected values of the previous
    // exam must not remain paired with the new id.
    m_expectedDigest.clear();
    m_expectedLatestReviewId.clear();

    const bool schema = m_store->hasPeerReviewSchema();
    const bool enabled = schema && !examId.isEmpty();
    // Reaches nested children too, including labels and the notes field, so the whole page is
    // greyed out when no review is possible.
    for (QWidget *child : findChildren<QWidget *>())
        child->setEnabled(enabled);
    // The status label explains why the rest is disabled and therefore stays readable.
    m_status->setEnabled(true);
    m_available = enabled;
    // Has to follow the loop, which has just enabled the writing widgets without regard to
    // read-only mode.
    applyReadOnly();
    if (!enabled) {
        // A missing schema is reported ahead of a missing exam, since selecting an exam would not
        // help.
        m_status->setText(schema ? interfaceText("Select an examination first.")
                                 : interfaceText("Peer review requires schema 4 or 5. Existing data is not upgraded "
                                                 "automatically; use Database Recovery to create and verify an upgraded "
                                                 "COPY of schema 3."));
        return;
    }

    const QJsonObject status = m_store->peerReviewStatus(examId);
    m_expectedDigest = status.value(QStringLiteral("dependencies_digest")).toString();
    m_expectedLatestReviewId = status.value(QStringLiteral("latest_review_id")).toString();
    const QJsonObject opinion = status.value(QStringLiteral("opinion")).toObject();
    m_preview->setPlainText(interfaceTextArgs("Human opinion DRAFT\n%1\nBasis: %2\nLimitations: %3",
                                              {opinion.value(QStringLiteral("summary")).toString(),
                                               opinion.value(QStringLiteral("basis")).toString(),
                                               opinion.value(QStringLiteral("limitations")).toString()}));

    // The first entry carries an empty id, so no real reviewer is preselected.
    m_reviewer->addItem(interfaceText("Choose reviewer"), QString());
    const QString author = opinion.value(QStringLiteral("examiner_id")).toString();
    for (const QJsonValue &value : m_store->listOfficeExaminers(false)) {
        const QJsonObject profile = value.toObject();
        const QString examinerId = profile.value(QStringLiteral("examiner_id")).toString();
        // Leaves out inactive profiles and the author of the draft. If E1 wrote it, E2 is active
        // and E3 inactive, only E2 is offered.
        if (profile.value(QStringLiteral("active")).toBool() && examinerId != author)
            m_reviewer->addItem(profile.value(QStringLiteral("name")).toString() + QStringLiteral(" [")
                                    + profile.value(QStringLiteral("staff_reference")).toString() + QStringLiteral("]"),
                                examinerId);
    }

    for (const QJsonValue &value : status.value(QStringLiteral("reviews")).toArray()) {
        const QJsonObject review = value.toObject();
        const QString notes = review.value(QStringLiteral("notes")).toString();
        auto *item = new QTreeWidgetItem(
            {review.value(QStringLiteral("reviewer_name")).toString(),
             trInterfaceText(peerReviewStateLabel(review.value(QStringLiteral("decision")).toString())),
             review.value(QStringLiteral("created_at")).toString(), notes});
        // Gives access to notes that are too long for the column.
        item->setToolTip(3, notes);
        m_history->addTopLevelItem(item);
    }

    m_status->setText(interfaceTextArgs(
        "Draft review state: %1 | Exact draft: %2 | Not a report release or authenticated QC approval.",
        {trInterfaceText(peerReviewStateLabel(status.value(QStringLiteral("state")).toString())),
         status.value(QStringLiteral("opinion_id")).toString()}));
}

// The flag is remembered, so a later setExam keeps the page read-only.
void OfficeReviewWidget::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    applyReadOnly();
}

void OfficeReviewWidget::applyReadOnly()
{
    // Both conditions must hold: with an exam available but read-only set, these four stay
    // disabled, and leaving read-only does not enable them without an exam.
    for (QWidget *writing : std::initializer_list<QWidget *>{m_reviewer, m_decision, m_confirmed, m_save})
        writing->setEnabled(m_available && !m_readOnly);
    // Unsaved notes stay readable and scrollable, not editable.
    m_notes->setReadOnly(m_readOnly);
}

// Makes no checks of its own: an unchosen reviewer goes to the Store as an empty id and an
// unticked confirmation as false. A refusal comes back as an exception.
void OfficeReviewWidget::appendPeerReview()
{
    try {
        // The last two arguments are the values loaded with the draft on display, not fresh ones;
        // reading them again here would defeat the comparison with what the user saw.
        m_store->appendPeerReview(m_examId, m_reviewer->currentData().toString(), m_decision->currentData().toString(),
                                  m_notes->toPlainText(), m_operatorInput ? m_operatorInput->text() : QString(),
                                  m_confirmed->isChecked(), m_expectedDigest, m_expectedLatestReviewId);
        // Needed explicitly, because setExam keeps the notes when the exam id is unchanged. It
        // comes after the append, so a refused save leaves the typed text in place.
        m_notes->clear();
        setExam(m_examId);
    } catch (const std::exception &error) {
        m_status->setText(interfaceTextArgs("Not saved - %1", {trInterfaceText(QString::fromUtf8(error.what()))}));
    }
}

}
