/*
 * Lets a user mark frame windows for a fixed list of questions against a recorded source, save or
 * open that review, and produce reports from it. Slow work follows one path: a method checks the
 * context, fills a ReviewJobRequest, startBackgroundJob runs it on a pool thread, and
 * finishBackgroundJob checks the context again before the completion touches the widgets. File
 * writers also wait at a gate until the GUI thread approves. The source check must succeed before
 * saving or previewing, and reports need a saved or opened review without later edits. Code that
 * calls out re-checks that the dialog still exists.
 */
#include "next/review/ui/RecordedSourceReviewDialog.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/RecordedFileAudit.h"
#include "next/review/RecordedReportHtml.h"
#include "next/review/RecordedReportLabels.h"
#include "next/review/RecordedReportPdf.h"
#include "next/review/RecordedReviewFile.h"
#include "next/review/RecordedReviewRecords.h"
#include "next/review/RecordedReviewReport.h"
#include "next/review/ReviewDialogText.h"
#include "next/review/ui/IndexPlot.h"
#include "next/review/ui/ReviewAskUser.h"
#include "platform/MonotonicClock.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <thread>

namespace KestrilonNext {

namespace {

// Raises a refusal as an exception carrying its code. The catch blocks in this class show a
// numbered status text instead of that code.
[[noreturn]] void refuse(const char *code)
{
    throw Error(QString::fromLatin1(code));
}

const char *const previewChannels[] = {"BVP",       "GSR",       "TEMP",      "RESP1",     "RESP2",
                                       "BPHEG",     "PRESSURE1", "PRESSURE2", "PRESSURE3", "RESERVED1",
                                       "RESERVED2", "CO2",       "MMHG",      "SPO2"};

// The language code is stored as item data. Later lookups use that code, so they do not depend on
// the displayed name or the position in the list.
QComboBox *languageBox(QWidget *parent, const char *objectName)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(objectName));
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        box->addItem(language.englishName, language.code);
    return box;
}

// Plain text format makes markup characters in question data or names appear as typed. The object
// name matters too, because setReviewLanguage finds several of these labels by it.
QLabel *plainLabel(QWidget *parent, const char *objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}

