/*
 * Produces synthetic audio observation journals and the matching WAV file for tests, without
 * recording anything. Each event or buffer call appends one JSON row and moves shared counters:
 * the tick clock, the buffer ordinal, the acknowledged and retained byte counts, and the problem
 * flag. Admitted blocks also grow `pcm`, from which byte ranges, totals and the WAV are derived,
 * so call order is journal order. header() has to come first and closed() last, because the
 * closing row sums up what the earlier calls left behind.
 */
#include "AudioJournalBuilder.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

// The binding is built from the parameters, not the members: `binding` is declared first in the
// class, so `channels` and `sampleRate` are not yet set when it is initialised.
AudioJournalBuilder::AudioJournalBuilder(int channels_, int sampleRate_, const QString &generation)
    : binding(makeBinding(channels_, sampleRate_, generation)), channels(channels_), sampleRate(sampleRate_)
{
    // Replaces the literal origin from makeBinding() with `originTicks`. This has to happen in the
    // body, since that member is declared after `binding` and gets its value later. Changing
    // `originTicks` after construction does not reach the binding.
    binding[QStringLiteral("source_clock")] = QJsonObject{
        {"clock", "windows_qpc_host_receipt_not_device_time"},
        {"clock_id", "3f2a9c4e-8b1d-4e7a-9c2f-0a1b2c3d4e5f"},
        {"contract", "native-source-clock-1"},
        {"frequency", "1000000000"},
        {"origin_ticks", QString::number(originTicks)}};
}

// Static, so the constructor can call it before the members exist and a test can build a binding
// without a builder. `block_align` is two bytes per 16-bit sample times the channels: stereo gives
// 4.
QJsonObject AudioJournalBuilder::makeBinding(int channels, int sampleRate, const QString &generation)
{
    return QJsonObject{
        {"contract", "native-audio-observation-binding-1"},
        {"controller_generation", generation},
        {"intent_digest", QString(64, QLatin1Char('b'))},
        {"pcm_format", QJsonObject{{"bits_per_sample", 16}, {"block_align", channels * 2}, {"channels", channels},
                                   {"sample_rate", sampleRate}}},
        {"session_digest", QString(64, QLatin1Char('a'))},
        {"session_id", 42},
        {"source_clock", QJsonObject{{"clock", "windows_qpc_host_receipt_not_device_time"},
                                     {"clock_id", "3f2a9c4e-8b1d-4e7a-9c2f-0a1b2c3d4e5f"},
                                     {"contract", "native-source-clock-1"},
                                     {"frequency", "1000000000"},
                                     {"origin_ticks", "5000"}}}};
}

// Advances before returning, so with the default start of 6000 the first row carries 6333 and the
// second 6666. Timestamps strictly increase and stay above the default origin of 5000. They are
// returned as strings, the form the journal uses for ticks.
QString AudioJournalBuilder::nextTicks()
{
    ticks += 333;
    return QString::number(ticks);
}

// Has the fixed `row_index` 0, so it must be the first row appended. It takes no tick and raises
// neither row counter. The binding is copied in as it stands now; later edits to `binding` do not
// change this row.
void AudioJournalBuilder::header()
{
    rows.append(QJsonObject{{"authenticated", false},
                            {"binding", binding},
                            {"contract", "native-audio-observation-journal-1"},
                            {"device_time_verified", false},
                            {"kind", "header"},
                            {"physical_microphone_state_verified", false},
                            {"professional_ready", false},
                            {"row_index", 0},
                            {"sample_time_verified", false},
                            {"shared_clock_verified", false},
                            {"source_write_performed", false},
                            {"speech_timing_verified", false},
                            {"timing", "host_buffer_observations_not_sample_time"}});
}

// An omitted `success` is filled in from the event name: "input_open_request" gets null, as a
// request has no outcome yet, while "input_open_return" gets true. A null passed explicitly is
// kept as null.
void AudioJournalBuilder::lifecycle(const QString &event, const QJsonValue &success)
{
    QJsonValue s = success;
    if (s.isUndefined())
        s = event.endsWith(QLatin1String("request")) ? QJsonValue(QJsonValue::Null) : QJsonValue(true);
    // Only an explicit false marks the journal as having a problem; null does not. The flag is
    // never cleared, so one failed event makes totals() report `observations_ok` false from then
    // on.
    if (s.isBool() && !s.toBool())
        m_problem = true;
    ++m_lifecycleRows;
    // `rows.size()` is read before the append takes place, so it equals the zero-based position of
    // the new row.
    rows.append(QJsonObject{{"clock_status", "observed"},
                            {"event", event},
                            {"kind", "lifecycle"},
                            {"qpc_ticks", nextTicks()},
                            {"row_index", rows.size()},
                            {"success", s}});
}

