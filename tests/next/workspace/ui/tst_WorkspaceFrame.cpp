// The development workspace's frame on a 1024 x 768 screen, in English and in Hebrew: the window
// asks no more than the screen leaves free, can be made as small as that whatever page is shown,
// and there every control of the frame is whole and inside the window.

#include "WorkspaceTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "evidence/ui/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace WorkspaceTest;

namespace {

// The free area of a 1024 x 768 screen under a window manager's frame.
const QRect smallScreen(0, 0, 1024, 768);

QSize clientRoom(const QRect &screen)
{
    return QSize(screen.width() - ScreenFit::assumedFrameWidth, screen.height() - ScreenFit::assumedFrameHeight);
}

// The widest and tallest visible descendants by their minimum, to say what keeps a window large.
QString widestWidgets(QWidget *window)
{
    QList<QPair<int, QString>> widths;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(window))
            continue;
        const int width = std::max(widget->minimumSizeHint().width(), widget->minimumWidth());
        const QString text = widget->property("text").toString().left(40);
        widths.append({width, QStringLiteral("%1 %2 \"%3\" (%4)")
                                  .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text)
                                  .arg(width)});
    }
    std::sort(widths.begin(), widths.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList top;
    for (int i = 0; i < widths.size() && i < 12; ++i)
        top << widths.at(i).second;
    return top.join(QStringLiteral("; "));
}

// Interface texts in one language column for as long as it lives.
class Language
{
public:
    Language(int column, const QString &code) : m_rows(column)
    {
        qApp->setProperty("kestrilonUiLocale", code);
        if (column > 0)
            qApp->installTranslator(&m_rows);
    }
    ~Language()
    {
        qApp->removeTranslator(&m_rows);
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

private:
    RowsTranslator m_rows;
};

}

class tst_WorkspaceFrame : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    void asksNoMoreThanTheScreen();
    void fitsASmallScreen_data();
    void fitsASmallScreen();
};

// The size the window asks before it is shown leaves room for its frame on the screen's free
// area (here the test platform's 800 x 600 screen).
void tst_WorkspaceFrame::asksNoMoreThanTheScreen()
{
    Bench bench;
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize room = clientRoom(free);
    QVERIFY2(bench.window->width() <= room.width() && bench.window->height() <= room.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(bench.window->width()).arg(bench.window->height())
                            .arg(free.width()).arg(free.height())));
    QVERIFY(bench.window->width() > 0 && bench.window->height() > 0);
}

