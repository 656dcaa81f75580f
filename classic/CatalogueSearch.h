#pragma once

#include "app/ClassicDatabase.h"

#include <QString>
#include <QStringList>
#include <QVector>

// The rows of a classic catalogue that a search keeps, as the classic lists show them.
struct CatalogueRows
{
    bool readOk = false;
    QVector<int> ids;
    QStringList names;
    QStringList notes; // the customers' notes; none for question sets
    // Empty when every row the search keeps is listed; else what the list says of its cut.
    QString cutNote;
};

// The customers and question sets a search keeps, found in SQL over the whole table, newest first,
// and listed up to the table's list limit: a record past the limit is still found by its search,
// and a cut list says so.
namespace CatalogueSearch {

CatalogueRows customers(ClassicDatabase &database, const ClassicDatabase::RowWanted &wanted);
CatalogueRows questionSets(ClassicDatabase &database, const ClassicDatabase::RowWanted &wanted);

// What a list cut at `limit` rows says (its newest rows are the ones listed).
QString cutNote(int limit);

}
