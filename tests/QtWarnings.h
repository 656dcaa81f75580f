#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Every warning (and worse) Qt prints while it lives, from any thread; debug and info lines are
// dropped. One at a time: the message handler is process-wide.
class QtWarnings {
public:
    QtWarnings()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(&QtWarnings::take);
    }
    ~QtWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    static void take(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg || type == QtInfoMsg || !s_self)
            return;
        QMutexLocker lock(&s_self->m_mutex);
        s_self->m_texts << text;
    }
    static inline QtWarnings* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_texts;
};
