#include "FakeAskUser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

void onNextModal(const std::function<void(QWidget *)> &action)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    // A file dialog can take seconds to appear on a loaded machine: wait for it by the clock,
    // not by a count of ticks that a busy event loop stretches.
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && waited->elapsed() < 60000)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal)
            action(modal);
    });
    timer->start();
}

void clickButton(QWidget *widget, const char *name)
{
    auto *button = widget->findChild<QPushButton *>(QLatin1String(name));
    QVERIFY2(button, name);
    button->click();
}
