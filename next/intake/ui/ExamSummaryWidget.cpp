#include "next/intake/ui/ExamSummaryWidget.h"

#include "classic/AskUser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace KestrilonNext {

ExamSummaryWidget::ExamSummaryWidget(Store *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("examSummaryWorkspace"));
    auto *layout = new QVBoxLayout(this);
    m_selector = new QComboBox(this);
    m_selector->setObjectName(QStringLiteral("summaryAnalysisSelector"));
    m_refreshButton = new QPushButton(this);
    m_refreshButton->setObjectName(QStringLiteral("refreshExamSummary"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("examSummaryStatus"));
    m_preview = new QTextBrowser(this);
    m_preview->setObjectName(QStringLiteral("examSummaryPreview"));
    m_consent = new QCheckBox(this);
    m_consent->setObjectName(QStringLiteral("summaryExportConsent"));
    m_exportButton = new QPushButton(this);
    m_exportButton->setObjectName(QStringLiteral("exportExamSummary"));
    m_printButton = new QPushButton(this);
    m_printButton->setObjectName(QStringLiteral("printGraphicalExamReport"));
    for (QWidget *w : {static_cast<QWidget *>(m_selector), static_cast<QWidget *>(m_refreshButton),
                       static_cast<QWidget *>(m_status), static_cast<QWidget *>(m_preview.data()),
                       static_cast<QWidget *>(m_consent), static_cast<QWidget *>(m_exportButton),
                       static_cast<QWidget *>(m_printButton)})
        layout->addWidget(w);
}

ExamSummaryWidget::~ExamSummaryWidget() = default;

void ExamSummaryWidget::setAskUser(AskUser *ask) { m_ask = ask; }
void ExamSummaryWidget::setExam(const QString &examId) { m_examId = examId; }
bool ExamSummaryWidget::selectAnalysis(const QString &) { return false; }
void ExamSummaryWidget::refresh() {}
void ExamSummaryWidget::onSelectionChanged() {}
void ExamSummaryWidget::exportSummary() {}
void ExamSummaryWidget::printPreview() {}
bool ExamSummaryWidget::setActionsEnabled(bool) { return false; }
bool ExamSummaryWidget::setPreviewHtml(const QString &) { return false; }
QString ExamSummaryWidget::selectorData() const { return QString(); }
void ExamSummaryWidget::showStatus(const QString &text) { m_status->setText(text); }
void ExamSummaryWidget::clearConsent() { m_consent->setChecked(false); }
void ExamSummaryWidget::printPages(QPrinter *, const SummaryRequestTicket &, const QString &, const QString &,
                                   const QJsonObject &, const QJsonObject &, QWidget *)
{
}
AskUser &ExamSummaryWidget::ask() const { return *m_ask; }

}
