// The summary cards and the three tables of the post-exam analytics tab.
#include "workflow/exam/ui/PostExamAnalyticsTab.h"

#include "workflow/exam/PostExamAnalyticsTexts.h"
#include "workflow/exam/AnalysisInputHistory.h"

#include <QLabel>
#include <QTableWidget>

#include <functional>

namespace {

// Rebuilds a table from scratch, asking cells for one row of texts at a time. Texts past the last
// column are dropped and a short list leaves its remaining cells without an item, so the columns
// must be set up beforehand.
void fillTable(QTableWidget *table, int rows, const std::function<QStringList(int)> &cells)
{
    // Holds back the table's own signals while its items are replaced, so no listener runs on a
    // half-filled table.
    const QSignalBlocker block(table);
    table->clearContents();
    table->setRowCount(rows);
    for (int r = 0; r < rows; ++r) {
        const QStringList texts = cells(r);
        for (int c = 0; c < texts.size() && c < table->columnCount(); ++c) {
            auto *item = new QTableWidgetItem(texts.at(c));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(r, c, item);
        }
    }
    table->resizeColumnsToContents();
}

} // namespace

QStringList PostExamAnalyticsTab::summaryCardTexts() const
{
    // The leading :: reaches the free function, which the member of the same name would otherwise
    // hide.
    return ::summaryCardTexts(m_data, inputManifestSummaryText(m_data.examAnalytics.analytics_json),
                              inputManifestSummaryText(m_data.reviewedExamAnalytics.analytics_json));
}

void PostExamAnalyticsTab::refreshSummaryCards()
{
    const QStringList texts = summaryCardTexts();
    // value(i) yields an empty string past the end, so a shorter list blanks the leftover cards.
    for (int i = 0; i < 4; ++i)
        m_cards[i]->setText(texts.value(i));
}

void PostExamAnalyticsTab::populateQuestionTable()
{
    fillTable(m_questionTable, m_data.events.size(),
              [this](int row) { return questionRowCells(m_data, m_snapshot, row); });
}

void PostExamAnalyticsTab::populateRepeatTable()
{
    fillTable(m_repeatTable, m_data.repeatGroups.size(), [this](int row) { return repeatRowCells(m_data, row); });
}

void PostExamAnalyticsTab::populateIssueTable()
{
    fillTable(m_issueTable, m_data.issueAnalytics.size(),
              [this](int row) { return issueRowCells(m_data, m_snapshot, row); });
}