void tst_WorkspaceFrame::fitsASmallScreen_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("code");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_WorkspaceFrame::fitsASmallScreen()
{
    QFETCH(int, column);
    QFETCH(QString, code);
    const Language language(column, code);
    Bench bench;
    addScene(bench.store(), 2);
    bench.window->refreshSelectors();
    Workspace *window = bench.window.get();
    QCOMPARE(window->layoutDirection(), column > 0 ? Qt::RightToLeft : Qt::LeftToRight);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QSize room = clientRoom(smallScreen);

    // Whatever page is shown, the window's least size fits the screen.
    QTabWidget *tabs = window->tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(0);
        window->layout()->activate();
        const QSize least = window->minimumSizeHint().expandedTo(window->layout()->minimumSize());
        QVERIFY2(least.width() <= room.width() && least.height() <= room.height(),
                 qPrintable(QStringLiteral("page %1 \"%2\": at least %3x%4; widest: %5")
                                .arg(i).arg(tabs->tabText(i)).arg(least.width()).arg(least.height())
                                .arg(widestWidgets(window))));
    }
    tabs->setCurrentIndex(0);

    // As large as a 1024 x 768 screen leaves it: nothing of the frame is cut.
    window->resize(room);
    ScreenFit::fitInto(*window, smallScreen);
    QCOMPARE(window->size(), room);
    QTRY_COMPARE(window->centralWidget()->width(), window->width());
    QTest::qWait(0);

    // Every page is whole there or scrolls in its tab far enough to show all of it.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(0);
        auto *frame = qobject_cast<QScrollArea *>(tabs->widget(i));
        QVERIFY2(frame && frame->widget(), qPrintable(tabs->tabText(i)));
        QTRY_VERIFY(frame->isVisible());
        const QWidget *page = frame->widget();
        const QSize needs = page->minimumSizeHint().expandedTo(page->minimumSize());
        const QSize shown = frame->viewport()->size();
        const QRect at(frame->mapTo(window, QPoint(0, 0)), frame->size());
        QVERIFY2(window->rect().contains(at), qPrintable(tabs->tabText(i)));
        QTRY_VERIFY2(needs.width() <= shown.width()
                         || (frame->horizontalScrollBar()->isVisible()
                             && frame->horizontalScrollBar()->maximum() >= needs.width() - frame->viewport()->width()),
                     qPrintable(QStringLiteral("%1: %2 px wide in %3").arg(tabs->tabText(i)).arg(needs.width())
                                    .arg(frame->viewport()->width())));
        QTRY_VERIFY2(needs.height() <= shown.height()
                         || (frame->verticalScrollBar()->isVisible()
                             && frame->verticalScrollBar()->maximum() >= needs.height() - frame->viewport()->height()),
                     qPrintable(QStringLiteral("%1: %2 px high in %3").arg(tabs->tabText(i)).arg(needs.height())
                                    .arg(frame->viewport()->height())));
    }
    tabs->setCurrentIndex(0);
    QTest::qWait(0);
    saveScreenGrab(window, QStringLiteral("workspace_frame_1024x768_") + code);

    // The banner, the selector row, the guide's buttons and the tab bar: whole and inside.
    const QRect inside = window->rect();
    QList<QWidget *> controls;
    for (const char *name : {"workspaceScope", "examineeSelector", "caseSelector", "examSelector",
                             "examinerAttribution", "createExam", "openWorkflow", "refreshExaminerGuide",
                             "openExaminerGuideAction"})
        controls << child<QWidget>(window, QString::fromLatin1(name));
    QTabBar *bar = tabs->tabBar();
    controls << bar;
    for (QWidget *control : qAsConst(controls)) {
        const QRect at(control->mapTo(window, QPoint(0, 0)), control->size());
        const QString what = control->objectName().isEmpty() ? QString::fromLatin1(control->metaObject()->className())
                                                             : control->objectName();
        QVERIFY2(control->isVisible(), qPrintable(what));
        QVERIFY2(inside.contains(at) && control->width() >= control->minimumSizeHint().width()
                     && control->height() >= control->minimumSizeHint().height(),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 (needs %6x%7) in %8x%9")
                                .arg(what).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
                                .arg(control->minimumSizeHint().width()).arg(control->minimumSizeHint().height())
                                .arg(inside.width()).arg(inside.height())));
    }
    // More tabs than room: the bar's arrows are shown, inside the window, and reach the last tab.
    const QRect lastTab = bar->tabRect(tabs->count() - 1);
    QVERIFY2(lastTab.right() > bar->width() || lastTab.left() < 0, "every tab fits: the arrows are not tried");
    int arrows = 0;
    for (QToolButton *arrow : bar->findChildren<QToolButton *>()) {
        if (!arrow->isVisible())
            continue;
        ++arrows;
        const QRect at(arrow->mapTo(window, QPoint(0, 0)), arrow->size());
        QVERIFY2(inside.contains(at), qPrintable(QStringLiteral("arrow at %1,%2").arg(at.x()).arg(at.y())));
    }
    QCOMPARE(arrows, 2);
    tabs->setCurrentIndex(tabs->count() - 1);
    QTest::qWait(0);
    const QRect shownLast = bar->tabRect(tabs->count() - 1);
    QVERIFY2(bar->rect().contains(shownLast),
             qPrintable(QStringLiteral("last tab at %1..%2 of %3").arg(shownLast.left()).arg(shownLast.right())
                            .arg(bar->width())));
}

QTEST_MAIN(tst_WorkspaceFrame)
#include "tst_WorkspaceFrame.moc"
