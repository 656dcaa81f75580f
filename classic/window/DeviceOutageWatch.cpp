/*
 * Follows the device connection during a recording and keeps the outages and frame gaps of the
 * current session, in memory, in storage and in the log. update is called with the present state
 * and acts on changes: a loss opens an outage at the current chart row, and a return or a change
 * of session closes it with its duration. Marks go through the mark writer when there is one and
 * straight to the database otherwise; a mark that could not be stored sets a shared failure flag
 * but stays in memory. The free function words the warning for an outage.
 */
#include "classic/window/DeviceOutageWatch.h"

#include "evidence/InterfaceText.h"
#include "evidence/SentenceIsolates.h"

#include "app/LogFile.h"
#include "classic/window/MarkWriter.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

DeviceOutageWatch::Change DeviceOutageWatch::update(int recordingSessionId, bool connected, qint64 chartRows,
                                                    qint64 nowMs)
{
    // An open outage is closed before m_session changes, because closeOutage stores and logs it
    // under that id. The call then goes on, so a new recording that starts without the device
    // reports Lost at once.
    if (recordingSessionId != m_session) {
        if (m_away)
            closeOutage(nowMs, " when its recording ended");
        m_session = recordingSessionId;
        m_outages.clear();
        m_gaps.clear();
        m_storeFailed = false;
    }
    if (m_session < 1)
        return Change::None;
    if (!connected && !m_away) {
        m_away = true;
        m_lostAtMs = nowMs;
        const qint64 row = std::max<qint64>(0, chartRows);
        // The writer's submit gives back no row id, so the session, the row and the time text kept
        // in m_lostAt identify the outage when its end is sent. The direct insert gives an id
        // instead, with 0 for failure.
        if (m_writer) {
            m_lostAt = lostAtText();
            PendingMark lost;
            lost.kind = PendingMark::Kind::DeviceOutage;
            lost.sessionId = m_session;
            lost.row = row;
            lost.lostAt = m_lostAt;
            if (!m_writer->submit(lost))
                m_storeFailed = true;
        } else {
            m_outageId = m_db ? m_db->insertDeviceOutage(m_session, row) : 0;
            if (m_db && m_outageId == 0)
                m_storeFailed = true;
        }
        // A duration of -1 marks the outage as still open; closeOutage fills it in.
        m_outages.append(ClassicDatabase::DeviceOutage{row, -1});
        write("Device lost during the recording of session " + QByteArray::number(m_session) + " at chart row "
              + QByteArray::number(row) + "\n");
        return Change::Lost;
    }
    if (connected && m_away) {
        closeOutage(nowMs, "");
        return Change::Returned;
    }
    return Change::None;
}

void DeviceOutageWatch::addGaps(int sessionId, const std::vector<RecordingGap>& gaps)
{
    if (sessionId < 1)
        return;
    for (const RecordingGap& gap : gaps) {
        if (m_writer) {
            PendingMark kept;
            kept.kind = PendingMark::Kind::RecordingGap;
            kept.sessionId = sessionId;
            kept.row = gap.chartRow;
            kept.framesLost = gap.framesLost;
            kept.lostMs = gap.lostMs;
            kept.cause = int(gap.cause);
            if (!m_writer->submit(kept))
                m_storeFailed = true;
        } else if (m_db && !m_db->insertRecordingGap(sessionId, gap)) {
            m_storeFailed = true;
        }
        // Gaps may come for a session other than the watched one: those are stored and logged, but
        // stay out of this list.
        if (sessionId == m_session)
            m_gaps.append(gap);
        write((gap.cause == RecordingGap::Cause::Reconnection ? "Device reconnected in session "
                                                               : "Device frame counter jumped in session ")
              + QByteArray::number(sessionId) + " at chart row " + QByteArray::number(gap.chartRow) + ": "
              + QByteArray::number(gap.framesLost) + " frames, " + QByteArray::number(gap.lostMs) + " ms lost\n");
    }
}

void DeviceOutageWatch::closeOutage(qint64 nowMs, const char* how)
{
    // If the clock was set back, the difference is negative: lost at 5000 and back at 4200 counts
    // as 0. A negative duration would read as an outage still open.
    const qint64 duration = std::max<qint64>(0, nowMs - m_lostAtMs);
    m_away = false;
    if (!m_outages.isEmpty())
        m_outages.last().durationMs = duration;
    const qint64 row = m_outages.isEmpty() ? 0 : m_outages.last().chartRow;
    // The end takes the road its start took: m_lostAt is filled only when the loss went to the
    // writer, m_outageId only when it was inserted directly. Both are reset below so the next
    // outage cannot match this one.
    if (m_writer && !m_lostAt.isEmpty()) {
        PendingMark end;
        end.kind = PendingMark::Kind::DeviceOutageEnd;
        end.sessionId = m_session;
        end.row = row;
        end.lostAt = m_lostAt;
        end.durationMs = duration;
        if (!m_writer->submit(end))
            m_storeFailed = true;
    } else if (m_db && m_outageId > 0 && !m_db->finishDeviceOutage(m_outageId, duration)) {
        m_storeFailed = true;
    }
    m_outageId = 0;
    m_lostAt.clear();
    write("Device outage of session " + QByteArray::number(m_session) + " at chart row " + QByteArray::number(row)
          + " lasted " + QByteArray::number(duration) + " ms" + how + "\n");
}

QString DeviceOutageWatch::lostAtText()
{
    // As the database's own insert stamps it.
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void DeviceOutageWatch::write(const QByteArray& text)
{
    if (m_log)
        m_log->write(text);
}

QString DeviceOutageWatch::markText(qint64 durationMs)
{
    // An open outage has no length to show; a closed one is given in seconds to one decimal, so
    // 12300 ms reads as 12.3 s.
    if (durationMs < 0)
        return QStringLiteral("Device outage");
    return QStringLiteral("Device outage %1 s").arg(QString::number(double(durationMs) / 1000.0, 'f', 1));
}

QString deviceOutageWarningText(qint64 awaySeconds, qint64 chartRow, const QString& refusedSerial,
                                const QString& refusedPort, const QString& refusedKind)
{
    QString text = interfaceTextArgs("RECORDING WITHOUT THE DEVICE: nothing has been recorded for %1 s. Reconnect the "
                                     "device; the gap will be marked at chart row %2.",
                                     leftToRightValues({QString::number(awaySeconds), QString::number(chartRow)}));
    // The serial decides whether another device is mentioned at all; without a kind the shorter
    // sentence is used, and its placeholders are numbered anew.
    if (!refusedSerial.isEmpty() && !refusedKind.isEmpty())
        text += QLatin1Char(' ')
                + interfaceTextArgs("Another device (%1, serial %2) answered on %3; it is not recorded.",
                                    leftToRightValues({refusedKind, refusedSerial, refusedPort}));
    else if (!refusedSerial.isEmpty())
        text += QLatin1Char(' ')
                + interfaceTextArgs("Another device (serial %1) answered on %2; it is not recorded.",
                                    leftToRightValues({refusedSerial, refusedPort}));
    return text;
}
