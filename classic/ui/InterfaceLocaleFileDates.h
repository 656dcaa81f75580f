#pragma once

#include <QIdentityProxyModel>

class QFileDialog;

// The file chooser's list as Qt's file model gives it, with the modification dates written in the
// default locale (the interface language's) instead of the system locale the model uses: under
// Hebrew a date reads as Hebrew dates do, not "16 Dec 2026".
class InterfaceLocaleFileDates : public QIdentityProxyModel
{
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Puts a new one between `dialog` and its file model; owned by the dialog.
    static void install(QFileDialog &dialog);
};