// The cache starts with empty bytes and an empty digest, so empty input on a fresh builder would
// return an empty string and not a SHA-256. admission() avoids this by writing null for an empty
// block.
QString AudioJournalBuilder::digestOf(const QByteArray &bytes)
{
    // Long journals repeat one block: hash it once.
    if (bytes != m_lastHashed) {
        m_lastHashed = bytes;
        m_lastDigest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }
    return m_lastDigest;
}

// Describes the byte counts around one buffer but changes none of them. Callers must run it before
// they grow `pcm` or `m_ack`, or the "before" values would already include the block. With 64000
// bytes stored and a growth of 64000, the row says 64000 before and 128000 after.
QJsonObject AudioJournalBuilder::admission(const QString &status, qint64 dataGrowth, qint64 ackGrowth, const QByteArray &copied)
{
    const qint64 before = pcm.size();
    return QJsonObject{{"acknowledged_bytes_after", m_ack + ackGrowth},
                       {"acknowledged_bytes_before", m_ack},
                       {"copied_block_sha256", copied.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(digestOf(copied))},
                       {"data_bytes_after", before + dataGrowth},
                       {"data_bytes_before", before},
                       {"status", status}};
}

// Uses up one ordinal and one tick and counts a buffer row, yet leaves the append to the caller. A
// row that is built and then dropped would leave a gap in the ordinals and make `buffer_rows` too
// high.
QJsonObject AudioJournalBuilder::bufferRow(const QString &phase, const QString &disposition, const QString &requeue,
                                           qint64 actual, const QJsonObject &adm)
{
    ++m_ordinal;
    ++m_bufferRows;
    // Ordinals start at 1 and ring slots at 0, over ten slots: ordinal 1 gives slot 0, ordinal 10
    // gives slot 9, and ordinal 11 is back at slot 0.
    QJsonObject row{{"actual_bytes", actual},
                    {"admission", adm},
                    {"capacity_bytes", capacity()},
                    {"clock_status", "observed"},
                    {"complete_byte_range", QJsonValue(QJsonValue::Null)},
                    {"complete_frame_range", QJsonValue(QJsonValue::Null)},
                    {"copy_disposition", disposition},
                    {"count_valid", true},
                    {"kind", "buffer"},
                    {"ordinal", QString::number(m_ordinal)},
                    {"ordinal_valid", true},
                    {"phase", phase},
                    {"qpc_ticks", nextTicks()},
                    {"requeue", requeue},
                    {"ring_slot", int((m_ordinal - 1) % 10)},
                    {"row_index", rows.size()}};
    // Only admitted blocks get ranges; the others keep null. The end is exclusive: the second full
    // stereo block at 48000 Hz covers bytes 64000 to 128000, which is frames 16000 to 32000 at 4
    // bytes a frame.
    if (adm.value("status").toString() == QLatin1String("admitted")) {
        const qint64 b = adm.value("data_bytes_before").toVariant().toLongLong();
        const qint64 a = adm.value("data_bytes_after").toVariant().toLongLong();
        row["complete_byte_range"] = QJsonArray{b, a};
        row["complete_frame_range"] = QJsonArray{b / blockAlign(), a / blockAlign()};
    }
    return row;
}

void AudioJournalBuilder::admitted(const QByteArray &b, bool drain)
{
    const QJsonObject adm = admission(QStringLiteral("admitted"), b.size(), b.size(), b);
    rows.append(bufferRow(drain ? "post_reset_drain" : "normal_poll", "copied",
                          drain ? "not_required_post_reset" : "requeued", b.size(), adm));
    // Grown only after the row is built, because admission() reads both sizes as the state before
    // this block.
    pcm += b;
    m_ack += b.size();
}

// Stores no bytes and has no digest, but still takes an ordinal, a ring slot and a tick like any
// other finished buffer.
void AudioJournalBuilder::emptyBuffer(bool drain)
{
    const QJsonObject adm = admission(QStringLiteral("empty"), 0, 0, QByteArray());
    rows.append(bufferRow(drain ? "post_reset_drain" : "normal_poll", "empty",
                          drain ? "not_required_post_reset" : "requeued", 0, adm));
}

