#include "workflow/shell/ui/QueuePageParts.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

int g_labelled = 0;

QString countedLabel(const QString &code)
{
    ++g_labelled;
    return QStringLiteral("label of ") + code;
}

}

class tst_QueuePageParts : public QObject
{
    Q_OBJECT

    // A table of `rows` rows whose cells read "old r/c", the first cell of each row with its row
    // number as data, and its first row current.
    static void fillOld(QTableWidget &table, int rows)
    {
        table.setColumnCount(3);
        table.setRowCount(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 3; ++c)
                readOnlyCell(&table, r, c, QStringLiteral("old %1/%2").arg(r).arg(c), {{Qt::UserRole, r}});
        if (rows > 0)
            table.setCurrentCell(0, 0);
    }

private slots:
    void fillTellsTheViewsOnceOverEveryCell_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("from nothing") << 0 << 4;
        QTest::newRow("more rows") << 2 << 5;
        QTest::newRow("fewer rows") << 5 << 2;
        QTest::newRow("same rows") << 3 << 3;
    }

    // Every cell ends with the new text and data, the rows kept reuse their items, nothing stays
    // selected, and the views hear of the fill once, over the whole table, not once per cell.
    void fillTellsTheViewsOnceOverEveryCell()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QTableWidget table;
        fillOld(table, before);
        table.resize(500, 300);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QTableWidgetItem *kept = before > 0 ? table.item(0, 1) : nullptr;
        QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
        QSignalSpy cellChanged(&table, &QTableWidget::cellChanged);
        const QString longest = QStringLiteral("a much longer text than any other cell holds");
        {
            QueueTableFill fill(&table, after);
            QVERIFY(!table.updatesEnabled());
            for (int r = 0; r < after; ++r) {
                readOnlyCell(&table, r, 0, QStringLiteral("new %1").arg(r), {{Qt::UserRole, 100 + r}});
                readOnlyCell(&table, r, 1, r == after - 1 ? longest : QStringLiteral("x"));
                readOnlyCell(&table, r, 2, QString());
            }
        }
        QVERIFY(table.updatesEnabled());
        QCOMPARE(table.rowCount(), after);
        for (int r = 0; r < after; ++r) {
            QCOMPARE(table.item(r, 0)->text(), QStringLiteral("new %1").arg(r));
            QCOMPARE(table.item(r, 0)->data(Qt::UserRole).toInt(), 100 + r);
            QVERIFY(!(table.item(r, 0)->flags() & Qt::ItemIsEditable));
            QVERIFY(!(table.item(r, 1)->flags() & Qt::ItemIsEditable));
            QCOMPARE(table.item(r, 2)->text(), QString());
        }
        if (kept)
            QCOMPARE(table.item(0, 1), kept);
        QVERIFY(table.selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(!table.currentIndex().isValid());
        // The one notice names its first cell to the table's own signal, as any range does.
        QCOMPARE(cellChanged.count(), 1);
        QCOMPARE(cellChanged.first(), QVariantList({0, 0}));
        QCOMPARE(changed.count(), 1);
        const QModelIndex first = changed.first().at(0).value<QModelIndex>();
        const QModelIndex last = changed.first().at(1).value<QModelIndex>();
        QCOMPARE(first, table.model()->index(0, 0));
        QCOMPARE(last, table.model()->index(after - 1, 2));
        // The columns are sized to what they now hold.
        QVERIFY(table.columnWidth(1) >= table.fontMetrics().horizontalAdvance(longest));
        // The model speaks again once the fill is over.
        table.item(0, 0)->setText(QStringLiteral("edited"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(cellChanged.count(), 2);
    }

    void newCellsComeFromTheStock_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("stocked");
        QTest::newRow("from nothing") << 0 << 40 << 40;
        QTest::newRow("more rows") << 10 << 40 << 30;
        QTest::newRow("stock too small") << 0 << 40 << 25;
        QTest::newRow("stock too large") << 5 << 10 << 50;
        QTest::newRow("same rows, no stock") << 10 << 10 << 0;
    }

    // A stock made on another thread gives the new rows their cells; the kept rows keep theirs;
    // past the stock new cells are made. Every cell ends as readOnlyCell leaves it: its text, the
    // data set on it, read-only; a role stocked but left unset reads its blank.
    void newCellsComeFromTheStock()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, stocked);
        QTableWidget table;
        fillOld(table, before);
        QTableWidgetItem *kept = before > 0 ? table.item(before - 1, 2) : nullptr;
        std::unique_ptr<QueueCellStock> stock;
        std::thread maker([&stock, stocked] {
            stock.reset(new QueueCellStock(stocked, 3,
                                           {{0, Qt::UserRole, 0}, {0, Qt::UserRole + 1, 0}, {2, Qt::UserRole, QString()}}));
        });
        maker.join();
        QCOMPARE(stock->size(), stocked * 3);
        {
            QueueTableFill fill(&table, after, stock.get());
            for (int r = 0; r < after; ++r) {
                fill.cell(r, 0, QStringLiteral("case %1").arg(r), {{Qt::UserRole, 100 + r}});
                fill.cell(r, 1, QStringLiteral("title %1").arg(r));
                fill.cell(r, 2, QStringLiteral("state"), {{Qt::UserRole, QStringLiteral("code %1").arg(r)}});
            }
        }
        const int taken = qMin(stocked, qMax(0, after - before)) * 3;
        QCOMPARE(stock->size(), stocked * 3 - taken);
        if (kept)
            QCOMPARE(table.item(before - 1, 2), kept);
        QCOMPARE(table.rowCount(), after);
        for (int r = 0; r < after; ++r) {
            QCOMPARE(table.item(r, 0)->text(), QStringLiteral("case %1").arg(r));
            QCOMPARE(table.item(r, 0)->data(Qt::UserRole).toInt(), 100 + r);
            QCOMPARE(table.item(r, 1)->text(), QStringLiteral("title %1").arg(r));
            QCOMPARE(table.item(r, 2)->data(Qt::UserRole).toString(), QStringLiteral("code %1").arg(r));
            const bool stockedCell = r >= before && r < before + stocked;
            const QVariant unset = table.item(r, 0)->data(Qt::UserRole + 1);
            QCOMPARE(unset, stockedCell ? QVariant(0) : QVariant());
            for (int c = 0; c < 3; ++c)
                QVERIFY(!(table.item(r, c)->flags() & Qt::ItemIsEditable));
        }
    }

    // Cells made beside a read: take() gives at least the rows the read gave, whether the making
    // ahead guessed fewer, more or none, each cell blank and read-only with its column's roles;
    // an owner that goes before taking (a read given up) stops the making and waits for it.
    void cellsMadeAheadOfTheRead_data()
    {
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("taken");
        QTest::newRow("none guessed") << 0 << 40 << true;
        QTest::newRow("guessed more") << 300 << 40 << true;
        QTest::newRow("guessed fewer") << 30 << 500 << true;
        QTest::newRow("read gave none") << 300 << 0 << true;
        QTest::newRow("given up while making") << 100000 << 0 << false;
    }

    void cellsMadeAheadOfTheRead()
    {
        QFETCH(int, expected);
        QFETCH(int, rows);
        QFETCH(bool, taken);
        std::shared_ptr<QueueCellStock> stock;
        {
            QueueCellStockAhead ahead(expected, 3, {{0, Qt::UserRole, 0}, {2, Qt::UserRole, QString()}});
            if (taken)
                stock = ahead.take(rows);
        }
        if (!taken)
            return;
        QVERIFY(stock->rows() >= rows);
        QCOMPARE(stock->size(), stock->rows() * 3);
        QTableWidget table(0, 3);
        {
            QueueTableFill fill(&table, rows, stock.get());
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < 3; ++c)
                    fill.cell(r, c, QStringLiteral("%1/%2").arg(r).arg(c));
        }
        for (int r = 0; r < rows; ++r) {
            QCOMPARE(table.item(r, 0)->data(Qt::UserRole), QVariant(0));
            QCOMPARE(table.item(r, 1)->data(Qt::UserRole), QVariant());
            QCOMPARE(table.item(r, 2)->data(Qt::UserRole), QVariant(QString()));
            for (int c = 0; c < 3; ++c) {
                QCOMPARE(table.item(r, c)->text(), QStringLiteral("%1/%2").arg(r).arg(c));
                QVERIFY(!(table.item(r, c)->flags() & Qt::ItemIsEditable));
            }
        }
    }

    void emptyFillSaysNothing()
    {
        QTableWidget table;
        fillOld(table, 3);
        QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
        QSignalSpy removed(table.model(), &QAbstractItemModel::rowsRemoved);
        {
            QueueTableFill fill(&table, 0);
        }
        QCOMPARE(table.rowCount(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(changed.count(), 0);
        QVERIFY(table.updatesEnabled());
        QVERIFY(!table.model()->signalsBlocked());
    }

    // A caller that silenced the model keeps it silent: the fill restores what it found.
    void fillKeepsACallersSilence()
    {
        QTableWidget table;
        fillOld(table, 2);
        table.model()->blockSignals(true);
        QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
        {
            QueueTableFill fill(&table, 2);
            readOnlyCell(&table, 1, 1, QStringLiteral("new"));
        }
        QVERIFY(table.model()->signalsBlocked());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(table.item(1, 1)->text(), QStringLiteral("new"));
    }

    // A new cell takes its text and data before the table holds it; a kept one is changed in
    // place and tells of each change.
    void cellWithData()
    {
        QTableWidget table(1, 1);
        QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
        QTableWidgetItem *item =
            readOnlyCell(&table, 0, 0, QStringLiteral("C-1"), {{Qt::UserRole, 7}, {Qt::UserRole + 1, QStringLiteral("x")}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(table.item(0, 0), item);
        QCOMPARE(item->text(), QStringLiteral("C-1"));
        QCOMPARE(item->data(Qt::UserRole).toInt(), 7);
        QCOMPARE(item->data(Qt::UserRole + 1).toString(), QStringLiteral("x"));
        QVERIFY(!(item->flags() & Qt::ItemIsEditable));

        QCOMPARE(readOnlyCell(&table, 0, 0, QStringLiteral("C-1"), {{Qt::UserRole, 7}}), item);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(readOnlyCell(&table, 0, 0, QStringLiteral("C-2"), {{Qt::UserRole, 8}}), item);
        QCOMPARE(item->text(), QStringLiteral("C-2"));
        QCOMPARE(item->data(Qt::UserRole).toInt(), 8);
        QCOMPARE(item->data(Qt::UserRole + 1).toString(), QStringLiteral("x"));
        QCOMPARE(changed.count(), 3);
    }

    // Each code keeps its own label; a remembered code is not labelled again, and codes past
    // the remembered few are still labelled rightly.
    void labelMemo()
    {
        g_labelled = 0;
        LabelMemo memo(countedLabel);
        for (int round = 0; round < 3; ++round)
            for (const char *code : {"ready", "blocked", "", "ready + legal review"})
                QCOMPARE(memo(QString::fromLatin1(code)), QStringLiteral("label of ") + QString::fromLatin1(code));
        QCOMPARE(g_labelled, 4);
        for (int n = 0; n < 100; ++n)
            QCOMPARE(memo(QString::number(n)), QStringLiteral("label of %1").arg(n));
        QCOMPARE(memo(QStringLiteral("blocked")), QStringLiteral("label of blocked"));
        QCOMPARE(memo(QStringLiteral("99")), QStringLiteral("label of 99"));
        QCOMPARE(memo(QStringLiteral("0")), QStringLiteral("label of 0"));
    }
};

QTEST_MAIN(tst_QueuePageParts)
#include "tst_QueuePageParts.moc"
