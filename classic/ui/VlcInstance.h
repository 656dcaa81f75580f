/*
 * Owns one libVLC instance; its handle stays null when creation fails, and core() lends it without
 * giving up ownership.
 */
#pragma once

#include <QObject>
#include <QStringList>

struct libvlc_instance_t;

// One libVLC instance, released with the object.
class VlcInstance : public QObject
{
    Q_OBJECT
public:
    VlcInstance(const QStringList& arguments, QObject* parent = nullptr);
    ~VlcInstance() override;

    bool isValid() const { return m_core != nullptr; }
    libvlc_instance_t* core() const { return m_core; }

private:
    libvlc_instance_t* m_core = nullptr;
};
