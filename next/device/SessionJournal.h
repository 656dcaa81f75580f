#pragma once

#include "evidence/SealedJsonEnvelope.h"
#include "platform/NewFile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// The encrypted, append-only, hash-chained journal of one recorded bench session
// ("KSNEXT-SESSION-1\n", then 4-byte big-endian lengths each followed by one sealed envelope).
// One object is both the writer and the replay state: applyRecord() validates a record before it
// is written and again when it is read back, so the reader accepts exactly what a writer can make.
// Every append reaches the disk (fdatasync) before it returns. Failures throw KestrilonNext::Error.
class SessionJournal
{
public:
    static const QByteArray magic;
    static constexpr int maximumRecordBytes = 8388608;
    static constexpr int maximumRecords = 20000;
    static constexpr qint64 maximumFileBytes = 134217728;
    static constexpr int maximumFrames = 18000;
    static constexpr qint64 maximumHostUs = 180000000;
    static constexpr int maximumQuestions = 1000;

    SessionJournal() = default;
    SessionJournal(const SessionJournal &) = delete;
    SessionJournal &operator=(const SessionJournal &) = delete;

    void create(const QString &path, const QJsonObject &binding);
    void appendRecord(const QJsonObject &record);
    void appendFrames(const QJsonArray &frames);
    void appendMarker(const QJsonValue &questionId, const QString &kind, qint64 us);
    void finish(const QJsonObject &diagnostic);
    void applyRecord(const QJsonObject &record, bool commit);
    QJsonObject summary() const;

    static QJsonObject openAndVerify(const QString &path, const QString &examId, const QString &snapshotDigest);

    // The kind of marker number m (m mod 5).
    static QString markerKind(int m);

    bool isWritable() const { return m_file.isOpen() && !m_finished; }
    bool isFinished() const { return m_finished; }
    int recordCount() const { return m_recordCount; }
    int frameCount() const { return m_frames.size(); }
    int markerCount() const { return m_markers.size(); }

private:
    // What checkRecord() found valid, for commitRecord() to apply without checking again.
    struct Checked
    {
        enum class Type { Header, Frames, Marker, Finish } type = Type::Header;
        qint64 lastHostUs = -1;
    };
    Checked checkRecord(const QJsonObject &record) const;
    void commitRecord(const QJsonObject &record, const Checked &checked);

    NewFile m_file;
    SealedJsonEnvelope::Sealer m_sealer;
    QJsonObject m_header;
    QJsonObject m_ending;
    QJsonArray m_frames;
    QJsonArray m_markers;
    QString m_previousDigest;
    qint32 m_recordCount = 0;
    qint64 m_lastHostUs = -1;
    bool m_finished = false;
};

}