// Runs on the worker and asks the GUI thread for leave to publish. The gate starts at 0; 1 means
// asked, 2 approved, 3 refused and 4 approval taken. decidePublication supplies 2 or 3. Blocks the
// calling thread, so calling it on the GUI thread would hold up the very timer that has to answer.
bool waitForPublicationApproval(const std::shared_ptr<std::atomic<int>> &gate, const std::atomic<bool> *cancel)
{
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    gate->store(1);
    // The wait is limited to five times the clock's frequency in ticks, so a GUI thread that does
    // not answer cannot hold the worker for ever.
    const std::uint64_t deadline = MonotonicClock::ticks() + 5 * MonotonicClock::frequency;
    while (gate->load() == 1 && !cancelled()) {
        if (MonotonicClock::ticks() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Tested again after the loop, so that a cancellation arriving together with an approval wins.
    if (cancelled())
        return false;
    int approved = 2;
    // Succeeds only from 2. A timeout leaves the gate at 1 and a refusal leaves it at 3, and both
    // return false.
    return gate->compare_exchange_strong(approved, 4);
}

// Builds the widgets, connects them, sets the English texts and queues the first source check. The
// source bytes are held through a shared pointer, which lets a job keep them after the dialog is
// gone. Without a work scope from the caller, the dialog makes its own.
RecordedSourceReviewDialog::RecordedSourceReviewDialog(std::shared_ptr<const QByteArray> sourceCopy,
                                                       QByteArray expectedSourceSha256, QJsonObject binding,
                                                       ContextProvider contextProvider, QWidget *parent,
                                                       std::shared_ptr<RecordedWorkScope> workScope)
    : QDialog(parent)
    , m_sourceCopy(std::move(sourceCopy))
    , m_workScope(workScope ? std::move(workScope) : std::make_shared<RecordedWorkScope>())
    , m_expectedSourceSha256(std::move(expectedSourceSha256))
    , m_binding(std::move(binding))
    , m_contextProvider(std::move(contextProvider))
{
    // Checked before the widgets are built, since the table below is filled from the questions in
    // this binding.
    validateRecordedReviewExamBinding(m_binding);

    setObjectName(QStringLiteral("recordedSourceReviewDialog"));
    setWindowTitle(QCoreApplication::translate("RecordedSourceReview", "Recorded source - frozen-question index review"));
    resize(1250, 850);
    setWindowModality(Qt::ApplicationModal);

    auto *layout = new QVBoxLayout(this);

    auto *languageRow = new QHBoxLayout;
    QLabel *languageLabel = plainLabel(this, "recordedReviewLanguageLabel");
    m_reviewLanguageBox = languageBox(this, "recordedReviewLanguage");
    m_reviewLanguageBox->setLayoutDirection(Qt::LeftToRight);
    languageLabel->setBuddy(m_reviewLanguageBox);
    languageRow->addWidget(languageLabel, 1);
    languageRow->addWidget(m_reviewLanguageBox);
    layout->addLayout(languageRow);

    layout->addWidget(plainLabel(this, "recordedReviewNotice"));
    m_identityLabel = plainLabel(this, "recordedReviewIdentity");
    layout->addWidget(m_identityLabel);
    m_statusLabel = plainLabel(this, "recordedReviewStatus");
    layout->addWidget(m_statusLabel);
    m_checkButton = new QPushButton(QStringLiteral("Check source and frozen context"), this);
    m_checkButton->setObjectName(QStringLiteral("recordedReviewRetry"));
    layout->addWidget(m_checkButton);

    m_workArea = new QWidget(this);
    auto *work = new QVBoxLayout(m_workArea);
    work->setContentsMargins(0, 0, 0, 0);

    m_windowsTable = new QTableWidget(m_workArea);
    m_windowsTable->setObjectName(QStringLiteral("recordedReviewWindows"));
    m_windowsTable->setLayoutDirection(Qt::LeftToRight);
    m_windowsTable->setColumnCount(8);
    m_windowsTable->setHorizontalHeaderLabels({QStringLiteral("Frozen question"), QStringLiteral("Baseline\nstart frame"),
                                               QStringLiteral("Question\nstart frame"), QStringLiteral("Question\nend frame"),
                                               QStringLiteral("Answer\nstart frame"), QStringLiteral("Answer\nend frame"),
                                               QStringLiteral("Recovery\nend frame"),
                                               QStringLiteral("Selection basis / limitations")});
    m_windowsTable->horizontalHeader()->setMinimumHeight(44);
    m_windowsTable->setColumnWidth(0, 330);
    for (int column = 1; column <= 6; ++column)
        m_windowsTable->setColumnWidth(column, 110);
    m_windowsTable->setColumnWidth(7, 250);
    const QJsonArray questions = m_binding.value(QStringLiteral("questions")).toArray();
    m_windowsTable->setRowCount(questions.size());
    for (int row = 0; row < questions.size(); ++row) {
        const QJsonObject question = questions.at(row).toObject();
        auto *item = new QTableWidgetItem(QString::number(row + 1) + QStringLiteral(". ")
                                          + question.value(QStringLiteral("text")).toString());
        // The question id ties a row to a stored window: collectReviewWindows writes it out and
        // applyLoadedReview searches for it. The visible text with its running number is for
        // display.
        item->setData(Qt::UserRole, question.value(QStringLiteral("id")).toString());
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_windowsTable->setItem(row, 0, item);
        // Every cell gets an item, even when empty, because applyLoadedReview uses item(row,
        // column) without testing for null.
        for (int column = 1; column <= 7; ++column)
            m_windowsTable->setItem(row, column, new QTableWidgetItem());
        m_windowsTable->setRowHeight(row, 50);
    }
    work->addWidget(m_windowsTable, 2);

    m_wordingView = new QPlainTextEdit(m_workArea);
    m_wordingView->setObjectName(QStringLiteral("recordedReviewWording"));
    m_wordingView->setReadOnly(true);
    m_wordingView->setMaximumHeight(75);
    work->addWidget(m_wordingView);

    auto *previewRow = new QHBoxLayout;
    m_previewFrameSpin = new QSpinBox(m_workArea);
    m_previewFrameSpin->setObjectName(QStringLiteral("recordedReviewPreviewFrame"));
    // A provisional range of up to six digits, the same width the window cells accept. The source
    // check lowers the maximum to the last real frame.
    m_previewFrameSpin->setRange(0, 999999);
    m_previewFrameSpin->setPrefix(QStringLiteral("Preview frame "));
    m_previewFrameSpin->setValue(0);
    m_previewChannelBox = new QComboBox(m_workArea);
    m_previewChannelBox->setObjectName(QStringLiteral("recordedReviewPreviewChannel"));
    for (const char *channel : previewChannels)
        m_previewChannelBox->addItem(QLatin1String(channel));
    m_previewButton = new QPushButton(QStringLiteral("Inspect up to 300 original frames"), m_workArea);
    m_previewButton->setObjectName(QStringLiteral("recordedReviewPreview"));
    previewRow->addWidget(m_previewFrameSpin);
    previewRow->addWidget(m_previewChannelBox);
    previewRow->addWidget(m_previewButton);
    previewRow->addStretch();
    work->addLayout(previewRow);

    m_indexPlot = new IndexPlot(m_workArea);
    m_indexPlot->setObjectName(QStringLiteral("recordedReviewPlot"));
    work->addWidget(m_indexPlot, 1);

    m_reasonEdit = new QPlainTextEdit(m_workArea);
    m_reasonEdit->setObjectName(QStringLiteral("recordedReviewReason"));
    m_reasonEdit->setPlaceholderText(
        QStringLiteral("Overall review purpose, evidence basis and unresolved limitations (required)"));
    m_reasonEdit->setMaximumHeight(75);
    work->addWidget(m_reasonEdit);

    auto *acknowledgementRow = new QHBoxLayout;
    m_acknowledgementBox = new QCheckBox(m_workArea);
    m_acknowledgementBox->setObjectName(QStringLiteral("recordedReviewAcknowledgement"));
    QLabel *acknowledgementText = plainLabel(m_workArea, "recordedReviewAcknowledgementText");
    acknowledgementText->setBuddy(m_acknowledgementBox);
    acknowledgementRow->addWidget(m_acknowledgementBox);
    acknowledgementRow->addWidget(acknowledgementText, 1);
    work->addLayout(acknowledgementRow);
    layout->addWidget(m_workArea, 1);

    auto *buttonRow = new QHBoxLayout;
    m_saveButton = new QPushButton(QStringLiteral("Save new encrypted review"), this);
    m_saveButton->setObjectName(QStringLiteral("recordedReviewSave"));
    m_loadButton = new QPushButton(QStringLiteral("Open matching encrypted review"), this);
    m_loadButton->setObjectName(QStringLiteral("recordedReviewLoad"));
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("recordedReviewClose"));
    closeButton->setAutoDefault(false);
    buttonRow->addWidget(m_saveButton);
    buttonRow->addWidget(m_loadButton);
    buttonRow->addWidget(closeButton);
    layout->addLayout(buttonRow);

    auto *reportRow = new QHBoxLayout;
    m_reportLanguageBox = languageBox(this, "recordedReportLanguage");
    m_reportChannelsButton = new QToolButton(this);
    m_reportChannelsButton->setObjectName(QStringLiteral("recordedReportChannels"));
    m_reportChannelsButton->setPopupMode(QToolButton::InstantPopup);
    auto *channelMenu = new QMenu(m_reportChannelsButton);
    const QStringList &reportChannels = supportedReportChannels();
    for (int i = 0; i < reportChannels.size(); ++i) {
        QAction *action = channelMenu->addAction(reportChannels.at(i));
        action->setObjectName(QStringLiteral("recordedReportChannel_") + reportChannels.at(i));
        action->setCheckable(true);
        // The first five channels start ticked, matching the "(1-5)" that the button text shows.
        action->setChecked(i < 5);
        m_reportChannelActions.append(action);
    }
    m_reportChannelsButton->setMenu(channelMenu);
    m_reportPreviewButton = new QPushButton(this);
    m_reportPreviewButton->setObjectName(QStringLiteral("recordedReportPreview"));
    m_reportHtmlButton = new QPushButton(this);
    m_reportHtmlButton->setObjectName(QStringLiteral("recordedReportExport"));
    m_reportPdfButton = new QPushButton(QStringLiteral("PDF"), this);
    m_reportPdfButton->setObjectName(QStringLiteral("recordedReportPdf"));
    reportRow->addWidget(m_reportLanguageBox);
    reportRow->addWidget(m_reportChannelsButton);
    reportRow->addWidget(m_reportPreviewButton);
    reportRow->addWidget(m_reportHtmlButton);
    reportRow->addWidget(m_reportPdfButton);
    layout->addLayout(reportRow);

    auto *disclosureRow = new QHBoxLayout;
    m_reportDisclosureBox = new QCheckBox(this);
    m_reportDisclosureBox->setObjectName(QStringLiteral("recordedReportDisclosure"));
    m_reportDisclosureBox->setToolTip(QStringLiteral("Export requires an unchanged saved review, explicit privacy "
                                                     "acknowledgement and a new destination. Reports do not change "
                                                     "examination state."));
    m_reportPrivacyLabel = plainLabel(this, "recordedReportPrivacyText");
    m_reportPrivacyLabel->setBuddy(m_reportDisclosureBox);
    disclosureRow->addWidget(m_reportDisclosureBox);
    disclosureRow->addWidget(m_reportPrivacyLabel, 1);
    layout->addLayout(disclosureRow);

    // The signals are connected after the table has been filled. Filling it with cellChanged
    // already connected would mark a new dialog as edited.
    connect(m_checkButton, &QPushButton::clicked, this, [this] { startSourceCheck(); });
    connect(m_windowsTable, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        if (row >= 0 && row < m_windowsTable->rowCount() && m_windowsTable->item(row, 0))
            m_wordingView->setPlainText(m_windowsTable->item(row, 0)->text());
    });
    connect(m_previewButton, &QPushButton::clicked, this, [this] { startFramePreview(); });
    connect(m_previewChannelBox, &QComboBox::currentTextChanged, this, [this](const QString &channel) {
        m_indexPlot->channelName = channel;
        m_indexPlot->update();
    });
    connect(closeButton, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_windowsTable, &QTableWidget::cellChanged, this, [this](int, int) { markDraftEdited(); });
    connect(m_reasonEdit, &QPlainTextEdit::textChanged, this, [this] { markDraftEdited(); });
    connect(m_reportPreviewButton, &QPushButton::clicked, this, [this] { startReport(false, QString(), false); });
    connect(m_reportPdfButton, &QPushButton::clicked, this, [this] { exportPdfThroughDialog(); });
    connect(m_reportDisclosureBox, &QCheckBox::toggled, this, [this] { updateControls(); });
    // A changed report language or channel choice means a different report, so the privacy tick is
    // withdrawn and must be given again before an export.
    connect(m_reportLanguageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        updateReportControlTexts();
        m_reportDisclosureBox->setChecked(false);
    });
    for (QAction *action : m_reportChannelActions)
        connect(action, &QAction::toggled, this, [this] { m_reportDisclosureBox->setChecked(false); });
    connect(m_reportHtmlButton, &QPushButton::clicked, this, [this] { exportHtmlThroughDialog(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveThroughDialog(); });
    connect(m_loadButton, &QPushButton::clicked, this, [this] { openThroughDialog(); });
    connect(m_reviewLanguageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        // The box has already moved when this runs. If the language is refused, for example during
        // a job, the box is set back to the current one with its signals blocked, so the handler
        // does not call itself.
        if (setReviewLanguage(m_reviewLanguageBox->itemData(index).toString()))
            return;
        const QSignalBlocker block(m_reviewLanguageBox);
        m_reviewLanguageBox->setCurrentIndex(m_reviewLanguageBox->findData(m_reviewLanguage));
    });

    updateReportControlTexts();
    setReviewLanguage(QStringLiteral("en"));
    setStatusText(0);
    updateControls();
    // Queued for the event loop instead of called here, so the context provider does not run while
    // the dialog is still being constructed.
    QTimer::singleShot(0, this, [this] { startSourceCheck(); });
}

