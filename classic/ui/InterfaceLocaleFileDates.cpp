/*
 * Rewrites the display text of a file dialog's date column and hands the remaining requests to the
 * model beneath.
 */
#include "classic/ui/InterfaceLocaleFileDates.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>

namespace {

// The file model's column of modification dates.
constexpr int kFileDatesColumn = 3;

}

QVariant InterfaceLocaleFileDates::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole && index.column() == kFileDatesColumn) {
        if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
            // The file model knows only its own indexes, so the proxy's index is mapped first. An
            // invalid date falls through to the model's own text.
            const QDateTime modified = files->lastModified(mapToSource(index));
            if (modified.isValid())
                return QLocale().toString(modified, QLocale::ShortFormat);
        }
    }
    return QIdentityProxyModel::data(index, role);
}

void InterfaceLocaleFileDates::install(QFileDialog &dialog)
{
    dialog.setProxyModel(new InterfaceLocaleFileDates(&dialog));
}
