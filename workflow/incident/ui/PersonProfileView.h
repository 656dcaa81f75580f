#pragma once

#include <QJsonObject>
#include <QWidget>

class QDialog;
class QLabel;
class QTableWidget;

// A read-only view of one person profile ("native-person-1"): who and which revision, where
// the revision came from when it is a pinned one, and the sourced facts in form order.
class PersonProfileView : public QWidget
{
    Q_OBJECT

public:
    explicit PersonProfileView(QWidget *parent = nullptr);
    ~PersonProfileView() override;

    // Clears the view, then fills it from the object; an empty object leaves it cleared.
    void showProfile(const QJsonObject &profile);

private:
    QLabel *identity;
    QLabel *provenance;
    QLabel *notice;
    QTableWidget *facts;
};

// A dialog made for one run that shows `profile` read-only above a Close button (placed by
// `closeAlignment`), in the interface's direction.
QDialog *makePersonProfileDialog(const QJsonObject &profile, const QString &objectName, const QString &title,
                                 Qt::Alignment closeAlignment, QWidget *parent);