// Asks a running job to stop but does not wait for it. The worker holds its own references to the
// flag and the source, so it can finish after the dialog has gone; its watcher is a child of the
// dialog, so no completion follows.
RecordedSourceReviewDialog::~RecordedSourceReviewDialog()
{
    if (m_jobCancelFlag)
        m_jobCancelFlag->store(true);
}

// The pointer is borrowed and must outlive its use here. Passing null returns the dialog to the
// default implementation.
void RecordedSourceReviewDialog::setAskUser(ReviewAskUser *ask)
{
    m_ask = ask;
}

// Creates the default on first use, hence the const_cast in a const method. A default made once is
// kept, even if another implementation is set later.
ReviewAskUser *RecordedSourceReviewDialog::ask() const
{
    if (m_ask)
        return m_ask;
    auto *self = const_cast<RecordedSourceReviewDialog *>(this);
    if (!self->m_defaultAsk)
        self->m_defaultAsk = std::make_unique<DialogReviewAskUser>();
    return self->m_defaultAsk.get();
}

// An edit withdraws both ticks, since they were given for the earlier content. With m_draftEdited
// set, updateControls also disables the reports until the draft is saved or a review is opened.
void RecordedSourceReviewDialog::markDraftEdited()
{
    m_draftEdited = true;
    m_acknowledgementBox->setChecked(false);
    m_reportDisclosureBox->setChecked(false);
    updateControls();
}

// Derives each enabled state from the fields, so it must be called after any of them changes. The
// Close button is left out, which keeps it usable during a job; closing then cancels that job.
void RecordedSourceReviewDialog::updateControls()
{
    // An empty snapshot means the source has not been checked or its last check found a changed
    // context.
    const bool ready = !m_sourceSnapshot.isEmpty() && !m_busy;
    // Reports are made from m_savedReview and not from the widgets, so a draft with later edits
    // would not match its report.
    const bool reportReady = ready && !m_draftEdited && !m_savedReview.isEmpty();
    for (QWidget *w : {static_cast<QWidget *>(m_reviewLanguageBox), static_cast<QWidget *>(m_checkButton),
                       static_cast<QWidget *>(m_reportChannelsButton), static_cast<QWidget *>(m_reportLanguageBox)})
        w->setEnabled(!m_busy);
    for (QWidget *w : {m_workArea, static_cast<QWidget *>(m_saveButton), static_cast<QWidget *>(m_loadButton),
                       static_cast<QWidget *>(m_previewButton)})
        w->setEnabled(ready);
    m_reportPreviewButton->setEnabled(reportReady);
    m_reportDisclosureBox->setEnabled(reportReady);
    // With a saved review, no edits and no running job the preview is available at once, while the
    // two exports also need the privacy tick.
    m_reportHtmlButton->setEnabled(reportReady && m_reportDisclosureBox->isChecked());
    m_reportPdfButton->setEnabled(reportReady && m_reportDisclosureBox->isChecked());
}

