#include "classic/ui/CellTextDirection.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The delegate's option for one cell, as the table's painting takes it.
class OptionProbe : public CellTextDirectionDelegate
{
public:
    using CellTextDirectionDelegate::initStyleOption;
};

QStyleOptionViewItem cellOption(QTableWidget &table, int row, int column)
{
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    OptionProbe probe;
    probe.initStyleOption(&option, table.model()->index(row, column));
    return option;
}

// Columns of the cell's rectangle that hold any dark (text) pixel.
QPair<int, int> inkSpan(QTableWidget &table, int row, int column)
{
    const QRect cell = table.visualRect(table.model()->index(row, column));
    const QImage image = table.viewport()->grab(cell).toImage();
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 110) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}

// Shows the page with a date in row 0 and a Hebrew word in row 1 of the table's first column, and
// returns where each row's ink starts (-1 for none).
QVector<int> inkStartsOfDateAndWord(QWidget &page, QTableWidget &table)
{
    table.setColumnWidth(0, 400);
    table.setItem(0, 0, new QTableWidgetItem(QStringLiteral("2026-12-15 10:00")));
    table.setItem(1, 0, new QTableWidgetItem(QString::fromUtf8("\u05e4\u05e2\u05d9\u05dc")));
    page.resize(500, 200);
    page.show();
    if (!QTest::qWaitForWindowExposed(&page))
        return {-1, -1};
    return {inkSpan(table, 0, 0).first, inkSpan(table, 1, 0).first};
}

// The share of pixels whose grey differs by more than half the range (1 for other sizes beyond
// a pixel).
double clearlyDifferentPixels(const QImage &a, const QImage &b)
{
    if (qAbs(a.width() - b.width()) > 1 || a.height() != b.height() || a.isNull())
        return 1.0;
    const int width = qMin(a.width(), b.width());
    int different = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < width; ++x)
            if (qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 128)
                ++different;
    return double(different) / double(width * a.height());
}

}