// `pcm` does not grow, while the whole block counts as retained even if part of it was
// acknowledged. A 64000-byte block with `acknowledgedGrowth` 1000 adds 1000 to acknowledged, 64000
// to retained and nothing to the data. The problem flag then stays set.
void AudioJournalBuilder::failedAdmission(const QString &status, const QByteArray &b, qint64 acknowledgedGrowth)
{
    const QJsonObject adm = admission(status, 0, acknowledgedGrowth, b);
    rows.append(bufferRow("normal_poll", "copied", "requeued", b.size(), adm));
    m_ack += acknowledgedGrowth;
    m_retained += b.size();
    m_problem = true;
}

// A snapshot of the running counters. The header and closed rows are in neither row count, so the
// two counts add up to less than the number of rows.
QJsonObject AudioJournalBuilder::totals() const
{
    return QJsonObject{{"acknowledged_data_bytes", m_ack},
                       {"buffer_rows", m_bufferRows},
                       {"data_bytes", pcm.size()},
                       {"lifecycle_rows", m_lifecycleRows},
                       {"observations_ok", !m_problem},
                       {"retained_bytes", m_retained}};
}

QJsonObject AudioJournalBuilder::finalState(bool success) const
{
    return QJsonObject{{"acknowledged_data_bytes", m_ack},
                       {"data_bytes", pcm.size()},
                       {"file_bytes", success ? pcm.size() + 44 : pcm.size() + 44},
                       {"finalized", true},
                       {"flushed", success},
                       {"frames", pcm.size() / blockAlign()},
                       {"input_released", true},
                       {"opened", true},
                       {"retained_bytes", m_retained},
                       {"success", success}};
}

void AudioJournalBuilder::closed(bool success)
{
    rows.append(QJsonObject{{"kind", "closed"},
                            {"pcm_final_state", finalState(success)},
                            {"row_index", rows.size()},
                            {"totals", totals()}});
}

// Gives repeatable content that differs between buffers. Ordinal 1 starts 7, 38, 69, and at index
// 9 the sum 286 wraps to 30. The pattern repeats every 256 bytes, and neighbouring ordinals differ
// at every position.
QByteArray AudioJournalBuilder::block(int ordinal, int bytes) const
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[i] = static_cast<char>((i * 31 + ordinal * 7) & 0xff);
    return b;
}

// Meant for a fresh builder, since the header claims row 0. With 2 buffers and 1000 drain bytes at
// the default format it yields 12 rows, 7 of them lifecycle, and 129000 bytes of `pcm`.
void AudioJournalBuilder::standardRecording(int buffers, int drainBytes)
{
    header();
    lifecycle("input_open_request");
    lifecycle("input_open_return");
    lifecycle("input_start_request");
    lifecycle("input_start_return");
    for (int i = 1; i <= buffers; ++i)
        admitted(block(i, capacity()));
    lifecycle("stop_request");
    lifecycle("reset_return");
    if (drainBytes > 0)
        admitted(block(buffers + 1, drainBytes), true);
    lifecycle("input_release_return");
    closed(true);
}

// One compact JSON object per line, with a newline after the last one too. QJsonObject keeps its
// keys sorted, so the same rows give the same bytes whatever order the members were inserted in.
QByteArray AudioJournalBuilder::journalBytes() const
{
    QByteArray out;
    for (const QJsonObject &r : rows)
        out += QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
    return out;
}

// Writes the plain 44-byte PCM header by hand, in little-endian order on any host, followed by the
// admitted bytes. Every header byte is assigned, which matters because the array starts
// uninitialised.
QByteArray AudioJournalBuilder::wavBytes() const
{
    char h[44];
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 plus the data: 129000
    // data bytes give 129036.
    qToLittleEndian<quint32>(quint32(pcm.size() + 36), h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(quint16(channels), h + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), h + 24);
    qToLittleEndian<quint32>(quint32(sampleRate * blockAlign()), h + 28);
    qToLittleEndian<quint16>(quint16(blockAlign()), h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h + 40);
    // The explicit length is needed because the header contains zero bytes, at which a plain C
    // string would end.
    return QByteArray(h, 44) + pcm;
}
