#include "platform/SerialPort.h"

#include <QSerialPort>
#include <QSerialPortInfo>

SerialPort::SerialPort() = default;

SerialPort::~SerialPort()
{
    close();
}

bool SerialPort::open(const QString& devicePath)
{
    close();
    m_port = std::make_unique<QSerialPort>(devicePath);
    if (!m_port->open(QIODevice::ReadWrite))
        return false;
    const bool configured = m_port->setBaudRate(QSerialPort::Baud115200)
                            && m_port->setDataBits(QSerialPort::Data8)
                            && m_port->setParity(QSerialPort::NoParity)
                            && m_port->setStopBits(QSerialPort::OneStop)
                            && m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        m_port->close();
        return false;
    }
    return true;
}

void SerialPort::close()
{
    if (m_port && m_port->isOpen())
        m_port->close();
}

bool SerialPort::isOpen() const
{
    return m_port && m_port->isOpen();
}

qint64 SerialPort::read(char* destination, qint64 maxCount, int waitMs)
{
    if (!isOpen())
        return -1;
    if (maxCount <= 0)
        return 0;
    if (m_port->bytesAvailable() == 0) {
        // Also with waitMs 0: this is what pulls waiting bytes from the descriptor without an event loop.
        if (!m_port->waitForReadyRead(waitMs < 0 ? 0 : waitMs)) {
            if (m_port->error() == QSerialPort::TimeoutError || m_port->error() == QSerialPort::NoError) {
                m_port->clearError();
                return 0;
            }
            return -1;
        }
    }
    const qint64 n = m_port->read(destination, maxCount);
    if (n < 0)
        return -1;
    return n;
}

qint64 SerialPort::write(const char* data, qint64 count)
{
    if (!isOpen())
        return -1;
    const qint64 n = m_port->write(data, count);
    if (n < 0)
        return -1;
    m_port->waitForBytesWritten(1000);
    return n;
}

QString SerialPort::errorText() const
{
    return m_port ? m_port->errorString() : QString();
}

QStringList SerialPort::availablePorts()
{
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        paths.append(info.systemLocation());
    return paths;
}
