#pragma once

#include "classic/ExportChannels.h"

#include <QDialog>
#include <QVector>

#include <map>
#include <string>

class AskUser;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// Chooses the channels and the folder of the classic session data export. Export fills the
// caller's selection with one entry per row; Exit, Escape and the close box empty the
// selection and the folder, which tells the caller to abandon the export.
class Export : public QDialog
{
    Q_OBJECT
public:
    Export(QString *folder, std::map<std::string, bool> *selection, bool extended,
           QWidget *parent = nullptr, AskUser *ask = nullptr);

public slots:
    void reject() override;

private slots:
    void on_exploreButton_clicked();
    void on_exportButton_clicked();
    void on_cancelButton_clicked();
    void on_markAllBtn_clicked();
    void on_markRawBtn_clicked();
    void on_markIbiBtn_clicked();
    void on_markHrvBtn_clicked();
    void on_unmarkAllBtn_clicked();
    void on_unmarkRawBtn_clicked();
    void on_unmarkIbiBtn_clicked();
    void on_unmarkHrvBtn_clicked();
    void on_markEventsBtn_clicked();
    void on_unmarkEventsBtn_clicked();
    void on_markCameraBtn_clicked();
    void on_unmarkameraBtn_clicked();

private:
    struct Entry
    {
        ExportChannels::Row channel;
        QListWidgetItem *item;
    };
    void mark(ExportChannels::Group group, bool checked);
    void emptyResult();

    QString *m_folder;
    std::map<std::string, bool> *m_selection;
    bool m_extended;
    AskUser &m_ask;
    bool m_finished = false;
    QVector<Entry> m_rows;
    QLineEdit *m_folderEdit;
    QListWidget *m_list;
};
