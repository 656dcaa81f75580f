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
// "transaction_failed", "customer_insert_failed", "session_insert_failed",
// "pulse_insert_failed", "chart_exists", "chart_create_failed", "chart_write_failed",
// "commit_failed".
class SessionExportFile
{
public:
    static constexpr int chartRowSize = 26;
    static constexpr int headerFieldSize = 4;

    // "<name>_<time>.bst": each UTF-16 unit of the name reduced to its low 8 bits (taken as a
    // Latin-1 character); a '/', a NUL or another control character that results becomes '_',
    // so the name always stays one file name inside the chosen folder that import can read.
    static QString fileName(const QString &customerName, std::int32_t sessionTime);

    static bool exportSession(ClassicDatabase &database, int sessionId,
                              const QString &sessionsFolder, const QString &destinationFolder,
                              QString *error = nullptr, QString *writtenPath = nullptr);
    static bool importSession(ClassicDatabase &database, const QString &sessionsFolder,
                              const QString &filePath, QString *error = nullptr,
                              int *newSessionId = nullptr);

    // At start-up, before any session is made: an import killed after its rows committed left its
    // synced chart under its pending name, which now takes the session's name; one killed before
    // the commit left a chart no row owns, which goes, as the next session may be given its id.
    struct InterruptedImport {
        int sessionId = 0;
        bool published = false; // false: the uncommitted chart was removed
    };
    static QVector<InterruptedImport> finishInterruptedImports(ClassicDatabase &database,
                                                               const QString &sessionsFolder,
                                                               LogFile *log = nullptr);

private:
    // Takes back what an import committed when its chart could not be published.
    static void removeImportedRows(ClassicDatabase &database, int sessionId, int customerId);
};
