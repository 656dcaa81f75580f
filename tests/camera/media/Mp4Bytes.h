/*
 * Builds MP4 files in memory, so that a test can make one field or table unusual and leave the
 * rest in order. The integer helpers write big-endian, box() and its relatives wrap payloads with
 * their sizes, and build() nests the results as the fields of a Movie direct. samplesOf() and
 * copyReport() give the matching expectations: the stored samples and the decoder's text about
 * them.
 */
#pragma once

// Hand-built ISO base media files for the box and sample-table cases that an encoder never writes.
// build() lays out ftyp, mdat, moov, so that chunk offsets do not depend on the movie box.

#include <QByteArray>
#include <QCryptographicHash>
#include <QtEndian>

#include <vector>

namespace Mp4Bytes {

inline QByteArray u8(quint8 v) { return QByteArray(1, char(v)); }
inline QByteArray u16(quint16 v) { QByteArray b(2, 0); qToBigEndian(v, b.data()); return b; }
inline QByteArray u32(quint32 v) { QByteArray b(4, 0); qToBigEndian(v, b.data()); return b; }
inline QByteArray u64(quint64 v) { QByteArray b(8, 0); qToBigEndian(v, b.data()); return b; }

inline QByteArray box(const QByteArray &type, const QByteArray &payload)
{
    return u32(quint32(8 + payload.size())) + type + payload;
}
// A 1 in the 32-bit size field says that a 64-bit size follows the type, so the header takes 16
// bytes instead of 8, and the size counts them.
inline QByteArray box64(const QByteArray &type, const QByteArray &payload)
{
    return u32(1) + type + u64(quint64(16 + payload.size())) + payload;
}
inline QByteArray fullBox(const QByteArray &type, quint8 version, quint32 flags, const QByteArray &payload)
{
    return box(type, u32((quint32(version) << 24) | (flags & 0xFFFFFF)) + payload);
}

// A table box: version 0, flags 0, entry count, entries.
inline QByteArray table(const QByteArray &type, const std::vector<std::vector<quint32>> &entries, quint8 version = 0)
{
    // Counts rows, not values: {{1, 3, 1}} writes the count 1 and then three numbers, 16 bytes
    // together.
    QByteArray body = u32(quint32(entries.size()));
    for (const auto &entry : entries)
        for (quint32 v : entry)
            body += u32(v);
    return fullBox(type, version, 0, body);
}

inline QByteArray parameterSet(quint8 header, const QByteArray &rest)
{
    const QByteArray set = u8(header) + rest;
    return u16(quint16(set.size())) + set;
}

// An AVCDecoderConfigurationRecord: one SPS (its prefix matching the record) and one PPS.
inline QByteArray avcRecord(quint8 profile = 66, quint8 nalLengthMinusOne = 3, const QByteArray &trailing = {},
                            quint8 spsLevel = 30)
{
    // The high bits of 0xFC and 0xE1 are reserved ones: nalLengthMinusOne 3 gives 0xFF, NAL
    // lengths of 4 bytes, and 0xE1 announces one SPS. The record's own level stays 30, so another
    // spsLevel makes the SPS disagree with it. The defaults give 21 bytes.
    return u8(1) + u8(profile) + u8(0xC0) + u8(30) + u8(0xFC | nalLengthMinusOne) + u8(0xE1)
           + parameterSet(0x67, u8(profile) + u8(0xC0) + u8(spsLevel) + QByteArray("\x8d\x68", 2)) + u8(1)
           + parameterSet(0x68, QByteArray("\xce\x3c\x80", 3)) + trailing;
}

inline QByteArray visualEntry(const QByteArray &type, const QByteArray &children)
{
    // The data reference index is a 16-bit field in bytes 6 and 7, so its 1 goes into the low
    // byte. The other fixed fields, width and height among them, stay 0.
    QByteArray fixed(78, '\0');
    fixed[7] = 1; // data reference index
    return box(type, fixed + children);
}

// build() works out an empty table so that it agrees with sizes and delta. A table or entry set by
// the caller must be a complete box, header included, and is written unchanged even where it
// contradicts the rest.
struct Movie
{
    QByteArray brand = "isom";
    std::vector<quint32> sizes{5, 6, 7};
    quint32 delta = 10;
    quint32 mediaTimescale = 90;
    // Changes only the duration in mdhd, so that it can differ from the sum of stts: with three
    // samples of 10 units, -5 writes 25 instead of 30.
    qint64 mediaDurationAdjust = 0;
    QByteArray entry;            // empty: avc1 with avcC(avcRecord())
    QByteArray stts, ctts, stsc, stsz, stco, stss; // empty: the default (ctts, stss: none)
    // Complete boxes, placed in this order of fields: after tkhd in the track, at the end of stbl,
    // before the track in moov, after it, and at file level.
    QByteArray trackChildrenExtra, stblExtra, tracksBefore, movieExtra, topExtra;
    bool moovFirst = false;
    bool mdatSizeZero = false;   // mdat last, size field 0
};

// Each sample repeats one letter, so that a cut in the wrong place shows: sizes 5, 6 and 7 give
// aaaaabbbbbbccccccc. The letters start again after 26 samples.
inline QByteArray sampleBytes(const std::vector<quint32> &sizes)
{
    QByteArray data;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        data += QByteArray(int(sizes[i]), char('a' + i % 26));
    return data;
}

// handler must be exactly four bytes and minf a complete box. build() gives its own track the id
// 1, so another id keeps the two apart.
inline QByteArray trackBox(quint32 id, const QByteArray &handler, const QByteArray &minf, const QByteArray &extra = {})
{
    const QByteArray tkhd = fullBox("tkhd", 0, 3, QByteArray(8, '\0') + u32(id) + QByteArray(80 - 12 - 4 + 4, '\0'));
    const QByteArray mdhd = fullBox("mdhd", 0, 0, QByteArray(8, '\0') + u32(1000) + u32(0) + QByteArray(4, '\0'));
    const QByteArray hdlr = fullBox("hdlr", 0, 0, u32(0) + handler + QByteArray(12, '\0') + QByteArray("x\0", 2));
    return box("trak", tkhd + extra + box("mdia", mdhd + hdlr + minf));
}

inline QByteArray build(const Movie &m)
{
    const quint32 n = quint32(m.sizes.size());
    const QByteArray ftyp = box("ftyp", m.brand + u32(512) + QByteArray("isomiso2"));
    const QByteArray data = sampleBytes(m.sizes);
    const QByteArray mdat = m.mdatSizeZero ? u32(0) + QByteArray("mdat") + data : box("mdat", data);

    const auto movie = [&](quint32 firstSample) {
        const QByteArray entry = m.entry.isEmpty() ? visualEntry("avc1", box("avcC", avcRecord())) : m.entry;
        const QByteArray stsd = fullBox("stsd", 0, 0, u32(1) + entry);
        const QByteArray stts = m.stts.isEmpty() ? table("stts", {{n, m.delta}}) : m.stts;
        // One chunk holds the n samples, so stco needs a single offset, that of the first sample.
        const QByteArray stsc = m.stsc.isEmpty() ? table("stsc", {{1, n, 1}}) : m.stsc;
        QByteArray sizeBody = u32(0) + u32(n);
        for (quint32 s : m.sizes)
            sizeBody += u32(s);
        const QByteArray stsz = m.stsz.isEmpty() ? fullBox("stsz", 0, 0, sizeBody) : m.stsz;
        const QByteArray stco = m.stco.isEmpty() ? table("stco", {{firstSample}}) : m.stco;
        const QByteArray stbl = box("stbl", stsd + stts + m.ctts + stsc + stsz + stco + m.stss + m.stblExtra);
        const QByteArray dinf = box("dinf", fullBox("dref", 0, 0, u32(1) + fullBox("url ", 0, 1, {})));
        const QByteArray minf = box("minf", fullBox("vmhd", 0, 1, QByteArray(8, '\0')) + dinf + stbl);
        const quint64 duration = quint64(qint64(n) * m.delta + m.mediaDurationAdjust);
        const QByteArray mdhd = fullBox("mdhd", 0, 0, QByteArray(8, '\0') + u32(m.mediaTimescale)
                                                          + u32(quint32(duration)) + QByteArray(4, '\0'));
        const QByteArray hdlr =
            fullBox("hdlr", 0, 0, u32(0) + QByteArray("vide") + QByteArray(12, '\0') + QByteArray("v\0", 2));
        const QByteArray tkhd = fullBox("tkhd", 0, 3, QByteArray(8, '\0') + u32(1) + QByteArray(68, '\0'));
        const QByteArray trak = box("trak", tkhd + m.trackChildrenExtra + box("mdia", mdhd + hdlr + minf));
        const QByteArray mvhd = fullBox("mvhd", 0, 0, QByteArray(8, '\0') + u32(1000) + QByteArray(84, '\0'));
        return box("moov", mvhd + m.tracksBefore + trak + m.movieExtra);
    };
    // The offset is a fixed 32-bit field, so moov built with offset 0 is as long as the final one.
    // The layouts with moov before mdat need that length to find the first sample.
    const int moovSize = movie(0).size();
    if (m.moovFirst)
        return movie(quint32(moovSize + ftyp.size() + m.topExtra.size() + 8)) + ftyp + m.topExtra + mdat;
    // Size 0 means that a box runs to the end of the file, so mdat must be last; topExtra moves
    // ahead of it and counts in the offset.
    if (m.mdatSizeZero)
        return ftyp + movie(quint32(ftyp.size() + moovSize + m.topExtra.size() + 8)) + m.topExtra + mdat;
    // With the default brand ftyp takes 24 bytes and the mdat header 8, so the first sample lies
    // at 32.
    return ftyp + mdat + movie(quint32(ftyp.size() + 8)) + m.topExtra;
}

// A stream-copy frame-checksum report for the given samples, as the pinned decoder writes it.
inline QByteArray copyReport(const std::vector<QByteArray> &samples, const QByteArray &softwareLine,
                             const QByteArray &codec = "h264", const QByteArray &extradata = avcRecord())
{
    const auto hex = [](const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); };
    QByteArray text = "#format: frame checksums\n#version: 2\n#hash: SHA256\n#extradata 0, "
                      + QByteArray::number(extradata.size()).rightJustified(31, ' ') + ", " + hex(extradata) + "\n"
                      + softwareLine + "\n#tb 0: 1/90\n#media_type 0: video\n#codec_id 0: " + codec
                      + "\n#dimensions 0: 160x120\n#sar 0: 1/1\n#stream#, dts,        pts, duration,     size, hash\n";
    // Times are fixed at 10 units per sample in a 1/90 time base, the defaults of Movie; another
    // delta or mediaTimescale is not followed. The third sample gets 20 for both dts and pts.
    for (std::size_t i = 0; i < samples.size(); ++i)
        text += "0, " + QByteArray::number(qint64(i) * 10).rightJustified(10, ' ') + ", "
                + QByteArray::number(qint64(i) * 10).rightJustified(10, ' ') + ",       10, "
                + QByteArray::number(samples[i].size()).rightJustified(8, ' ') + ", " + hex(samples[i]) + "\n";
    return text;
}

// The stored bytes of each sample of a Movie laid out by build().
inline std::vector<QByteArray> samplesOf(const Movie &m)
{
    // Cuts by sizes alone, whatever the tables say: 5, 6 and 7 start at 0, 5 and 11.
    std::vector<QByteArray> out;
    const QByteArray data = sampleBytes(m.sizes);
    int at = 0;
    for (quint32 size : m.sizes) {
        out.push_back(data.mid(at, int(size)));
        at += int(size);
    }
    return out;
}

}

