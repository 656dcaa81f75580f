#include "FakeAskUser.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

void onNextModal(const std::function<void(QWidget *)> &action)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action]() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 500)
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
