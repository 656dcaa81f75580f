// The presentation guard on small pages: widened columns with their tool tips, wrapped form rows,
// coalesced passes, tables added later, a page destroyed while a pass is queued, and a table whose
// rows change as its page comes back inside a scroll area that cuts it off.
#include "UiTestSupport.h"

#include "evidence/InterfaceText.h"
#include "workflow/shell/ui/OfficePresentationGuard.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

const char kLongHeader[] = "No linked legacy session review is available for the selected exam yet.";

struct Page
{
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QTableWidget *table = nullptr;

    explicit Page(const QStringList &headers, int startWidth = 60)
    {
        auto *layout = new QVBoxLayout(root.get());
        table = new QTableWidget(3, headers.size(), root.get());
        table->setHorizontalHeaderLabels(headers);
        table->horizontalHeader()->setStretchLastSection(true);
        for (int column = 0; column < headers.size(); ++column)
            table->setColumnWidth(column, startWidth);
        layout->addWidget(table);
    }

    int needed(int column) const
    {
        return QFontMetrics(table->horizontalHeader()->font())
                   .horizontalAdvance(table->horizontalHeaderItem(column)->text())
            + 32;
    }
};

// The smallest rectangle holding every pixel where the window on screen differs from what its
// widgets paint now; empty when they agree.
QRect staleAreaOfficePresentationGuard(QWidget *window)
{
    const QImage shown =
        window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage painted = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.size() != painted.size())
        return QRect(QPoint(0, 0), shown.size().expandedTo(painted.size()));
    QRect stale;
    for (int y = 0; y < shown.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(painted.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if (a[x] != b[x])
                stale |= QRect(x, y, 1, 1);
    }
    return stale;
}

// A window with a band of its own background under a stack of two pages: a label, and a scroll
// area that shows only the top of a tall guarded table; a hidden second table is guarded too.
struct CutOffTable
{
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QStackedWidget *stack = new QStackedWidget(window.get());
    QWidget *page = new QWidget;
    QTableWidget *spare = new QTableWidget(2, 1, page);
    QTableWidget *table = new QTableWidget(40, 3, page);

    CutOffTable()
    {
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 60);
        stack->addWidget(new QLabel(QStringLiteral("Another page")));
        auto *area = new QScrollArea;
        area->setWidgetResizable(true);
        auto *pageLayout = new QVBoxLayout(page);
        auto *box = new QGroupBox(QStringLiteral("Rows"), page);
        auto *boxLayout = new QVBoxLayout(box);
        table->setMinimumHeight(700);
        table->setHorizontalHeaderLabels({QStringLiteral("Case"), QStringLiteral("Title"), QStringLiteral("State")});
        fill(40);
        boxLayout->addWidget(table);
        pageLayout->addWidget(box);
        spare->hide();
        area->setWidget(page);
        stack->addWidget(area);
        stack->setCurrentIndex(1);
        layout->addWidget(stack);
        window->resize(500, 360);
    }

    void fill(int rows)
    {
        table->setRowCount(0);
        for (int row = 0; row < rows; ++row) {
            table->insertRow(row);
            for (int column = 0; column < 3; ++column)
                table->setItem(row, column,
                               new QTableWidgetItem(QStringLiteral("Row %1 cell %2").arg(row).arg(column)));
        }
    }
};

}