// Renders the texts again from the stored key and arguments, which lets a language change
// translate a message already on screen. Key 27 marks a text that startReport wrote from the
// report labels, and such a text is left as it is.
void RecordedSourceReviewDialog::refreshStatusTexts()
{
    if (m_statusTextKey != 27)
        m_statusLabel->setText(reviewStatusText(m_reviewLanguage, m_statusTextKey, m_statusTextArgs));
    if (m_identityTextKey != 27)
        m_identityLabel->setText(reviewStatusText(m_reviewLanguage, m_identityTextKey, m_identityTextArgs));
}

void RecordedSourceReviewDialog::setStatusText(int key, const QStringList &arguments)
{
    m_statusTextKey = key;
    m_statusTextArgs = arguments;
    refreshStatusTexts();
}

void RecordedSourceReviewDialog::setIdentityText(int key, const QStringList &arguments)
{
    m_identityTextKey = key;
    m_identityTextArgs = arguments;
    refreshStatusTexts();
}

// Returns false and changes nothing while a job runs or when the code cannot be resolved. On
// success it relabels the widgets but keeps the draft and its edited state.
bool RecordedSourceReviewDialog::setReviewLanguage(const QString &language)
{
    if (m_busy)
        return false;
    InterfaceLanguage resolved;
    if (!resolveInterfaceLanguage(language, &resolved))
        return false;
    const QSignalBlocker blockLanguage(m_reviewLanguageBox);
    // Keeps changes made to the table during relabelling from reaching markDraftEdited.
    const QSignalBlocker blockTable(m_windowsTable);

    m_reviewLanguage = resolved.code;
    // Selects by the resolved code, which may differ from the string passed in.
    m_reviewLanguageBox->setCurrentIndex(m_reviewLanguageBox->findData(m_reviewLanguage));
    setLayoutDirection(resolved.layoutDirection);
    auto label = [this](int key) { return reviewLabelText(m_reviewLanguage, key); };
    setWindowTitle(label(0));
    if (auto *languageLabel = findChild<QLabel *>(QStringLiteral("recordedReviewLanguageLabel")))
        languageLabel->setText(label(1));
    m_reviewLanguageBox->setToolTip(label(1));
    m_reviewLanguageBox->setAccessibleName(label(1));
    if (auto *notice = findChild<QLabel *>(QStringLiteral("recordedReviewNotice")))
        notice->setText(label(2));
    m_checkButton->setText(label(3));

    QStringList headers;
    // Keys 4 to 11 follow the column order, so column 0 has key 4 and column 7 has key 11. The
    // width loop below relies on the same offset.
    for (int key = 4; key <= 11; ++key)
        headers.append(label(key));
    m_windowsTable->setHorizontalHeaderLabels(headers);
    const QFontMetrics metrics(m_windowsTable->horizontalHeader()->font());
    // Headers may hold a line break, so there is room for two lines and a 12 pixel margin: a line
    // spacing of 15 gives 42.
    m_windowsTable->horizontalHeader()->setMinimumHeight(2 * metrics.lineSpacing() + 12);
    for (int column = 0; column < 8; ++column) {
        if (QTableWidgetItem *header = m_windowsTable->horizontalHeaderItem(column))
            header->setToolTip(QString(headers.at(column)).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        // These are minimum widths, and the widest header line plus 24 pixels can exceed them. In
        // column 1 a line of 120 pixels gives 144, while one of 60 gives 84 and the column stays
        // at 110.
        int width = column == 0 ? 330 : column == 7 ? 250 : 110;
        for (const QString &line : label(4 + column).split(QLatin1Char('\n')))
            width = std::max(width, metrics.horizontalAdvance(line) + 24);
        m_windowsTable->setColumnWidth(column, width);
    }

    m_previewFrameSpin->setPrefix(label(12));
    m_previewFrameSpin->setLayoutDirection(Qt::LeftToRight);
    m_previewChannelBox->setLayoutDirection(Qt::LeftToRight);
    m_previewButton->setText(label(13));
    m_reasonEdit->setPlaceholderText(label(14));
    m_acknowledgementBox->setAccessibleName(label(15));
    if (auto *acknowledgement = findChild<QLabel *>(QStringLiteral("recordedReviewAcknowledgementText")))
        acknowledgement->setText(label(15));
    m_saveButton->setText(label(16));
    m_loadButton->setText(label(17));
    if (auto *close = findChild<QPushButton *>(QStringLiteral("recordedReviewClose")))
        close->setText(label(18));
    m_indexPlot->labelLanguage = m_reviewLanguage;
    m_indexPlot->update();
    refreshStatusTexts();
    m_reportDisclosureBox->setToolTip(reviewStatusText(m_reviewLanguage, 26));
    // The wording beside the boxes or their tool tip has just changed language, so ticks given to
    // the former wording are withdrawn.
    m_acknowledgementBox->setChecked(false);
    m_reportDisclosureBox->setChecked(false);
    updateControls();
    return true;
}

QString RecordedSourceReviewDialog::reportLanguage() const
{
    return m_reportLanguageBox->currentData().toString();
}

// These controls follow the report language, which is chosen separately from the language of the
// dialog.
void RecordedSourceReviewDialog::updateReportControlTexts()
{
    const QString language = reportLanguage();
    try {
        m_reportPreviewButton->setText(recordedReportLabel(language, 23));
        m_reportHtmlButton->setText(recordedReportLabel(language, 24));
        // There is no separate PDF label: the HTML one is reused with the word replaced. A label
        // without the literal "HTML" would come through unchanged. exportPdfThroughDialog also
        // takes this tool tip as the title of its file chooser.
        const QString pdfText = recordedReportLabel(language, 24).replace(QStringLiteral("HTML"), QStringLiteral("PDF"));
        m_reportPdfButton->setToolTip(pdfText);
        m_reportPdfButton->setAccessibleName(pdfText);
        m_reportChannelsButton->setText(recordedReportLabel(language, 12) + QStringLiteral(" (1-5)"));
        m_reportPrivacyLabel->setText(recordedReportLabel(language, 22));
        m_reportDisclosureBox->setAccessibleName(recordedReportLabel(language, 22));
        InterfaceLanguage resolved;
        // The privacy text may run in the opposite direction to the rest of the dialog, so its
        // direction and alignment are set on the label itself.
        if (resolveInterfaceLanguage(language, &resolved)) {
            m_reportPrivacyLabel->setLayoutDirection(resolved.layoutDirection);
            m_reportPrivacyLabel->setAlignment(resolved.layoutDirection == Qt::RightToLeft
                                                   ? Qt::AlignRight | Qt::AlignVCenter
                                                   : Qt::AlignLeft | Qt::AlignVCenter);
        }
        m_reportLanguageBox->setToolTip(recordedReportLabel(language, 25));
    } catch (const Error &) {
        // The six languages of the box all have labels; nothing else can be selected.
    }
}

// The list follows the menu order and not the order of ticking, so the comparison in startReport
// does not see a difference when a channel is cleared and ticked again.
QStringList RecordedSourceReviewDialog::selectedReportChannels() const
{
    QStringList channels;
    for (const QAction *action : m_reportChannelActions) {
        if (action->isChecked())
            channels.append(action->text());
    }
    return channels;
}

// Asks the provider for the present context and compares it with the binding the dialog was opened
// with. It has three outcomes: true when they are equal, false when the dialog was destroyed
// meanwhile, and an exception when the context differs or there is no provider. After false the
// caller must return without touching a member.
bool RecordedSourceReviewDialog::verifyContextUnchanged()
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    const QJsonObject expected = m_binding;
    // A copy: the provider may destroy this dialog (and its member) while it runs.
    const ContextProvider provider = m_contextProvider;
    if (!provider)
        refuse("recorded_review_context_provider_required");
    const QJsonObject current = provider();
    if (!alive)
        return false;
    // The whole objects are compared, so an added or missing member counts as a change just like a
    // different value.
    if (current != expected)
        refuse("recorded_review_context_changed");
    return true;
}

