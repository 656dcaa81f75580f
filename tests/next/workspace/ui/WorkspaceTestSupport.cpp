/*
 * Finds widgets by name or caption, operates them and seeds the store for the window tests. A
 * missing entry or button ends in qFatal, which aborts the whole test program.
 */
#include "WorkspaceTestSupport.h"

#include <QComboBox>
#include <QPushButton>

namespace WorkspaceTest {

void selectById(QWidget *window, const QString &selector, const QString &id)
{
    auto *combo = child<QComboBox>(window, selector);
    const int index = combo->findData(id, Qt::UserRole, Qt::MatchExactly);
    if (index < 0)
        qFatal("no entry %s in %s", qPrintable(id), qPrintable(selector));
    // Signals are not blocked, so a changed index runs the window's handlers, and any question
    // they ask, before this returns.
    combo->setCurrentIndex(index);
}

void clickButton(QWidget *window, const QString &text)
{
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        // Captions store a literal ampersand doubled.
        if (button->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == text) {
            button->click();
            return;
        }
    }
    qFatal("no button %s", qPrintable(text));
}

StoreTest::Scene addScene(KestrilonNext::Store &store, int questions)
{
    StoreTest::Scene scene = StoreTest::makeScene(store);
    for (int i = 0; i < questions; ++i)
        store.addManualQuestion(scene.examId,
                                StoreTest::manualQuestion(QStringLiteral("Did you take van %1?").arg(i + 1)));
    return scene;
}

}
