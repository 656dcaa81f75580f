#include "platform/StoredId.h"

namespace StoredId {

QString nextIdExpression(const QString &table, const QString &above)
{
    return QStringLiteral("SELECT max(%1, (SELECT ifnull(max(id), 0) FROM %2), "
                          "(SELECT ifnull(max(seq), 0) FROM sqlite_sequence WHERE name='%2')) + 1")
        .arg(above, table);
}

QString insertStatement(const QString &table, const QString &columns, const QString &values, const QString &above)
{
    // None at all when the id would not fit: a cut id would name another row.
    return QStringLiteral("INSERT INTO %1 (id, %2) SELECT next, %3 FROM (%4 AS next) WHERE next BETWEEN 1 AND %5")
        .arg(table, columns, values, nextIdExpression(table, above))
        .arg(highest);
}

}