class tst_OfficePresentationGuard : public QObject
{
    Q_OBJECT

private slots:
    void columnsAreNeverNarrowerThanTheirHeader_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<int>("startWidth");
        QTest::addColumn<bool>("widened");
        QTest::newRow("long header, narrow column") << QString::fromLatin1(kLongHeader) << 60 << true;
        QTest::newRow("short header, wide column") << "Id" << 400 << false;
        QTest::newRow("header exactly fitting") << "Case" << -1 << false;
        QTest::newRow("empty header") << "" << 50 << false;
    }

    void columnsAreNeverNarrowerThanTheirHeader()
    {
        QFETCH(QString, header);
        QFETCH(int, startWidth);
        QFETCH(bool, widened);
        Page page({header, QStringLiteral("Second")});
        if (startWidth < 0)
            startWidth = page.needed(0);
        page.table->setColumnWidth(0, startWidth);
        new OfficePresentationGuard(page.root.get());
        QCOMPARE(page.table->columnWidth(0), widened ? page.needed(0) : startWidth);
        QCOMPARE(page.table->horizontalHeaderItem(0)->toolTip(), header);
        QCOMPARE(page.table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QVERIFY(!page.table->horizontalHeader()->stretchLastSection());
    }

    // A header renamed later (a language switch, a refill) is widened on the next turn.
    void headerChangesAreFollowed()
    {
        Page page({QStringLiteral("A"), QStringLiteral("B")});
        auto *guard = new OfficePresentationGuard(page.root.get());
        QTRY_VERIFY(!guard->isPending());
        page.table->horizontalHeaderItem(1)->setText(QString::fromLatin1(kLongHeader));
        page.table->setColumnWidth(1, 20); // the user narrows it; sectionResized schedules a pass
        QVERIFY(guard->isPending());
        QTRY_COMPARE(page.table->columnWidth(1), page.needed(1));
        QCOMPARE(page.table->horizontalHeaderItem(1)->toolTip(), QString::fromLatin1(kLongHeader));
    }

    // Twenty resizes, shows and font changes in one turn cost one pass.
    void burstsCoalesceIntoOnePass_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("resize") << int(QEvent::Resize);
        QTest::newRow("font change") << int(QEvent::FontChange);
        QTest::newRow("cell edits") << -1;
    }

    void burstsCoalesceIntoOnePass()
    {
        QFETCH(int, type);
        Page page({QStringLiteral("Case"), QStringLiteral("Title")}, 300);
        auto *guard = new OfficePresentationGuard(page.root.get());
        QCOMPARE(guard->passCount(), 1);
        QTRY_VERIFY(!guard->isPending());
        const int before = guard->passCount();
        for (int i = 0; i < 20; ++i) {
            if (type == QEvent::Resize) {
                QResizeEvent event(QSize(400 + i, 300), QSize(400, 300));
                QCoreApplication::sendEvent(page.root.get(), &event);
            } else if (type == QEvent::FontChange) {
                QEvent event(QEvent::FontChange);
                QCoreApplication::sendEvent(page.root.get(), &event);
            } else {
                page.table->setItem(i % 3, 0, new QTableWidgetItem(QString::number(i)));
                page.table->item(i % 3, 0)->setText(QStringLiteral("x%1").arg(i));
            }
        }
        QCOMPARE(guard->passCount(), before);
        QVERIFY(guard->isPending());
        QTest::qWait(50);
        QTRY_COMPARE_WITH_TIMEOUT(guard->passCount(), before + 1, 30000);
        QVERIFY(!guard->isPending());
    }

    // Events other than resize, show and font change schedule nothing and are never consumed.
    void otherEventsPassThrough()
    {
        Page page({QStringLiteral("Case")}, 300);
        auto *guard = new OfficePresentationGuard(page.root.get());
        QTRY_VERIFY(!guard->isPending());
        QEvent event(QEvent::PaletteChange);
        QVERIFY(!guard->eventFilter(page.root.get(), &event));
        QVERIFY(!guard->isPending());
        QResizeEvent resize(QSize(10, 10), QSize(20, 20));
        QVERIFY(!guard->eventFilter(page.table, &resize));
        QVERIFY(guard->isPending());
    }

    // A table added after the guard: widened by later passes, its header left alone, and its
    // edits schedule nothing.
    void tablesAddedLater()
    {
        Page page({QStringLiteral("Case")}, 300);
        auto *guard = new OfficePresentationGuard(page.root.get());
        QTRY_VERIFY(!guard->isPending());
        auto *late = new QTableWidget(2, 1, page.root.get());
        late->setHorizontalHeaderLabels({QString::fromLatin1(kLongHeader)});
        late->horizontalHeader()->setStretchLastSection(true);
        late->setColumnWidth(0, 40);
        late->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a")));
        late->item(0, 0)->setText(QStringLiteral("b"));
        QVERIFY(!guard->isPending());
        guard->scheduleApply();
        QTRY_VERIFY(!guard->isPending());
        const int needed =
            QFontMetrics(late->horizontalHeader()->font()).horizontalAdvance(QString::fromLatin1(kLongHeader)) + 32;
        QCOMPARE(late->columnWidth(0), needed);
        QVERIFY(late->horizontalHeader()->stretchLastSection());
    }

    // A long form label in a narrow page puts its field on the next line at full width.
    void longFormRowsWrap()
    {
        QWidget root;
        auto *form = new QFormLayout(&root);
        form->setRowWrapPolicy(QFormLayout::DontWrapRows);
        auto *label = new QLabel(QStringLiteral("Reason the examinee gave for the late arrival at the office"));
        auto *field = new QLineEdit;
        form->addRow(label, field);
        new OfficePresentationGuard(&root);
        QCOMPARE(form->rowWrapPolicy(), QFormLayout::WrapLongRows);
        QCOMPARE(form->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
        root.resize(300, 200);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QTRY_VERIFY(field->geometry().top() >= label->geometry().bottom());
        QVERIFY(field->width() > 200);
    }

    // Forms nested in a child widget's layout are found too.
    void nestedFormsAreFound()
    {
        QWidget root;
        auto *outer = new QVBoxLayout(&root);
        auto *inner = new QWidget;
        outer->addWidget(inner);
        auto *nested = new QVBoxLayout(inner);
        auto *form = new QFormLayout;
        nested->addLayout(form);
        form->addRow(QStringLiteral("Name"), new QLineEdit);
        new OfficePresentationGuard(&root);
        QCOMPARE(form->rowWrapPolicy(), QFormLayout::WrapLongRows);
    }

    // The page goes while a pass is queued: the queued call goes with the guard.
    void pageDestroyedWithAPassQueued()
    {
        auto page = std::make_unique<Page>(QStringList{QStringLiteral("Case")}, 300);
        QPointer<OfficePresentationGuard> guard = new OfficePresentationGuard(page->root.get());
        QTRY_VERIFY(!guard->isPending());
        page->table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("a")));
        QVERIFY(guard->isPending());
        page.reset();
        QVERIFY(guard.isNull());
        QTest::qWait(30);
    }

    // Rows changed on screen: what the window shows beyond the scroll area stays its own, and
    // the rows appear where the area shows them.
    void changedRowsStayInsideTheirScrollArea_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("refilled") << "refilled";
        QTest::newRow("rows removed") << "removed";
        QTest::newRow("rows added") << "added";
        QTest::newRow("refilled, another changed table deleted before the paint") << "deleted";
    }

    void changedRowsStayInsideTheirScrollArea()
    {
        QFETCH(QString, change);
        CutOffTable shown;
        new OfficePresentationGuard(shown.page);
        // Taken from the page after the guard found it: deleting it then repaints nothing there.
        shown.spare->setParent(nullptr);
        std::unique_ptr<QTableWidget> keep(shown.spare);
        shown.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        QTRY_COMPARE(staleAreaOfficePresentationGuard(shown.window.get()), QRect());
        // The table's page comes back and its rows change in the same turn, as a page refreshed
        // when it is chosen.
        shown.stack->setCurrentIndex(0);
        QTest::qWait(30);
        shown.stack->setCurrentIndex(1);
        if (change == QLatin1String("refilled")) {
            shown.fill(60);
        } else if (change == QLatin1String("removed")) {
            shown.table->setRowCount(12);
        } else if (change == QLatin1String("added")) {
            shown.table->setRowCount(80);
            shown.table->setItem(79, 0, new QTableWidgetItem(QStringLiteral("Last")));
        } else {
            // A careless caller: the guard still holds the deleted table when the window paints.
            shown.spare->setRowCount(9);
            shown.fill(60);
            keep.reset();
        }
        QTest::qWait(50);
        QTRY_COMPARE(staleAreaOfficePresentationGuard(shown.window.get()), QRect());
    }

    // A guarded table with a long header in each interface direction, to look at.
    void guardedTableInEachLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void guardedTableInEachLanguage()
    {
        QFETCH(QString, language);
        const ScopedInterfaceLanguage shownLanguage(language);
        Page page({trInterface("Incidents"), trInterface(kLongHeader), trInterface("Exams")});
        page.root->setLayoutDirection(language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        page.table->setLayoutDirection(Qt::LeftToRight);
        page.table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("C-2026-001")));
        new OfficePresentationGuard(page.root.get());
        page.root->resize(900, 240);
        page.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.root.get()));
        QTest::qWait(30);
        QCOMPARE(page.table->columnWidth(1), page.needed(1));
        if (language == QLatin1String("he"))
            QVERIFY(page.table->horizontalHeaderItem(1)->text() != QString::fromLatin1(kLongHeader));
        saveScreenshot(page.root.get(), QStringLiteral("guarded-table-%1").arg(language));
    }
};

QTEST_MAIN(tst_OfficePresentationGuard)
#include "tst_OfficePresentationGuard.moc"