// Starts one job and returns at once. True means that the job was submitted, not that it
// succeeded; its result reaches the completion later on the GUI thread. False means that another
// job is running, the work scope gave no operation, or submission failed.
bool RecordedSourceReviewDialog::startBackgroundJob(ReviewJobRequest request)
{
    if (m_busy)
        return false;
    std::shared_ptr<RecordedWorkScope::Operation> operation = m_workScope->begin(m_reviewLanguage);
    if (!operation)
        return false;
    bool idle = false;
    // The exchange tests and sets the shared flag in one step, so two starts cannot both succeed.
    // m_busy covers this dialog alone, whereas this flag is not a member of it.
    if (!recordedJobRunning.compare_exchange_strong(idle, true)) {
        operation.reset();
        setStatusText(1);
        return false;
    }
    m_busy = true;
    // Each job gets a new flag, so a cancellation meant for an earlier job cannot stop this one.
    m_jobCancelFlag = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> cancel = m_jobCancelFlag;
    updateControls();

    auto *watcher = new QFutureWatcher<QJsonObject>(this);
    setStatusText(2);
    if (request.publicationGate) {
        // The timer polls the gate on the GUI thread, because the decision reads widgets and calls
        // the context provider. As a child of the watcher it disappears together with it.
        auto *timer = new QTimer(watcher);
        timer->setInterval(10);
        const auto gate = request.publicationGate;
        const auto condition = request.publicationCondition;
        connect(timer, &QTimer::timeout, this, [this, gate, cancel, condition] { decidePublication(gate, cancel, condition); });
        timer->start();
    }
    const auto completion = request.completion;
    // Connected before setFuture below, so that even a job that ends at once is reported.
    connect(watcher, &QFutureWatcher<QJsonObject>::finished, this,
            [this, watcher, cancel, completion] { finishBackgroundJob(watcher, cancel, completion); });

    bool submitted = false;
    try {
        const auto work = request.work;
        // The job holds copies and shared pointers, not the dialog. An exception from the work is
        // turned into an "_error" result, which finishBackgroundJob recognises.
        QFuture<QJsonObject> future = QtConcurrent::run(
            QThreadPool::globalInstance(), [work, cancel, operation = std::move(operation)]() mutable -> QJsonObject {
                QJsonObject result;
                try {
                    result = work(cancel.get());
                } catch (...) {
                    result = QJsonObject{{QStringLiteral("_error"), true}};
                }
                // Both steps run after success and failure alike, and before the result is
                // returned, so by the time the dialog hears of the end the next job is no longer
                // blocked.
                clearRecordedJobRunning();
                operation.reset();
                return result;
            });
        submitted = true;
        watcher->setFuture(future);
    } catch (...) {
        // Before submission no worker exists to release the flag, so it is released here. After
        // submission the worker does that, and releasing it here as well would let a second job
        // overlap the first.
        if (!submitted)
            recordedJobRunning.store(false);
        // Stops a job that was submitted but could not be attached to the watcher, since nobody
        // would receive its result.
        cancel->store(true);
        watcher->deleteLater();
        m_busy = false;
        m_jobCancelFlag.reset();
        setStatusText(4);
        updateControls();
        return false;
    }
    return true;
}

// Receives the end of a job on the GUI thread. It returns the dialog to idle, then lets the
// completion run if the job was not cancelled, did not fail and the context is still the same. Any
// other outcome discards the result and shows status 3.
void RecordedSourceReviewDialog::finishBackgroundJob(QFutureWatcher<QJsonObject> *watcher,
                                                     std::shared_ptr<std::atomic<bool>> cancel,
                                                     const std::function<void(const QJsonObject &)> &completion)
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    const bool cancelled = cancel->load();
    m_busy = false;
    m_jobCancelFlag.reset();
    // A future that ended without a result has nothing to read, so it is treated as a failed job.
    const QJsonObject result = watcher->future().resultCount() > 0 ? watcher->result() : QJsonObject{{QStringLiteral("_error"), true}};
    watcher->deleteLater();
    const auto done = completion; // the watcher that holds the original goes away with it
    try {
        // A cancelled job is refused even when its work finished in time and produced a result.
        if (cancelled)
            refuse("recorded_review_cancelled");
        if (result.value(QStringLiteral("_error")) == QJsonValue(true))
            refuse("recorded_review_worker_failed");
        // The context was checked before the job began, but it may have changed while the worker
        // was running, so a result is applied only after a second check.
        if (verifyContextUnchanged() && alive) {
            done(result);
            // The completion may show a modal preview and so run nested events that close the
            // dialog; the controls are touched only if it survived.
            if (alive)
                updateControls();
        }
    } catch (...) {
        if (alive) {
            setStatusText(3);
            updateControls();
        }
    }
}

