#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <initializer_list>

// Stands in for the system browser and the desktop's opener: every URL handed over for the caught
// schemes is written down, and none reaches the real desktop. The schemes are let go again by
// release() or when the catcher goes.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

    UrlCatcher() = default;
    explicit UrlCatcher(std::initializer_list<const char *> schemes) { catchSchemes(schemes); }
    ~UrlCatcher() override { release(); }

    void catchSchemes(std::initializer_list<const char *> schemes)
    {
        for (const char *scheme : schemes) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
            m_schemes << QString::fromLatin1(scheme);
        }
    }

    void release()
    {
        for (const QString &scheme : qAsConst(m_schemes))
            QDesktopServices::unsetUrlHandler(scheme);
        m_schemes.clear();
    }

public slots:
    void open(const QUrl &url) { opened << url; }

private:
    QStringList m_schemes;
};
