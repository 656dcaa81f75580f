/*
 * Runs a catalogue search through the database, checks that the columns came back equally long and
 * cuts them to the list limit. Both searches share keepListed; a failed read or uneven columns
 * give empty rows with readOk false.
 */
#include "classic/CatalogueSearch.h"

#include "evidence/InterfaceText.h"

namespace {

// The database delivers one row past the limit, so that a cut list can tell.
void keepListed(CatalogueRows &rows, int limit)
{
    // With a limit of 3, four delivered rows become three and the note is set; exactly three pass
    // untouched, since nothing was left out.
    if (rows.ids.size() <= limit)
        return;
    rows.ids.resize(limit);
    rows.names = rows.names.mid(0, limit);
    rows.notes = rows.notes.mid(0, limit);
    rows.cutNote = CatalogueSearch::cutNote(limit);
}

}

namespace CatalogueSearch {

CatalogueRows customers(ClassicDatabase &database, const ClassicDatabase::RowWanted &wanted)
{
    CatalogueRows rows;
    rows.readOk = database.customersMatching(wanted, rows.ids, rows.names, rows.notes)
                  && rows.ids.size() == rows.names.size() && rows.ids.size() == rows.notes.size();
    if (!rows.readOk)
        return CatalogueRows();
    keepListed(rows, ClassicDatabase::customerListLimit);
    return rows;
}

CatalogueRows questionSets(ClassicDatabase &database, const ClassicDatabase::RowWanted &wanted)
{
    CatalogueRows rows;
    rows.readOk = database.questionSetsMatching(wanted, rows.ids, rows.names) && rows.ids.size() == rows.names.size();
    if (!rows.readOk)
        return CatalogueRows();
    keepListed(rows, ClassicDatabase::questionListLimit);
    return rows;
}

QString cutNote(int limit)
{
    return interfaceTextArgs("Only the newest %1 entries are listed.", {QString::number(limit)});
}

}
