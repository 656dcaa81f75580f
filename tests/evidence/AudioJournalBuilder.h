#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>

// Builds observation journals row by row, independently of the code under test, together with
// the WAV file whose data chunk the admitted rows describe.
class AudioJournalBuilder
{
public:
    explicit AudioJournalBuilder(int channels = 2, int sampleRate = 48000, const QString &generation = QStringLiteral("7"));

    static QJsonObject makeBinding(int channels, int sampleRate, const QString &generation);

    QJsonObject binding;
    QVector<QJsonObject> rows;
    QByteArray pcm;
    qint64 originTicks = 5000;
    qint64 ticks = 6000;

    int blockAlign() const { return channels * 2; }
    int capacity() const { return sampleRate / 3 * blockAlign(); }

    void header();
    void lifecycle(const QString &event, const QJsonValue &success = QJsonValue(QJsonValue::Undefined));
    // A finished buffer whose block was written whole.
    void admitted(const QByteArray &block, bool drain = false);
    void emptyBuffer(bool drain = false);
    // A copied block whose write failed ("write_failed", "partial_write", "retained_after_error").
    void failedAdmission(const QString &status, const QByteArray &block, qint64 acknowledgedGrowth = 0);
    void closed(bool success);

    // Header, open, start, `buffers` full buffers, stop, reset, a drained partial buffer of
    // `drainBytes` (none for 0), release, and the closed row with success.
    void standardRecording(int buffers, int drainBytes);

    QJsonObject totals() const;
    QJsonObject finalState(bool success) const;
    QByteArray block(int ordinal, int bytes) const;

    QByteArray journalBytes() const;
    QByteArray wavBytes() const;

private:
    QJsonObject bufferRow(const QString &phase, const QString &disposition, const QString &requeue, qint64 actual,
                          const QJsonObject &admission);
    QJsonObject admission(const QString &status, qint64 dataGrowth, qint64 ackGrowth, const QByteArray &copied);
    QString nextTicks();
    QString digestOf(const QByteArray &bytes);

    int channels;
    int sampleRate;
    quint64 m_ordinal = 0;
    qint64 m_ack = 0;
    qint64 m_retained = 0;
    int m_bufferRows = 0;
    int m_lifecycleRows = 0;
    bool m_problem = false;
    QByteArray m_lastHashed;
    QString m_lastDigest;
};
