#pragma once

#include "next/workspace/GuidedRehearsalView.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// The "Guided Rehearsal" page: the frozen wording of the current question, the next expected
// operator mark and the rehearsal's actions. The page owns the rehearsal's monotonic clock;
// every rule and all progress come from the Store. The Store is borrowed.
class GuidedRehearsalWidget : public QWidget
{
    Q_OBJECT

public:
    explicit GuidedRehearsalWidget(Store *store, QWidget *parent = nullptr);

    void setExam(const QString &examId);
    void refresh();

signals:
    void runChanged();

private:
    void runAction(const std::function<void()> &action);
    void refreshGuarded();
    void showElapsed();
    void showLedgerWording();
    QJsonObject loadExam();

    Store *m_store;
    QString m_examId;
    RehearsalClock m_clock;
    QJsonObject m_state;
    QHash<QString, QPushButton *> m_marks;
    QLabel *m_status;
    QLabel *m_elapsed;
    QPlainTextEdit *m_prompt;
    QPushButton *m_start;
    QPushButton *m_pause;
    QPushButton *m_resume;
    QPushButton *m_complete;
    QPushButton *m_stop;
    QLabel *m_error;
    QTreeWidget *m_ledger;
    QLabel *m_ledgerWording;
    QTimer *m_timer;
};

}
