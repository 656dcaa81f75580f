/*
 * Lists the sound inputs and opens one of them, by its place in the list, as a source that records
 * on a thread of its own. openInput() only checks the index and the format; the thread and the
 * QAudioInput are made by start(). Captured bytes then go from QAudioInput through
 * SinkDevice::writeData() to the caller's sink, and stop() takes everything down again.
 */
#include "platform/QtAudioInputBackend.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QIODevice>
#include <QThread>

namespace {

QAudioFormat toQtFormat(const AudioInputFormat &format)
{
    QAudioFormat q;
    q.setSampleRate(format.sampleRate);
    q.setChannelCount(format.channels);
    q.setSampleSize(format.bitsPerSample);
    q.setCodec(QStringLiteral("audio/pcm"));
    q.setByteOrder(QAudioFormat::LittleEndian);
    // WAV keeps 8-bit samples unsigned and wider ones signed.
    q.setSampleType(format.bitsPerSample == 8 ? QAudioFormat::UnSignedInt : QAudioFormat::SignedInt);
    return q;
}

// QAudioInput writes captured bytes into this device; they go straight to the sink.
class SinkDevice : public QIODevice
{
public:
    explicit SinkDevice(AudioInputSource::Sink sink) : m_sink(std::move(sink)) {}

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        // The full length is answered even when there is no sink, so QAudioInput takes the bytes
        // as consumed.
        if (m_sink && length > 0)
            m_sink(data, length);
        return length;
    }

private:
    AudioInputSource::Sink m_sink;
};

class QtAudioInputSource : public AudioInputSource
{
public:
    QtAudioInputSource(const QAudioDeviceInfo &device, const QAudioFormat &format)
        : m_device(device), m_format(format)
    {
    }

    ~QtAudioInputSource() override { stop(); }

    bool start(Sink sink) override
    {
        // A running source refuses a second start. stop() clears m_thread, so a stopped one can be
        // started again.
        if (m_thread)
            return false;
        m_thread = std::make_unique<QThread>();
        m_anchor = std::make_unique<QObject>();
        // The anchor does nothing but live on the new thread: calls invoked on it run there, which
        // gives QAudioInput its thread.
        m_anchor->moveToThread(m_thread.get());
        m_thread->start();
        bool started = false;
        // The blocking call keeps 'started' and 'sink' alive while the lambda uses them by
        // reference.
        QMetaObject::invokeMethod(m_anchor.get(), [&] {
            m_input = new QAudioInput(m_device, m_format);
            m_sinkDevice = new SinkDevice(std::move(sink));
            m_sinkDevice->open(QIODevice::WriteOnly);
            m_input->start(m_sinkDevice);
            started = m_input->error() == QAudio::NoError;
        }, Qt::BlockingQueuedConnection);
        if (!started)
            stop();
        return started;
    }

    void stop() override
    {
        if (!m_thread)
            return;
        // Must not be reached from m_thread itself, where a blocking queued call would wait for
        // itself for ever.
        QMetaObject::invokeMethod(m_anchor.get(), [&] {
            if (m_input)
                m_input->stop();
            // The input goes before the device it writes into.
            delete m_input;
            m_input = nullptr;
            delete m_sinkDevice;
            m_sinkDevice = nullptr;
        }, Qt::BlockingQueuedConnection);
        // The anchor is destroyed only after the thread has ended, so nothing can still be running
        // on it.
        m_thread->quit();
        m_thread->wait();
        m_anchor.reset();
        m_thread.reset();
    }

private:
    QAudioDeviceInfo m_device;
    QAudioFormat m_format;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_anchor;
    QAudioInput *m_input = nullptr;   // lives on m_thread
    SinkDevice *m_sinkDevice = nullptr; // lives on m_thread
};

}

QStringList QtAudioInputBackend::inputDeviceNames()
{
    QStringList names;
    for (const QAudioDeviceInfo &info : QAudioDeviceInfo::availableDevices(QAudio::AudioInput))
        names.append(info.deviceName());
    return names;
}

AudioInputBackend::OpenResult QtAudioInputBackend::openInput(int deviceIndex, const AudioInputFormat &format,
                                                             std::unique_ptr<AudioInputSource> *source)
{
    source->reset();
    // The list is read afresh, so an index taken from inputDeviceNames() fits only while the
    // devices have not changed.
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    if (deviceIndex < 0 || deviceIndex >= devices.size())
        return OpenResult::NoSuchDevice;
    const QAudioDeviceInfo &device = devices.at(deviceIndex);
    const QAudioFormat qtFormat = toQtFormat(format);
    if (!device.isFormatSupported(qtFormat))
        return OpenResult::UnsupportedFormat;
    *source = std::make_unique<QtAudioInputSource>(device, qtFormat);
    return OpenResult::Opened;
}
