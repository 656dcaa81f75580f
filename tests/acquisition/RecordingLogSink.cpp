/*
 * Gathers log pieces in one buffer under a mutex; lines() and count() work on a copy taken by
 * text().
 */
#include "RecordingLogSink.h"

void RecordingLogSink::writeTimestamp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append("<ts>");
}

void RecordingLogSink::write(const QByteArray& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(text);
}

void RecordingLogSink::writeInt(int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(QByteArray::number(value));
}

QByteArray RecordingLogSink::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

QStringList RecordingLogSink::lines() const
{
    QString all = QString::fromUtf8(text());
    all.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = all.split(QLatin1Char('\n'));
    // Splitting leaves the part after the last "\n" at the end: "a\nb" yields only "a", and "a\n"
    // loses just an empty part.
    lines.removeLast(); // the unfinished rest
    return lines;
}

int RecordingLogSink::count(const QString& line) const
{
    return lines().count(line);
}
