#pragma once

#include "app/ClassicDatabase.h"
#include "app/RecordingGap.h"

#include <QString>
#include <QVector>

class LogFile;
class MarkWriter;

// A recording that loses its device goes on, and the rows after the device's return follow the
// rows before the loss without a break. The watch keeps each gap: the chart row at which the device
// was lost is kept at once (so a killed program still leaves it), its length when the device
// returns or the recording ends, and both go to the main log. Runs on the window's tick. With the
// session's mark writer the rows go through it (kept in the session's pending file, stored in
// order off this thread, a busy database only delays them); without one they are written here.
class DeviceOutageWatch {
public:
    enum class Change { None, Lost, Returned };

    // Both may be null: nothing is stored or logged.
    DeviceOutageWatch(ClassicDatabase* db, LogFile* log) : m_db(db), m_log(log) {}
    void setMarkWriter(MarkWriter* writer) { m_writer = writer; }

    // recordingSessionId: the session being recorded (paused or not), -1 for none. chartRows: the
    // rows the recorder admitted so far. nowMs: a monotonic clock in milliseconds.
    Change update(int recordingSessionId, bool connected, qint64 chartRows, qint64 nowMs);

    bool deviceAway() const { return m_away; }
    qint64 awayMs(qint64 nowMs) const { return m_away ? nowMs - m_lostAtMs : 0; }
    int sessionId() const { return m_session; }
    // The outages of the session being recorded, in order; -1 as the length of one still open.
    const QVector<ClassicDatabase::DeviceOutage>& outages() const { return m_outages; }
    // True when an outage or gap could not be stored, or (through the writer) not kept in the
    // session's pending file (it is still logged and shown).
    bool storeFailed() const { return m_storeFailed; }

    // Stores gaps the packets of session 'sessionId' showed, logs them, and keeps them for the
    // marks while that session is the one recorded.
    void addGaps(int sessionId, const std::vector<RecordingGap>& gaps);
    // The gaps of the session being recorded, in the order they came.
    const QVector<RecordingGap>& gaps() const { return m_gaps; }

    // The mark's text in exports: "Device outage 34.0 s", or without a length when none is known.
    static QString markText(qint64 durationMs);

private:
    void closeOutage(qint64 nowMs, const char* how);
    void write(const QByteArray& text);

    // The outage's time of loss as its row keeps it.
    static QString lostAtText();

    ClassicDatabase* m_db;
    MarkWriter* m_writer = nullptr;
    LogFile* m_log;
    QString m_lostAt;
    int m_session = -1;
    bool m_away = false;
    qint64 m_lostAtMs = 0;
    qint64 m_outageId = 0;
    bool m_storeFailed = false;
    QVector<ClassicDatabase::DeviceOutage> m_outages;
    QVector<RecordingGap> m_gaps;
};

// The outage bar's text: how long nothing was recorded and the chart row the gap will be marked
// at, then, when another device answered on the port, its serial (and its kind, when that is what
// differs) and the port. In a right-to-left interface the numbers, the serial, the kind and the
// path are isolated, so that "/dev/ttyUSB0" keeps its order inside the sentence.
QString deviceOutageWarningText(qint64 awaySeconds, qint64 chartRow, const QString& refusedSerial,
                                const QString& refusedPort, const QString& refusedKind = QString());
