#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

// Reads a closed camera MP4 as ISO base media: accepts only a small non-fragmented shape, selects
// the first video track in `trak` order and expands its sample tables into one record per sample
// ("mp4-sample-table-audit-1"). Every byte the tables came from is proven unchanged by a second
// hash pass. Failures are Mp4SampleTableAudit::Error with a "mp4_table_" code; nothing is written.
namespace Mp4SampleTableAudit {

using Cancel = std::function<bool()>;

class Error : public std::exception
{
public:
    explicit Error(const char *code) : m_code(code) {}
    const char *what() const noexcept override { return m_code; }

private:
    const char *m_code;
};

struct Box
{
    QByteArray type;
    qint64 start = 0;
    qint64 payloadStart = 0;
    qint64 end = 0;
    bool isEmpty() const { return type.isEmpty(); }
};

struct BoxReader
{
    QByteArray buffer;
    qint64 boxCount = 0;
    Cancel cancel;
};

struct CapturedRange
{
    qint64 offset = 0;
    QByteArray bytes;
};

struct Sample
{
    qint64 offset = 0;
    qint64 decodeTime = 0;
    qint64 compositionTime = 0;
    quint64 duration = 0;
    quint32 index = 0;
    quint32 size = 0;
    bool sync = false;
};

struct Result
{
    QJsonObject report;
    std::vector<Sample> samples;
    quint32 mediaTimescale = 0;
    QString sourceSha256;
};

// The byte-level primitives the audit is built from.
void checkCancelled(const Cancel &cancel);
QByteArray readRange(QIODevice &device, qint64 offset, quint64 length, const Cancel &cancel);
quint32 readU32(const QByteArray &bytes, qint64 offset);
quint64 readU64(const QByteArray &bytes, qint64 offset);
std::vector<Box> readBoxes(BoxReader &reader, qint64 start, qint64 end, int depth);
Box findChild(const std::vector<Box> &boxes, const QByteArray &type, bool required);
void requireAllowedChildren(const std::vector<Box> &boxes, const std::vector<QByteArray> &allowed);
int readFullBoxHeader(const QByteArray &bytes, const Box &box, bool versionOneAllowed, quint32 expectedFlags);
quint32 readEntryCount(const QByteArray &bytes, const Box &box, qint64 entrySize, qint64 prefixLength = 8);
QString hashSource(QIODevice &device, quint64 expectedSize, const Cancel &cancel,
                   const std::vector<CapturedRange> &captures);

// The device is open, readable, random access and at 0; on return it is at its end.
Result audit(QIODevice &device, const Cancel &cancel);

}
