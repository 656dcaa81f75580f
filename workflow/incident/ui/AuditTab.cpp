#include "workflow/incident/ui/AuditTab.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/AuditTrailRows.h"
#include "classic/ui/CellTextDirection.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

AuditTab::AuditTab(QWidget *parent)
    : QWidget(parent), filter(new QComboBox(this)), table(new QTableWidget(0, 5, this))
{
    setLayoutDirection(uiLayoutDirection());
    filter->setObjectName(QStringLiteral("auditFilter"));
    for (const AuditFilter &f : auditFilters())
        filter->addItem(trInterface(f.label), QString::fromLatin1(f.code));
    filter->setCurrentIndex(0);

    table->setObjectName(QStringLiteral("auditTable"));
    keepLeftToRight(table);
    table->setHorizontalHeaderLabels({trInterface("Performed At"), trInterface("By"), trInterface("Entity"),
                                      trInterface("Action"), trInterface("Note")});
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(filter);
    layout->addWidget(table, 1);

    connect(filter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &AuditTab::onFilterChanged);
}

AuditTab::~AuditTab() = default;

void AuditTab::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    workspace = snapshot;
    onFilterChanged();
}

void AuditTab::onFilterChanged()
{
    const QVector<AuditTrailRow> rows = auditTrailRows(workspace, filter->currentData().toString());
    // Rows are kept and rewritten rather than dropped and rebuilt: a long history switched
    // between filters would otherwise spend most of its time deleting and recreating cells.
    table->setRowCount(rows.size());
    QAbstractItemModel *model = table->model();
    {
        // One change notice for the whole fill instead of one per cell.
        const QSignalBlocker quiet(model);
        for (int row = 0; row < rows.size(); ++row) {
            const AuditTrailRow &r = rows.at(row);
            const QString *texts[] = {&r.performedAt, &r.performedBy, &r.entity, &r.action, &r.note};
            for (int column = 0; column < 5; ++column) {
                if (QTableWidgetItem *kept = table->item(row, column)) {
                    kept->setText(*texts[column]);
                    continue;
                }
                auto *item = new QTableWidgetItem(*texts[column]);
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                table->setItem(row, column, item);
            }
        }
    }
    if (!rows.isEmpty())
        emit model->dataChanged(model->index(0, 0), model->index(rows.size() - 1, table->columnCount() - 1));
    scheduleColumnResize();
}

void AuditTab::scheduleColumnResize()
{
    // Measuring the cells costs more than filling them, and a new snapshot is often followed
    // at once by a filter change: the fills of one event-loop turn share one resize.
    if (resizePending)
        return;
    resizePending = true;
    QTimer::singleShot(0, this, [this] {
        resizePending = false;
        table->resizeColumnsToContents();
    });
}