class tst_CellTextDirection : public QObject
{
    Q_OBJECT

private slots:
    void directionOfTheText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("date and time") << "2026-12-15 10:00:00" << Qt::LeftToRight;
        QTest::newRow("path") << "/x/demo.ksnext" << Qt::LeftToRight;
        QTest::newRow("negative number") << "-1.5" << Qt::LeftToRight;
        QTest::newRow("id") << "4b48c59c-ea2b-43c1-a5e2-dd5a4e137c99" << Qt::LeftToRight;
        QTest::newRow("English question") << "Is your name Dana?" << Qt::LeftToRight;
        QTest::newRow("empty") << "" << Qt::LeftToRight;
        QTest::newRow("Hebrew sentence") << QString::fromUtf8("האם שמך דנה?") << Qt::RightToLeft;
        QTest::newRow("Hebrew after a number") << QString::fromUtf8("12 שאלות") << Qt::RightToLeft;
        QTest::newRow("Arabic") << QString::fromUtf8("نعم") << Qt::RightToLeft;
        QTest::newRow("English before Hebrew") << QString::fromUtf8("C-1 תיק") << Qt::LeftToRight;
    }

    void directionOfTheText()
    {
        QFETCH(QString, text);
        QFETCH(Qt::LayoutDirection, direction);
        QCOMPARE(CellTextDirectionDelegate::textDirection(text), direction);
    }

    // In a right-to-left table a left-to-right cell is laid out left to right but stays on the
    // table's side; a Hebrew cell keeps the table's own direction and alignment.
    void optionOfEachCell_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("table");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<int>("horizontal");
        const int right = int(Qt::AlignRight | Qt::AlignAbsolute);
        const int left = int(Qt::AlignLeft | Qt::AlignAbsolute);
        QTest::newRow("rtl, date") << Qt::RightToLeft << "2026-12-15 10:00" << Qt::LeftToRight << right;
        QTest::newRow("rtl, English") << Qt::RightToLeft << "Is your name Dana?" << Qt::LeftToRight << right;
        QTest::newRow("rtl, Hebrew") << Qt::RightToLeft << QString::fromUtf8("פעיל") << Qt::RightToLeft
                                     << int(Qt::AlignLeft);
        QTest::newRow("ltr, Hebrew") << Qt::LeftToRight << QString::fromUtf8("פעיל") << Qt::RightToLeft << left;
        QTest::newRow("ltr, date") << Qt::LeftToRight << "2026-12-15 10:00" << Qt::LeftToRight
                                   << int(Qt::AlignLeft);
    }

    void optionOfEachCell()
    {
        QFETCH(Qt::LayoutDirection, table);
        QFETCH(QString, text);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(int, horizontal);
        QTableWidget widget(1, 1);
        widget.setLayoutDirection(table);
        widget.setItem(0, 0, new QTableWidgetItem(text));
        const QStyleOptionViewItem option = cellOption(widget, 0, 0);
        QCOMPARE(option.direction, direction);
        QCOMPARE(int(option.displayAlignment & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute)), horizontal);
        QCOMPARE(option.text, text);
        // Where the text lands on screen: on the table's own side in either case.
        const Qt::Alignment visual = QStyle::visualAlignment(option.direction, option.displayAlignment);
        QCOMPARE(bool(visual & Qt::AlignRight), table == Qt::RightToLeft);
    }

    // A cell with a check box keeps the table's direction, so the box stays on the table's side.
    void checkableCellKeepsTheTableDirection()
    {
        QTableWidget widget(1, 1);
        widget.setLayoutDirection(Qt::RightToLeft);
        auto *item = new QTableWidgetItem(QStringLiteral("2026-12-15"));
        item->setCheckState(Qt::Checked);
        widget.setItem(0, 0, item);
        QCOMPARE(cellOption(widget, 0, 0).direction, Qt::RightToLeft);
    }

    // A table whose page runs right to left follows it (an earlier forced direction is dropped),
    // and the date in its cell is drawn on the right, where the table's text begins.
    void tableFollowsItsPage()
    {
        QWidget page;
        page.setLayoutDirection(Qt::RightToLeft);
        auto *layout = new QVBoxLayout(&page);
        auto *table = new QTableWidget(2, 1, &page);
        table->setLayoutDirection(Qt::LeftToRight);
        followLayoutDirection(table);
        layout->addWidget(table);
        QCOMPARE(table->layoutDirection(), Qt::RightToLeft);
        QVERIFY(qobject_cast<CellTextDirectionDelegate *>(table->itemDelegate()));
        page.setLayoutDirection(Qt::LeftToRight);
        QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
        page.setLayoutDirection(Qt::RightToLeft);

        const QVector<int> starts = inkStartsOfDateAndWord(page, *table);
        for (int row = 0; row < 2; ++row) {
            QVERIFY2(starts[row] >= 0, "no text drawn");
            QVERIFY2(starts[row] > 200, qPrintable(QStringLiteral("row %1 drawn from x=%2").arg(row).arg(starts[row])));
        }
    }

    // A table kept left to right stays so inside a right-to-left page: the page's later changes
    // do not reach it, and its cells start at the left, a Hebrew word still laid out right to left.
    void tableKeptLeftToRight()
    {
        QWidget page;
        page.setLayoutDirection(Qt::RightToLeft);
        auto *layout = new QVBoxLayout(&page);
        auto *table = new QTableWidget(2, 1, &page);
        keepLeftToRight(table);
        layout->addWidget(table);
        QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
        QVERIFY(qobject_cast<CellTextDirectionDelegate *>(table->itemDelegate()));
        page.setLayoutDirection(Qt::LeftToRight);
        page.setLayoutDirection(Qt::RightToLeft);
        QCOMPARE(table->layoutDirection(), Qt::LeftToRight);

        const QVector<int> starts = inkStartsOfDateAndWord(page, *table);
        QCOMPARE(cellOption(*table, 1, 0).direction, Qt::RightToLeft);
        QCOMPARE(cellOption(*table, 0, 0).direction, Qt::LeftToRight);
        for (int row = 0; row < 2; ++row) {
            QVERIFY2(starts[row] >= 0, "no text drawn");
            QVERIFY2(starts[row] < 100, qPrintable(QStringLiteral("row %1 drawn from x=%2").arg(row).arg(starts[row])));
        }
        keepLeftToRight(nullptr);
    }

    // Drawn: a date in a right-to-left table with the delegate looks exactly as in a left-to-right
    // table; without the delegate the right-to-left layout puts the time before the date.
    void dateDrawnInItsOwnOrder()
    {
        const QString date = QStringLiteral("2026-12-15 10:00");
        const auto drawn = [&date](Qt::LayoutDirection direction, bool follow) {
            QWidget page;
            page.setLayoutDirection(direction);
            auto *layout = new QVBoxLayout(&page);
            auto *table = new QTableWidget(1, 1, &page);
            if (follow)
                followLayoutDirection(table);
            layout->addWidget(table);
            table->setColumnWidth(0, 300);
            table->setItem(0, 0, new QTableWidgetItem(date));
            page.resize(400, 120);
            page.show();
            if (!QTest::qWaitForWindowExposed(&page))
                return QImage();
            const QImage image = table->viewport()->grab(table->visualRect(table->model()->index(0, 0))).toImage();
            // The text alone: the box around its dark pixels.
            QRect ink;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 110)
                        ink |= QRect(x, y, 1, 1);
            return image.copy(ink).convertToFormat(QImage::Format_RGB32);
        };
        const QImage leftToRight = drawn(Qt::LeftToRight, false);
        const QImage followed = drawn(Qt::RightToLeft, true);
        const QImage reordered = drawn(Qt::RightToLeft, false);
        QVERIFY(!leftToRight.isNull() && leftToRight.width() > 40);
        // Glyphs may land on other sub-pixel offsets: compared by how many pixels differ clearly.
        QVERIFY2(clearlyDifferentPixels(followed, leftToRight) < 0.03,
                 qPrintable(QString::number(clearlyDifferentPixels(followed, leftToRight))));
        QVERIFY2(clearlyDifferentPixels(reordered, leftToRight) > 0.15,
                 qPrintable(QString::number(clearlyDifferentPixels(reordered, leftToRight))));
    }

    // A press on a row's number selects that row also when the table runs right to left.
    void rowNumberSelectsTheRow_data()
    {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("rtl") << Qt::RightToLeft;
        QTest::newRow("ltr") << Qt::LeftToRight;
    }

    void rowNumberSelectsTheRow()
    {
        QFETCH(Qt::LayoutDirection, direction);
        QWidget page;
        page.setLayoutDirection(direction);
        auto *layout = new QVBoxLayout(&page);
        auto *table = new QTableWidget(3, 2, &page);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        followLayoutDirection(table);
        layout->addWidget(table);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 2; ++column)
                table->setItem(row, column, new QTableWidgetItem(QString::number(row * 10 + column)));
        page.resize(600, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QHeaderView *rows = table->verticalHeader();
        const QPoint number(rows->width() / 2, rows->sectionViewportPosition(2) + rows->sectionSize(2) / 2);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, number);
        QCOMPARE(table->currentRow(), 2);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table->selectionModel()->selectedRows().first().row(), 2);
    }

    void nullViewIsIgnored()
    {
        followLayoutDirection(nullptr);
    }
};

QTEST_MAIN(tst_CellTextDirection)
#include "tst_CellTextDirection.moc"
