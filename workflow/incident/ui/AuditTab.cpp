#include "workflow/incident/ui/AuditTab.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/AuditTrailRows.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>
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
    table->setLayoutDirection(Qt::LeftToRight);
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
    table->setRowCount(0);
    table->setRowCount(rows.size());
    auto put = [this](int row, int column, const QString &text) {
        auto *item = new QTableWidgetItem(text);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, column, item);
    };
    for (int row = 0; row < rows.size(); ++row) {
        const AuditTrailRow &r = rows.at(row);
        put(row, 0, r.performedAt);
        put(row, 1, r.performedBy);
        put(row, 2, r.entity);
        put(row, 3, r.action);
        put(row, 4, r.note);
    }
    table->resizeColumnsToContents();
}