// The GUI side of waitForPublicationApproval, called on each timer tick. It approves when the job
// is not cancelled, the context is unchanged, the dialog still exists and the optional condition
// holds.
void RecordedSourceReviewDialog::decidePublication(const std::shared_ptr<std::atomic<int>> &gate,
                                                   const std::shared_ptr<std::atomic<bool>> &cancel,
                                                   const std::function<bool()> &condition)
{
    // Most ticks end here: before the worker has asked the gate is 0, and after a decision it is
    // above 1.
    if (gate->load() != 1)
        return;
    // Copies: the context provider or the condition may destroy this dialog.
    const auto keepGate = gate;
    const auto keepCancel = cancel;
    const auto keepCondition = condition;
    QPointer<RecordedSourceReviewDialog> alive(this);
    bool approved = !keepCancel->load();
    if (approved) {
        try {
            approved = verifyContextUnchanged();
        } catch (...) {
            // A context that differs or cannot be read counts as a refusal, so the worker gets an
            // answer instead of waiting for its deadline.
            approved = false;
        }
    }
    approved = approved && alive;
    if (approved && keepCondition)
        approved = keepCondition();
    int requested = 1;
    // Moves the gate only from 1. If nested events let another tick decide first, that decision
    // stands and this exchange has no effect.
    keepGate->compare_exchange_strong(requested, approved ? 2 : 3);
}

// Reads the source afresh and replaces the snapshot on which saving, previewing and reports
// depend. Runs once after opening and again from the check button.
void RecordedSourceReviewDialog::startSourceCheck()
{
    if (m_busy)
        return;
    QPointer<RecordedSourceReviewDialog> alive(this);
    try {
        if (!verifyContextUnchanged())
            return;
    } catch (...) {
        if (alive) {
            // Dropping the snapshot makes updateControls disable the work area, saving and reports
            // until a later check succeeds.
            m_sourceSnapshot = QJsonObject();
            setStatusText(7);
            updateControls();
        }
        return;
    }
    if (!alive)
        return;
    ReviewJobRequest request;
    // Copies the shared pointer and not the bytes; the job thereby keeps the source alive without
    // the dialog.
    const auto copy = m_sourceCopy;
    const QByteArray digest = m_expectedSourceSha256;
    request.work = [copy, digest](const std::atomic<bool> *cancel) {
        return buildRecordedSourceSnapshot(copy, digest, cancel);
    };
    request.completion = [this](const QJsonObject &result) {
        m_sourceSnapshot = result;
        // Frames are counted from 0, so 1200 packets allow the values 0 to 1199.
        m_previewFrameSpin->setMaximum(int(result.value(QStringLiteral("packet_count")).toDouble()) - 1);
        setIdentityText(5, {QString::number(m_binding.value(QStringLiteral("questions")).toArray().size()),
                            m_binding.value(QStringLiteral("actor")).toString(),
                            QString::number(qint64(result.value(QStringLiteral("packet_count")).toDouble())),
                            result.value(QStringLiteral("sha256")).toString().left(12)});
        setStatusText(6);
    };
    startBackgroundJob(request);
}

// Reads a short run of frames from the chosen position on a worker and hands them to the plot. The
// draft and the snapshot stay untouched.
void RecordedSourceReviewDialog::startFramePreview()
{
    if (m_busy || m_sourceSnapshot.isEmpty())
        return;
    QPointer<RecordedSourceReviewDialog> alive(this);
    try {
        if (!verifyContextUnchanged())
            return;
    } catch (...) {
        if (alive)
            setStatusText(14);
        return;
    }
    if (!alive)
        return;
    const qint64 start = m_previewFrameSpin->value();
    // Shortens the run at the end of the source: with 1000 packets, a start at 900 gives 100
    // frames and a start at 0 gives 300.
    const qint64 count =
        std::min<qint64>(300, qint64(m_sourceSnapshot.value(QStringLiteral("packet_count")).toDouble()) - start);
    ReviewJobRequest request;
    const auto copy = m_sourceCopy;
    const QByteArray digest = m_expectedSourceSha256;
    request.work = [copy, digest, start, count](const std::atomic<bool> *cancel) {
        const RecordedFileWindowResult window = inspectRecordedFrameWindow(copy, digest, start, qint32(count), cancel);
        // Thrown on the worker, so it reaches the user as the general failure text of
        // finishBackgroundJob.
        if (window.status != 0)
            refuse("recorded_review_preview_failed");
        QJsonArray frames;
        for (const QJsonObject &frame : window.frames)
            frames.append(frame);
        return QJsonObject{{QStringLiteral("frames"), frames}, {QStringLiteral("first"), double(start)}};
    };
    request.completion = [this](const QJsonObject &result) {
        m_indexPlot->frames = result.value(QStringLiteral("frames")).toArray();
        m_indexPlot->update();
        setStatusText(13, {QString::number(m_indexPlot->frames.size()),
                           QString::number(qint64(result.value(QStringLiteral("first")).toDouble()))});
    };
    startBackgroundJob(request);
}

// Turns the table into JSON windows. A row with columns 1 to 7 blank is left out, but once any of
// them is filled, the six frame numbers are required. A row with just a note is therefore refused
// with an exception.
QJsonArray RecordedSourceReviewDialog::collectReviewWindows() const
{
    // Accepts 0 and whole numbers of up to six digits without a leading zero: "0" and "999999"
    // pass, "007", "+5" and "1000000" do not. A match therefore always fits into int.
    static const QRegularExpression integer(QStringLiteral("^(0|[1-9][0-9]{0,5})$"));
    QJsonArray windows;
    for (int row = 0; row < m_windowsTable->rowCount(); ++row) {
        auto cell = [&](int column) {
            const QTableWidgetItem *item = m_windowsTable->item(row, column);
            return item ? item->text() : QString();
        };
        bool reviewed = false;
        for (int column = 1; column <= 7; ++column)
            reviewed = reviewed || !cell(column).trimmed().isEmpty();
        if (!reviewed)
            continue;
        QJsonObject window{{QStringLiteral("question_id"), m_windowsTable->item(row, 0)->data(Qt::UserRole).toString()},
                           {QStringLiteral("note"), cell(7)}};
        for (int column = 1; column <= 6; ++column) {
            const QString text = cell(column).trimmed();
            if (!integer.match(text).hasMatch())
                refuse("recorded_review_explicit_integer_fields_required");
            // Column 1 belongs to key 0 and column 6 to key 5. applyLoadedReview uses the same
            // mapping in reverse.
            window.insert(recordedReviewFrameKeys().at(column - 1), text.toInt());
        }
        windows.append(window);
    }
    return windows;
}

