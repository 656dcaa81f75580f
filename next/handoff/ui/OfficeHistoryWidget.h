#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace KestrilonNext {

class Store;

// The read-only text of one opinion draft; an empty object reads as "no previous opinion".
QString renderOpinionDraftText(const QJsonObject &draft);

// Every Office record of one exam, each inspected read-only with its lineage checked again.
// Writes nothing.
class OfficeHistoryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OfficeHistoryWidget(Store *store, QWidget *parent = nullptr);
    void setExam(const QString &examId);

private:
    void inspectCurrent();
    void clearPanes();

    Store *m_store;
    QString m_examId;
    QTreeWidget *m_records;
    QPlainTextEdit *m_detail;
    QPlainTextEdit *m_previous;
    QLabel *m_status;
};

}
