/*
 * Checks how OfficeFlowRow breaks buttons into lines, by asking for heights and setting geometry
 * directly and, in the last case, by letting a shown window lay itself out. Two 100 pixel buttons
 * with a spacing of 8 need 100 + 8 + 100 = 208 pixels to share a line, and the wrapping cases are
 * built around that sum. Page puts the row inside a widget, which supplies the layout direction
 * and becomes the parent of the buttons. Cases with a bare row have no such widget and look after
 * ownership themselves.
 */
#include "workflow/admin/ui/OfficeFlowRow.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

QPushButton *fixedButton(int width, int height = 30)
{
    // Created without a parent, so the caller must add it to a layout that sits in a widget, or
    // give it a parent itself.
    auto *button = new QPushButton(QStringLiteral("b"));
    button->setFixedSize(width, height);
    return button;
}

// A page whose only content is a flow row with the margins and spacing every user sets.
struct Page
{
    QWidget widget;
    // Belongs to the widget's layout once addLayout has run, and is deleted with it; this pointer
    // is only for access.
    OfficeFlowRow *row = new OfficeFlowRow;
    Page(Qt::LayoutDirection direction = Qt::LeftToRight)
    {
        widget.setLayoutDirection(direction);
        auto *box = new QVBoxLayout(&widget);
        box->setContentsMargins(0, 0, 0, 0);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        box->addLayout(row);
        // Takes up the spare height, so that a window taller than the row does not spread the
        // lines.
        box->addStretch(1);
    }
};

}

