#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace KestrilonNext {

// The four rehearsal markers in the order every question takes them.
QStringList guidedMarkerCodes();

// The rehearsal page's own elapsed-time clock over platform/MonotonicClock: valid only from
// start until invalidated, so no timestamp is ever continued from another process or exam.
class RehearsalClock
{
public:
    void start();
    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    // Milliseconds since start; 0 when invalid.
    qint64 elapsedMs() const;

private:
    bool m_valid = false;
    std::uint64_t m_startTicks = 0;
};

// Which of the rehearsal page's buttons are enabled for an exam state, its last read rehearsal
// state (empty when unreadable) and whether this page's clock is valid.
struct RehearsalButtons
{
    bool start = false;
    bool pause = false;
    bool resume = false;
    bool complete = false;
    bool stop = false;
    // The one marker whose button is enabled; empty for none.
    QString mark;
};
RehearsalButtons rehearsalButtons(const QString &examState, const QJsonObject &state, bool clockValid);

// The status line, prompt and elapsed texts of the page, translated.
QString rehearsalStatusText(const QString &examState, const QJsonObject &state, bool clockValid);
QString rehearsalPromptText(const QJsonObject &state);
QString rehearsalElapsedText(qint64 elapsedMs);

}
