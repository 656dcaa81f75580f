#include "workflow/repositories/RowState.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {
thread_local bool rowStatesLeftOut = false;
}

RowStatesLeftOut::RowStatesLeftOut() : m_before(rowStatesLeftOut)
{
    rowStatesLeftOut = true;
}

RowStatesLeftOut::~RowStatesLeftOut()
{
    rowStatesLeftOut = m_before;
}

QString rowStateOf(const SqliteRow &row)
{
    if (rowStatesLeftOut)
        return QString();
    // The values themselves, not a digest of them: equal exactly when the rows are, and a list
    // read of thousands of rows pays a copy instead of a hash for a state only an edit compares.
    int length = 0;
    for (const QString &value : row)
        length += value.size() + 12;
    QString state;
    state.reserve(length);
    for (const QString &value : row) {
        // Length-prefixed, so no value can borrow characters from its neighbour.
        if (value.isNull())
            state += QLatin1String("N;");
        else
            state += QString::number(value.size()) + QLatin1Char(':') + value;
    }
    return state;
}

bool appendChildRowsState(SqliteConnection &connection, const QString &sql, int parentId,
                          const QString &readFailed, QString &state, QString &error)
{
    if (state.isEmpty())
        return true;
    // Far above any record's children; a cut read would leave rows out of the state.
    constexpr int childRowLimit = 1000000;
    RepositoryStatement s(connection, sql);
    s.integer(parentId);
    SqliteRowSet rows;
    if (!s.fetch(readFailed, readFailed, childRowLimit, rows, error))
        return false;
    if (s.wasCut()) {
        error = readFailed;
        return false;
    }
    state += QLatin1Char('#') + QString::number(rows.size()) + QLatin1Char(';');
    for (const SqliteRow &row : qAsConst(rows))
        state += rowStateOf(row);
    return true;
}