class OfficeFlowRowTest : public QObject
{
    Q_OBJECT

private slots:
    void wrapsAtTheEffectiveWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QPoint>("second");
        // At 207 the second button drops to y = 30 + 8 = 38 and the height is 38 + 30 = 68. At 208
        // it stays on the first line at x = 100 + 8 = 108.
        QTest::newRow("207 wraps") << 207 << 68 << QPoint(0, 38);
        QTest::newRow("208 shares") << 208 << 30 << QPoint(108, 0);
        QTest::newRow("400 shares") << 400 << 30 << QPoint(108, 0);
    }
    void wrapsAtTheEffectiveWidth()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QPoint, second);
        Page page;
        auto *a = fixedButton(100);
        auto *b = fixedButton(100);
        page.row->addWidget(a);
        page.row->addWidget(b);
        QCOMPARE(page.row->heightForWidth(width), height);
        // Setting the geometry directly places the buttons at once, with no window or event loop
        // needed.
        page.row->setGeometry(QRect(0, 0, width, height));
        QCOMPARE(a->geometry().topLeft(), QPoint(0, 0));
        QCOMPARE(b->geometry().topLeft(), second);
    }

    void marginsShrinkTheRowAndCountInItsHeight()
    {
        OfficeFlowRow row;
        row.setContentsMargins(5, 7, 11, 13);
        row.setSpacing(8);
        QCOMPARE(row.heightForWidth(300), 20); // no items: top and bottom margins
        // The bare row has no parent widget to adopt the buttons, so this one owns and deletes
        // them.
        QWidget holder;
        auto *a = fixedButton(100);
        auto *b = fixedButton(100);
        a->setParent(&holder);
        b->setParent(&holder);
        row.addWidget(a);
        row.addWidget(b);
        // 208 effective pixels share a line; 207 do not.
        QCOMPARE(row.heightForWidth(208 + 16), 7 + 30 + 13);
        QCOMPARE(row.heightForWidth(207 + 16), 7 + 30 + 8 + 30 + 13);
        // 224 less the side margins of 5 and 11 leaves exactly 208, so both fit: the second starts
        // at 5 + 100 + 8 = 113.
        row.setGeometry(QRect(0, 0, 224, 50));
        QCOMPARE(a->geometry(), QRect(5, 7, 100, 30));
        QCOMPARE(b->geometry(), QRect(113, 7, 100, 30));
        // The minimum is one button plus margins, not the whole line, because the row can wrap:
        // 116 by 50.
        QCOMPARE(row.minimumSize(), QSize(100 + 16, 30 + 20));
        QCOMPARE(row.sizeHint(), row.minimumSize());
    }

    void anItemWiderThanTheRowIsShrunkAndStaysOnTheFirstLine()
    {
        Page page;
        auto *wide = fixedButton(500);
        wide->setMinimumWidth(0);
        wide->setMaximumWidth(QWIDGETSIZE_MAX);
        wide->setFixedHeight(30);
        page.row->addWidget(wide);
        page.row->setGeometry(QRect(0, 0, 120, 30));
        QCOMPARE(wide->geometry().topLeft(), QPoint(0, 0));
        // Only an upper bound is checked, since the width chosen below it may depend on the widget
        // style.
        QVERIFY(wide->geometry().width() <= 120);
        QCOMPARE(page.row->heightForWidth(120), 30);
        QCOMPARE(page.row->heightForWidth(0), 30); // never narrower than one pixel, never moved down
    }

    void rightToLeftStartsAtTheRightEdge()
    {
        Page page(Qt::RightToLeft);
        auto *a = fixedButton(100);
        auto *b = fixedButton(100);
        page.row->addWidget(a);
        page.row->addWidget(b);
        page.row->setGeometry(QRect(0, 0, 300, 30));
        // Mirrored from the right edge: 300 - 100 = 200, then 200 - 8 - 100 = 92. Left to right
        // the same buttons would stand at 0 and 108.
        QCOMPARE(a->geometry(), QRect(200, 0, 100, 30));
        QCOMPARE(b->geometry(), QRect(92, 0, 100, 30));
    }

    void itemsAreOwnedAndIndexedSafely()
    {
        OfficeFlowRow row;
        QCOMPARE(row.expandingDirections(), Qt::Orientations());
        // A parent layout asks heightForWidth only when this is true; otherwise wrapped lines
        // would get no extra height.
        QVERIFY(row.hasHeightForWidth());
        row.addItem(new QSpacerItem(10, 10));
        row.addItem(new QSpacerItem(20, 20));
        QCOMPARE(row.count(), 2);
        // An index of -1 or equal to the count gives null, and a failed takeAt leaves the items as
        // they were.
        QVERIFY(!row.itemAt(-1));
        QVERIFY(!row.itemAt(2));
        QVERIFY(!row.takeAt(2));
        QVERIFY(!row.takeAt(-1));
        QCOMPARE(row.count(), 2);
        QLayoutItem *taken = row.takeAt(0);
        QVERIFY(taken);
        QCOMPARE(taken->sizeHint(), QSize(10, 10));
        // takeAt hands ownership to the caller, so the item is deleted here; those still in the
        // row are the row's to delete.
        delete taken;
        QCOMPARE(row.count(), 1);
        // The remaining item has moved down from index 1 to 0.
        QCOMPARE(row.itemAt(0)->sizeHint(), QSize(20, 20));
    }

    void aShownPageGivesTheRowEveryLine()
    {
        Page page;
        // A third button would need 208 + 8 + 100 = 316 pixels, so five buttons at 230 fall into
        // lines of two, two and one.
        for (int i = 0; i < 5; ++i)
            page.row->addWidget(fixedButton(100));
        page.widget.resize(230, 300);
        page.widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page.widget));
        // Two per line at 230 pixels: three lines.
        const QList<QPushButton *> buttons = page.widget.findChildren<QPushButton *>();
        int lowest = 0;
        for (QPushButton *button : buttons)
            lowest = std::max(lowest, button->geometry().bottom());
        // QRect::bottom() is the last row inside the rectangle, hence the -1: the third line
        // starts at 76 and ends at 105.
        QCOMPARE(lowest, 30 * 3 + 8 * 2 - 1);
    }
};

QTEST_MAIN(OfficeFlowRowTest)
#include "tst_OfficeFlowRow.moc"
