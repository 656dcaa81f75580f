#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

class ClassicDatabase;
class LogFile;

// The classic session export file (".bst"), little-endian, no padding:
//   i32 N, N UTF-16LE units of the customer's name, i32 session time (seconds since 1970),
//   i32 P, P pulse records of 179 bytes, then 26-byte chart rows up to the end of the file.
//
// Export refuses to replace an existing file and publishes only a complete one: it is written
// under a pending name in the destination folder and renamed without replacing. Import checks
// every count against the bytes that remain before it creates anything, and commits the
// customer, the session, its pulse rows and its new chart file together or not at all.
//
// Failures are reported by false and, where asked for, a code: "invalid_session_id",
// "session_missing", "customer_missing", "pulse_rows_unreadable", "pulse_rows_over_limit",
// "destination_unavailable", "export_exists", "export_create_failed", "export_write_failed",
// "chart_unreadable", "export_publish_failed"; "import_unreadable", "import_malformed",
// "name_too_long" (a customer's name of more than nameUnitLimit units), "database_busy" (another
// connection holds the write lock: nothing was changed), "transaction_failed", "customer_insert_failed", "session_insert_failed",
// "id_limit_reached" (the new customer's or session's id would not fit 32 bits),
// "pulse_insert_failed", "chart_exists", "chart_create_failed", "chart_write_failed",
// "commit_failed".
class SessionExportFile
{
public:
    static constexpr int chartRowSize = 26;
    static constexpr int headerFieldSize = 4;
    // Longest customer's name an import takes, in UTF-16 units: the width the customer table
    // declares for it.
    static constexpr int nameUnitLimit = 255;

    // "<name>_<time>.bst": each UTF-16 unit of the name reduced to its low 8 bits (taken as a
    // Latin-1 character); a '/', a NUL or another control character that results becomes '_',
    // so the name always stays one file name inside the chosen folder that import can read. The
    // name part is cut to ExportFileName::defaultMaxBytes UTF-8 bytes, as other exports cut theirs.
    static QString fileName(const QString &customerName, std::int32_t sessionTime);

    static bool exportSession(ClassicDatabase &database, int sessionId,
                              const QString &sessionsFolder, const QString &destinationFolder,
                              QString *error = nullptr, QString *writtenPath = nullptr);
    static bool importSession(ClassicDatabase &database, const QString &sessionsFolder,
                              const QString &filePath, QString *error = nullptr,
                              int *newSessionId = nullptr);

    // importSession, then the new chart's rows stored as the session's raw packets as Stop stores
    // them. A failed fill leaves the import in place: the next start fills it.
    static bool importSessionFile(ClassicDatabase &database, const QString &sessionsFolder,
                                  const QString &filePath, QString *error = nullptr);

    // At start-up, before any session is made: an import killed after its rows committed left its
    // synced chart under its pending name, which now takes the session's name; one killed before
    // the commit left a chart no row owns, which leaves the sessions folder. Nothing is removed
    // for what a name pointed at: the charts of the sessions the database names are held, and
    // none of them is ever removed, moved or published under another id; a second name of a file
    // goes, and a file that is nobody's chart is moved to "quarantine/" inside the sessions folder
    // for a person to inspect. Removal names (".removing-…") a kill left are settled the same way.
    // An import takes a session id past every id of the table and of the charts in the folder.
    struct InterruptedImport {
        int sessionId = 0;
        bool published = false; // false: the uncommitted chart left its pending name
    };
    static QVector<InterruptedImport> finishInterruptedImports(ClassicDatabase &database,
                                                               const QString &sessionsFolder,
                                                               LogFile *log = nullptr);
};
