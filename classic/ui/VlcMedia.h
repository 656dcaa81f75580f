#pragma once

#include <QObject>
#include <QString>

class VlcInstance;
struct libvlc_media_t;

// A media item of an instance: a local file path, or any location libVLC understands.
class VlcMedia : public QObject
{
    Q_OBJECT
public:
    VlcMedia(const QString& location, bool localFile, VlcInstance* instance);
    ~VlcMedia() override;

    libvlc_media_t* core() const { return m_core; }

private:
    libvlc_media_t* m_core = nullptr;
};
