#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class NativeRecordingEvidence;

namespace KestrilonNext {

class Store;

// Device and inode: what stays the same for one file or folder while it is neither moved to
// another file system nor replaced.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// The point-in-time catalogue of the prepared-session receipts lying directly in one folder the
// examiner chose, for one examination. It reads the receipts' declared metadata only (never a
// recording, journal or finalization file), descends into no sub-folder and writes nothing. A
// row never admits a recording: admission needs the full read of the native recording read job,
// checked against the row by verifyFullReadback.
//
// Every refusal is one error whose message is errorMessage(); the scan itself never throws and
// reports its failures, bounds and cancellation in its summary.
class NativeRecordingHistory
{
public:
    struct Request
    {
        QString sourceDatabase; // canonical path of the edition database
        QString examId;
        QString personId;
        QString caseId;
        QString folder; // canonical path of the chosen folder
        FileIdentity databaseIdentity;
        FileIdentity folderIdentity;
    };
    using RequestPtr = std::shared_ptr<const Request>;

    struct Row
    {
        qint32 sessionId = 0;
        QString receiptContract;
        QString snapshotId;
        QString snapshotDigest;
        QString receiptDigest;
        QString path;
        bool declared = false;
    };

    struct Result
    {
        RequestPtr request;
        std::vector<Row> rows; // in listing order
        QJsonObject summary;   // "native-recording-history-1"

        QJsonObject rowJson(int index) const;
    };
    using ResultPtr = std::shared_ptr<const Result>;
    using CancelPredicate = std::function<bool()>;

    static constexpr int visitBound = 10000;
    static constexpr int candidateBound = 128;
    static constexpr qint64 receiptBound = 16777216;
    static constexpr qint64 byteBudget = 67108864;
    static constexpr qint64 chunkSize = 65536;

    static const char *errorMessage();

    // GUI thread: the exam's binding to the open database and the chosen folder.
    static RequestPtr makeRequest(Store &store, const QString &examId, const QString &folder);
    // Worker thread only (on the GUI thread the scan fails at once).
    static ResultPtr scan(const RequestPtr &request, const CancelPredicate &isCancelled);
    static bool isCleanScan(const QJsonObject &summary);
    // GUI thread: the database, the exam and the folder are still those of the request.
    static void verifyBinding(Store &store, const RequestPtr &request, const ResultPtr &result);
    static QString selectedReceiptPath(Store &store, const RequestPtr &request, const ResultPtr &result, int row);
    static void verifyFullReadback(Store &store, const RequestPtr &request, const ResultPtr &result, int row,
                                   const std::shared_ptr<const NativeRecordingEvidence> &evidence);

    // The path rule of the chosen folder: absolute, '/' separators, no empty, "." or ".."
    // component, no trailing '/' except "/" itself. False on any fault.
    static bool isStrictHistoryPath(const QString &path);
};

}

using KestrilonNext::NativeRecordingHistory;