void RecordedSourceReviewDialog::saveThroughDialog()
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    const QString name = ask()->chooseSaveFile(this, reviewStatusText(m_reviewLanguage, 16),
                                               reviewStatusText(m_reviewLanguage, 17));
    // The dialog may have been destroyed while the chooser was open, so this is tested before any
    // member is used. An empty name does nothing.
    if (alive && !name.isEmpty())
        saveReview(name);
}

// Checks the acknowledgement and the context, builds the review from the widgets and writes it in
// the background. True means that writing has started; the saved state changes in the completion.
// Refused input is caught here and shown as status 9.
bool RecordedSourceReviewDialog::saveReview(const QString &path)
{
    if (m_busy || m_sourceSnapshot.isEmpty())
        return false;
    QPointer<RecordedSourceReviewDialog> alive(this);
    try {
        if (!m_acknowledgementBox->isChecked())
            refuse("recorded_review_acknowledgement_required");
        if (!verifyContextUnchanged())
            return false;
        if (!alive)
            return false;
        // Built on the GUI thread because it reads widgets; the worker receives the finished
        // object. m_parentPlanDigest is the digest of the review last saved or opened here, so the
        // new one can refer to it.
        const QJsonObject review = buildRecordedSourceReview(m_sourceSnapshot, m_binding, collectReviewWindows(),
                                                             m_reasonEdit->toPlainText(), m_parentPlanDigest);
        ReviewJobRequest request;
        // The gate starts at 0 and goes to the writer inside its approval callback. No extra
        // condition is set, so the decision rests on the context and the cancel flag.
        request.publicationGate = std::make_shared<std::atomic<int>>(0);
        const auto gate = request.publicationGate;
        request.work = [path, review, gate](const std::atomic<bool> *cancel) {
            writeRecordedReviewFile(path, review, cancel, [gate, cancel] { return waitForPublicationApproval(gate, cancel); });
            return QJsonObject{{QStringLiteral("plan"), review}};
        };
        request.completion = [this, path](const QJsonObject &result) {
            // The work area is disabled while the job runs, so the user cannot have changed the
            // fields since they were read and the draft can count as saved. The new digest becomes
            // the parent of the next save.
            m_savedReview = result.value(QStringLiteral("plan")).toObject();
            m_parentPlanDigest = jsonDigest(m_savedReview);
            m_draftEdited = false;
            m_acknowledgementBox->setChecked(false);
            m_reportDisclosureBox->setChecked(false);
            setProperty("lastSavedPath", path);
            setStatusText(8);
        };
        return startBackgroundJob(request);
    } catch (...) {
        if (alive)
            setStatusText(9);
        return false;
    }
}

// Asks before edits are lost, with one set of texts for opening another review and one for
// closing. Text 24 is used in both cases. A dialog destroyed during the question counts as a
// refusal.
bool RecordedSourceReviewDialog::confirmDraftLoss(bool replace)
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    auto text = [this](int key) { return reviewStatusText(m_reviewLanguage, key); };
    const bool accepted = ask()->confirm(this, text(replace ? 19 : 21), text(replace ? 20 : 22), text(replace ? 23 : 25),
                                         text(24), !replace, layoutDirection());
    return alive && accepted;
}

void RecordedSourceReviewDialog::openThroughDialog()
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    // Asked before the file chooser, so a user who wants to keep the draft does not have to choose
    // a file first. That answer is why openReview is then called with true.
    if (m_draftEdited && !confirmDraftLoss(true))
        return;
    if (!alive)
        return;
    const QString name = ask()->chooseOpenFile(this, reviewStatusText(m_reviewLanguage, 18),
                                               reviewStatusText(m_reviewLanguage, 17));
    if (alive && !name.isEmpty())
        openReview(name, true);
}

// Loads a review that must fit the current snapshot and binding. With unsaved edits it returns
// false unless the caller states that their loss was confirmed; it does not ask by itself.
bool RecordedSourceReviewDialog::openReview(const QString &path, bool replaceConfirmed)
{
    if (m_busy || path.isEmpty() || (m_draftEdited && !replaceConfirmed))
        return false;
    QPointer<RecordedSourceReviewDialog> alive(this);
    try {
        if (!verifyContextUnchanged())
            return false;
        if (!alive)
            return false;
        ReviewJobRequest request;
        const QJsonObject snapshot = m_sourceSnapshot;
        const QJsonObject binding = m_binding;
        request.work = [path, snapshot, binding](const std::atomic<bool> *cancel) {
            return openMatchingRecordedReview(path, snapshot, binding, cancel);
        };
        request.completion = [this](const QJsonObject &result) {
            // Fills the widgets with their signals blocked, so loading does not count as an edit.
            // The loaded review then becomes both the source of reports and the parent of the next
            // save.
            applyLoadedReview(result);
            m_savedReview = result;
            m_parentPlanDigest = jsonDigest(result);
            m_draftEdited = false;
            m_acknowledgementBox->setChecked(false);
            m_reportDisclosureBox->setChecked(false);
            setStatusText(10);
        };
        return startBackgroundJob(request);
    } catch (...) {
        if (alive)
            setStatusText(11);
        return false;
    }
}

