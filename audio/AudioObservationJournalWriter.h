#pragma once

#include "audio/WaveInputRing.h"
#include "evidence/AudioObservationJournal.h"
#include "evidence/PcmFinalState.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace AudioObservationJournal {

// Creates one recording's journal on a checked new path and appends rows only after each has
// passed the journal rules. Never reopens, truncates or rewrites the file; bytes written before
// a failure stay in the file and in the byte count and digest. Failures throw Error.
class Writer
{
public:
    // Replaceable file operations for fault tests; empty means the real system calls.
    using WriteOperation = std::function<bool(int fd, const char *data, std::uint32_t length, std::uint32_t *written)>;
    using FlushOperation = std::function<bool(int fd)>;

    Writer(const QString &path, const QJsonObject &binding,
           WriteOperation writeOperation = {}, FlushOperation flushOperation = {});
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // counterReading is written for "observed", "regressed" and "nonpositive" only.
    void appendLifecycle(const QString &event, const QString &clockStatus, qint64 counterReading, const QJsonValue &success);
    void appendBuffer(const QJsonObject &observation, const QJsonObject &admission);
    // Writes the closed row with the current totals, flushes and closes the file.
    QJsonObject close(const QJsonObject &finalState);
    QJsonObject status() const;

private:
    void appendRow(QJsonObject row);

    Validator m_validator;
    NewFile m_file;
    Sha256Digest m_hash;
    qint64 m_bytes = 0;
    std::uint64_t m_rows = 0;
    bool m_terminal = false;
    bool m_fileClosed = false;
    WriteOperation m_write;
    FlushOperation m_flush;
};

}

// The observation keys of a buffer row.
QJsonObject bufferObservationJson(const BufferObservation &observation);
// The admission object of a buffer row; "copied_block_sha256" is null without bytes.
QJsonObject admissionJson(const QString &status, const PcmFinalState &before, const PcmFinalState &after,
                          const QByteArray &copied);