// Replaces the whole draft in the widgets with the given review. The caller must reset
// m_draftEdited and the ticks, since the blocked signals leave markDraftEdited out.
void RecordedSourceReviewDialog::applyLoadedReview(const QJsonObject &review)
{
    const QSignalBlocker blockTable(m_windowsTable);
    const QSignalBlocker blockReason(m_reasonEdit);
    const QSignalBlocker blockAcknowledgement(m_acknowledgementBox);
    for (int row = 0; row < m_windowsTable->rowCount(); ++row) {
        // Every row is cleared first, because a question without a window in the review would
        // otherwise keep the values of the former draft.
        for (int column = 1; column <= 7; ++column)
            m_windowsTable->item(row, column)->setText(QString());
    }
    for (const QJsonValue &entry : review.value(QStringLiteral("windows")).toArray()) {
        const QJsonObject window = entry.toObject();
        for (int row = 0; row < m_windowsTable->rowCount(); ++row) {
            // Matched by question id, so the order of the stored windows does not matter. A window
            // whose id is not in the table is passed over.
            if (m_windowsTable->item(row, 0)->data(Qt::UserRole).toString()
                != window.value(QStringLiteral("question_id")).toString())
                continue;
            for (int k = 0; k < 6; ++k)
                m_windowsTable->item(row, k + 1)->setText(
                    QString::number(qint64(window.value(recordedReviewFrameKeys().at(k)).toDouble())));
            m_windowsTable->item(row, 7)->setText(window.value(QStringLiteral("note")).toString());
            break;
        }
    }
    m_reasonEdit->setPlainText(review.value(QStringLiteral("reason")).toString());
    // Shows the actor recorded in the review next to the actor of the current binding, as the two
    // may differ.
    setIdentityText(12, {review.value(QStringLiteral("binding")).toObject().value(QStringLiteral("actor")).toString(),
                         m_binding.value(QStringLiteral("actor")).toString(),
                         m_sourceSnapshot.value(QStringLiteral("sha256")).toString().left(12)});
}

void RecordedSourceReviewDialog::exportHtmlThroughDialog()
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    const QString name = ask()->chooseSaveFile(this, m_reportHtmlButton->text(), QStringLiteral("HTML (*.html)"));
    if (alive && !name.isEmpty())
        startReport(true, name, false);
}

void RecordedSourceReviewDialog::exportPdfThroughDialog()
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    const QString name = ask()->chooseSaveFile(this, m_reportPdfButton->toolTip(), QStringLiteral("PDF (*.pdf)"));
    if (alive && !name.isEmpty())
        startReport(true, name, true);
}

// Makes a report from the saved review. Without exportToFile it renders HTML for the preview and
// writes no file; otherwise pdf chooses between the two writers. The conditions are tested here as
// well as in updateControls, because a file chooser may have been open since the button was
// pressed.
bool RecordedSourceReviewDialog::startReport(bool exportToFile, const QString &path, bool pdf)
{
    if (m_busy || m_sourceSnapshot.isEmpty() || m_draftEdited || m_savedReview.isEmpty()
        || (exportToFile && !m_reportDisclosureBox->isChecked()))
        return false;
    QPointer<RecordedSourceReviewDialog> alive(this);
    try {
        if (!verifyContextUnchanged() || !alive)
            return false;
        const auto copy = m_sourceCopy;
        const QByteArray digest = m_expectedSourceSha256;
        const QJsonObject review = m_savedReview;
        const QJsonObject binding = m_binding;
        const QString language = reportLanguage();
        const QStringList channels = selectedReportChannels();
        // Identifies the review this report is made from, so that a different saved review can be
        // noticed later.
        const QString reviewDigest = jsonDigest(m_savedReview);

        ReviewJobRequest request;
        if (exportToFile)
            request.publicationGate = std::make_shared<std::atomic<int>>(0);
        // Tells whether the dialog still holds the review, language, channels and, for an export,
        // the privacy tick with which the report was started. It reads widgets, so it belongs to
        // the GUI thread: decidePublication calls it before a file is published and the completion
        // calls it again.
        const auto reportStillCurrent = [alive, reviewDigest, language, channels, exportToFile]() {
            return alive && !alive->m_draftEdited && jsonDigest(alive->m_savedReview) == reviewDigest
                && alive->reportLanguage() == language && alive->selectedReportChannels() == channels
                && (!exportToFile || alive->m_reportDisclosureBox->isChecked());
        };
        // A preview publishes nothing, so it has neither a gate nor a condition, and
        // startBackgroundJob creates no timer for it.
        request.publicationCondition = exportToFile ? std::function<bool()>(reportStillCurrent) : std::function<bool()>();
        const auto gate = request.publicationGate;
        // Captures the values it uses by copy and does not touch the dialog, which may be closed
        // while the report is being built.
        request.work = [=](const std::atomic<bool> *cancel) -> QJsonObject {
            const auto report = buildRecordedReviewReport(copy, digest, review, binding, channels, cancel);
            if (!exportToFile)
                return QJsonObject{{QStringLiteral("html"),
                                    QString::fromUtf8(renderRecordedReviewReportHtml(*report, language, cancel, true))}};
            const auto approval = [gate, cancel] { return waitForPublicationApproval(gate, cancel); };
            if (pdf)
                writeNewPdfReportFile(*report, path, language, cancel, approval);
            else
                writeNewHtmlReportFile(*report, path, language, cancel, approval);
            return QJsonObject{{QStringLiteral("exported"), true}};
        };
        request.completion = [this, reportStillCurrent, exportToFile, path, language](const QJsonObject &result) {
            // The exception is caught in finishBackgroundJob, so an outdated preview is not shown
            // and status 3 appears instead.
            if (!reportStillCurrent())
                refuse("recorded_report_draft_or_disclosure_changed");
            if (exportToFile) {
                setProperty("lastReportPath", path);
                // The text comes from the report labels in the report language. Key 27 keeps
                // refreshStatusTexts from replacing it when the dialog's own language changes.
                m_statusTextKey = 27;
                m_statusTextArgs.clear();
                m_statusLabel->setText(recordedReportLabel(language, 22));
                return;
            }
            QPointer<RecordedSourceReviewDialog> alive(this);
            ask()->showReportPreview(this, result.value(QStringLiteral("html")).toString(),
                                     recordedReportLabel(language, 0), recordedReportLabel(language, 27));
            // The preview may have run nested events that destroyed the dialog, so its members are
            // written only after this test.
            if (alive) {
                m_statusTextKey = 27;
                m_statusTextArgs.clear();
                m_statusLabel->setText(recordedReportLabel(language, 1));
            }
        };
        return startBackgroundJob(request);
    } catch (...) {
        if (alive)
            setStatusText(15);
        return false;
    }
}

// The Close button, the Escape key and the window frame all arrive here. Refusing the question
// about unsaved edits keeps the dialog open.
void RecordedSourceReviewDialog::reject()
{
    QPointer<RecordedSourceReviewDialog> alive(this);
    if (m_draftEdited && !confirmDraftLoss(false))
        return;
    if (!alive)
        return;
    // Set after the question, so that a user who decides to stay does not lose the running job. A
    // writer waiting at the gate sees the flag and gives up without approval.
    if (m_jobCancelFlag)
        m_jobCancelFlag->store(true);
    QDialog::reject();
}

}
