/*
 * Runs a time-limited, read-only serial capture and shows its frames as traces, a channel table
 * and a status line. start() checks consent, sibling programs and the port before opening it;
 * bytes then reach the parser through readAvailableBytes(), called by the port's signal and by the
 * poll timer. Every capture that ends while the widget lives goes through stopCapture(), and
 * m_capturing tells late callbacks to do nothing. Slots connected to the emitted signals may stop
 * the capture or delete the widget, so code after an emit checks both. Saved frames share the same
 * view, with m_savedView keeping them from being saved again.
 */
#include "next/device/ui/LiveDeviceWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/DiagnosticArchive.h"
#include "next/device/LiveDeviceText.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/review/FrameFieldPolylines.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace KestrilonNext {

// The probe's five traces of the last 300 frames.
class DeviceTraces : public QWidget
{
public:
    explicit DeviceTraces(QWidget *parent)
        : QWidget(parent)
    {
    }
    ~DeviceTraces() override = default;

    void setFrames(const QJsonArray &frames)
    {
        QJsonArray kept;
        // With 450 frames the loop keeps indexes 150 to 449; with 300 or fewer it starts at 0 and
        // keeps them all.
        for (int i = std::max(0, frames.size() - 300); i < frames.size(); ++i)
            kept.append(frames.at(i));
        m_frames = kept;
        // A dynamic property can be read through QObject, without this class's declaration.
        setProperty("retainedFrameCount", m_frames.size());
        update();
    }

    void setLanguage(const QString &language)
    {
        m_language = language;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(QStringLiteral("#f6f9fc")));
        painter.setPen(Qt::black);
        InterfaceLanguage language;
        resolveInterfaceLanguage(m_language, &language);
        const bool rtl = language.layoutDirection == Qt::RightToLeft;
        const QString caption = liveDeviceText(m_language, 12);
        // The box is far taller than needed so that the wrapped caption can be measured at its
        // full height. AlignAbsolute stops Qt from swapping left and right by layout direction, as
        // the flags already choose the side from the language.
        const QRect captionBox(10, 4, std::max(1, width() - 20), 10000);
        const int flags = Qt::TextWordWrap | Qt::AlignAbsolute | Qt::AlignTop
                          | (rtl ? Qt::AlignRight | Qt::TextForceRightToLeft : Qt::AlignLeft | Qt::TextForceLeftToRight);
        const QRect needed = painter.fontMetrics().boundingRect(captionBox, flags, caption);
        painter.drawText(QRect(captionBox.topLeft(), QSize(captionBox.width(), needed.height())), flags, caption);
        const int captionHeight = needed.height() + 14;

        static const char *const lanes[] = {"BVP", "GSR", "BPHEG", "RESP1", "RESP2"};
        // The lanes share what the caption leaves. At a height of 250 with captionHeight 38, pitch
        // is (250 - 38 - 2) / 5 = 42 and each box is 33 high, with 9 pixels between lanes. The
        // lower bounds of 1 keep the boxes valid in a tiny widget.
        const double pitch = std::max(1.0, double(height() - captionHeight - 2) / 5.0);
        for (int i = 0; i < 5; ++i) {
            const QString key = QLatin1String(lanes[i]);
            const QRectF box(100, captionHeight + i * pitch, std::max(1, width() - 112), std::max(1.0, pitch - 9));
            painter.setPen(QColor(QStringLiteral("#d8e0e8")));
            painter.drawRect(box);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(8, box.center().y() + painter.fontMetrics().ascent() / 2.0), key);
            if (m_frames.isEmpty())
                continue;
            // Each lane is scaled to its own smallest and largest value among the kept frames.
            // Missing, non-numeric and non-finite readings are left out of the scale, and a lane
            // without a usable reading stays an empty box.
            double minimum = 65536, maximum = -1;
            bool any = false;
            for (const QJsonValue &frame : m_frames) {
                const QJsonValue v = frame.toObject().value(QStringLiteral("fields")).toObject().value(key);
                if (v.isDouble() && std::isfinite(v.toDouble())) {
                    minimum = std::min(minimum, v.toDouble());
                    maximum = std::max(maximum, v.toDouble());
                    any = true;
                }
            }
            if (!any)
                continue;
            // A flat trace would give a range of zero; a constant 512 is drawn on a scale from 511
            // to 513 instead.
            if (minimum == maximum) {
                minimum -= 1;
                maximum += 1;
            }
            painter.setPen(QPen(QColor(QStringLiteral("#1968aa")), 1));
            for (const QPolygonF &line : frameFieldPolylines(m_frames, key, box, minimum, maximum)) {
                // drawPolyline() draws nothing for fewer than two points, so a reading on its own
                // is drawn as a dot.
                if (line.size() == 1)
                    painter.drawPoint(line.first());
                else
                    painter.drawPolyline(line);
            }
            painter.setPen(Qt::black);
        }
    }

private:
    QJsonArray m_frames;
    QString m_language = QStringLiteral("en");
};

namespace {

constexpr int pollIntervalMs = 20;
constexpr qint64 noDataTimeoutMs = 5000;

}

LiveDeviceWidget::LiveDeviceWidget(QWidget *parent, int durationLimitMs, int frameLimit)
    : QWidget(parent)
{
    // Checked before any child widget exists: 1 to 180000 ms and 1 to 18000 frames.
    if (durationLimitMs < 1 || durationLimitMs > 180000 || frameLimit < 1 || frameLimit > 18000)
        throw Error(QStringLiteral("Invalid bounded capture profile"));
    m_durationLimit = durationLimitMs;
    m_frameLimit = frameLimit;
    setObjectName(QStringLiteral("liveDeviceWorkspace"));

    m_port = new QSerialPort(this);
    m_poll = new QTimer(this);
    m_poll->setInterval(pollIntervalMs);

    auto *layout = new QVBoxLayout(this);
    auto *languageRow = new QHBoxLayout;
    m_languageLabel = new QLabel(this);
    m_languageLabel->setObjectName(QStringLiteral("liveDeviceLanguageLabel"));
    m_languageLabel->setWordWrap(true);
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("liveDeviceLanguage"));
    m_languageBox->setLayoutDirection(Qt::LeftToRight);
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        m_languageBox->addItem(language.englishName, language.code);
    m_languageLabel->setBuddy(m_languageBox);
    languageRow->addWidget(m_languageLabel, 1);
    languageRow->addWidget(m_languageBox);
    layout->addLayout(languageRow);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("liveDeviceNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    layout->addWidget(m_notice);

    auto *portRow = new QHBoxLayout;
    m_portBox = new QComboBox(this);
    m_portBox->setObjectName(QStringLiteral("liveDevicePort"));
    // A direction set on the box itself is not replaced by the one the widget passes down, so
    // device paths stay left to right in a right-to-left language.
    m_portBox->setLayoutDirection(Qt::LeftToRight);
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("liveDeviceRefresh"));
    portRow->addWidget(m_portBox, 1);
    portRow->addWidget(m_refresh);
    layout->addLayout(portRow);

    auto *consentRow = new QHBoxLayout;
    // The check box carries no text, as QCheckBox does not wrap it. The label beside it holds the
    // wording, and eventFilter() makes a click there toggle the box.
    m_consent = new QCheckBox(this);
    m_consent->setObjectName(QStringLiteral("liveDeviceConsent"));
    m_consentText = new QLabel(this);
    m_consentText->setObjectName(QStringLiteral("liveDeviceConsentText"));
    m_consentText->setTextFormat(Qt::PlainText);
    m_consentText->setWordWrap(true);
    m_consentText->setBuddy(m_consent);
    m_consentText->installEventFilter(this);
    consentRow->addWidget(m_consent);
    consentRow->addWidget(m_consentText, 1);
    layout->addLayout(consentRow);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(this);
    m_start->setObjectName(QStringLiteral("startDeviceProbe"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("stopDeviceProbe"));
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    layout->addLayout(buttons);

    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("liveDeviceSave"));
    m_save->setEnabled(false);
    layout->addWidget(m_save);
    m_saveHelp = new QLabel(this);
    m_saveHelp->setObjectName(QStringLiteral("liveDeviceSaveHelp"));
    m_saveHelp->setTextFormat(Qt::PlainText);
    m_saveHelp->setWordWrap(true);
    layout->addWidget(m_saveHelp);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("liveDeviceStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_traces = new DeviceTraces(this);
    m_traces->setObjectName(QStringLiteral("liveDeviceTraces"));
    m_traces->setMinimumHeight(250);
    m_traces->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_traces);

    m_channels = new QTreeWidget(this);
    m_channels->setObjectName(QStringLiteral("liveDeviceChannels"));
    m_channels->setColumnCount(3);
    m_channels->setWordWrap(true);
    m_channels->setTextElideMode(Qt::ElideNone);
    m_channels->setRootIsDecorated(false);
    m_channels->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_channels, 1);

    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (!m_capturing)
            refreshPorts();
    });
    connect(m_start, &QPushButton::clicked, this, &LiveDeviceWidget::startProbe);
    connect(m_stop, &QPushButton::clicked, this, [this] { stopCapture(QStringLiteral("operator_stopped")); });
    connect(m_save, &QPushButton::clicked, this, &LiveDeviceWidget::saveDiagnostic);
    connect(m_poll, &QTimer::timeout, this, &LiveDeviceWidget::pollPort);
    connect(m_port, &QSerialPort::readyRead, this, &LiveDeviceWidget::readAvailableBytes);
    // waitForReadyRead() in pollPort() reports TimeoutError whenever the port is silent for a
    // moment, which must not end the capture. Errors raised while start() is still opening the
    // port arrive with m_capturing false; start() reports those by throwing.
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (m_capturing && error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            stopCapture(QStringLiteral("serial_error"));
    });
    connect(m_channels->header(), &QHeaderView::sectionResized, this, &LiveDeviceWidget::fitChannelRows);
    connect(m_languageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        // When the language is refused, the box goes back to the one in use. Its signals are
        // blocked so that this correction does not run the handler again.
        if (!setInterfaceLanguage(m_languageBox->itemData(index).toString())) {
            const QSignalBlocker block(m_languageBox);
            m_languageBox->setCurrentIndex(m_languageBox->findData(m_language, Qt::UserRole, Qt::MatchFixedString));
        }
    });

    refreshPorts();
    // Stores the status row; setInterfaceLanguage() below renders it again through retranslate(),
    // which also fills in the other texts. Clearing m_language first makes "en" count as a change.
    setStatus(13);
    m_language.clear();
    setInterfaceLanguage(QStringLiteral("en"));
}

LiveDeviceWidget::~LiveDeviceWidget()
{
    m_destroying = true;
    // Cleared before the port closes, so that a slot run by the closing returns at once and no
    // capture signal leaves a widget under destruction.
    m_capturing = false;
    m_poll->stop();
    m_port->close();
}

QString LiveDeviceWidget::text(int index, const QStringList &arguments) const
{
    return liveDeviceText(m_language, index, arguments);
}

void LiveDeviceWidget::refreshPorts()
{
    m_portBox->clear();
    // start() opens the item's data, the bare system location; the description is for display.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        m_portBox->addItem(info.systemLocation() + QStringLiteral(" | ") + info.description(), info.systemLocation());
}

void LiveDeviceWidget::startProbe()
{
    // The button's way into start(): a refusal becomes status 19, which renderStatus() translates
    // from the message.
    try {
        start();
    } catch (const Error &error) {
        setStatus(19, {QString::fromUtf8(error.what())});
    }
}

void LiveDeviceWidget::start()
{
    if (m_capturing)
        throw Error(QStringLiteral("Probe already active"));
    if (!m_consent->isChecked())
        throw Error(QStringLiteral("Confirm bench-test scope and close other acquisition apps first"));
    requireNoSiblingAcquisitionProcess(m_processes);
    const QString portName = m_portBox->currentData().toString();
    if (portName.isEmpty())
        throw Error(QStringLiteral("Select an available COM port"));

    // A refusal above this point leaves the previous capture's frames in place. From here on they
    // are dropped, even if the port then fails to open.
    m_parser = DeviceCaptureParser(m_frameLimit);
    m_outcome.clear();
    m_channels->clear();
    m_lastFields = QJsonObject();
    m_save->setEnabled(false);
    m_savedView = false;
    m_shownFrameCount = 0;

    m_port->setPortName(portName);
    // The port is still closed here; QSerialPort keeps these settings and applies them when it
    // opens.
    if (!m_port->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections)
        || !m_port->setDataBits(QSerialPort::Data8) || !m_port->setParity(QSerialPort::NoParity)
        || !m_port->setStopBits(QSerialPort::OneStop) || !m_port->setFlowControl(QSerialPort::NoFlowControl))
        throw Error(QStringLiteral("Cannot configure reviewed 115200 8N1 transport"));
    // Read-only; QSerialPort's lock file and exclusive mode keep other programs off the port.
    if (!m_port->open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open COM port exclusively/read-only; close other acquisition apps"));

    // The duration limit, the silence timeout and the parser's timestamps all count from this
    // moment, after the port has opened. m_capturing is set only now, so a failed start leaves
    // nothing to undo in the controls or the timer.
    m_clock.start();
    m_capturing = true;
    m_consentPress = false;
    m_lastDataMs = 0;
    m_poll->start();
    for (QWidget *w : {static_cast<QWidget *>(m_start), static_cast<QWidget *>(m_portBox),
                       static_cast<QWidget *>(m_consent), static_cast<QWidget *>(m_languageBox),
                       static_cast<QWidget *>(m_refresh)})
        w->setEnabled(false);
    setStatus(15);

    // A slot may delete the widget or stop the capture during the emit. The traces are emptied
    // only if the capture is still running, so a view already refreshed by stopCapture() is left
    // alone.
    QPointer<LiveDeviceWidget> alive(this);
    emit activityChanged(true);
    if (alive && m_capturing)
        m_traces->setFrames(QJsonArray());
}

void LiveDeviceWidget::readAvailableBytes()
{
    // Both readyRead and pollPort() lead here; whichever comes second finds no bytes left and
    // returns.
    if (!m_capturing || m_port->bytesAvailable() <= 0)
        return;
    const QByteArray chunk = m_port->readAll();
    if (chunk.isEmpty())
        return;
    QPointer<LiveDeviceWidget> alive(this);
    const int before = m_parser.frameCount();
    try {
        // Nanoseconds divided by 1000: the parser gets the arrival time in microseconds since the
        // start.
        m_parser.consume(chunk, m_clock.nsecsElapsed() / 1000);
    } catch (const Error &) {
        m_lastDataMs = m_clock.elapsed();
        // stopCapture() leaves status 17 behind; 18 then replaces it if the widget outlived the
        // signals.
        stopCapture(QStringLiteral("failed"));
        if (alive)
            setStatus(18);
        return;
    }
    // Any bytes count as data for the silence timeout, even when they complete no frame.
    m_lastDataMs = m_clock.elapsed();
    if (m_parser.frameCount() > before) {
        QJsonArray added;
        // Only the new frames are sent on: when the count goes from 40 to 43, these are indexes
        // 40, 41 and 42.
        for (int i = before; i < m_parser.frameCount(); ++i)
            added.append(m_parser.frames().at(i));
        emit framesReceived(added);
        if (!alive || !m_capturing)
            return;
    }
    refreshCaptureView();
}

void LiveDeviceWidget::pollPort()
{
    if (!m_capturing)
        return;
    QPointer<LiveDeviceWidget> alive(this);
    // Waits up to 1 ms and may emit readyRead from inside the call, so readAvailableBytes() can
    // already have run, stopped the capture or led to the widget's deletion when it returns.
    m_port->waitForReadyRead(1);
    if (!alive)
        return;
    readAvailableBytes();
    if (!alive || !m_capturing)
        return;
    const qint64 elapsed = m_clock.elapsed();
    // The duration limit is tested first and wins when both apply. Silence must exceed 5000 ms:
    // with the last data at 1000, an elapsed time of 6000 goes on and 6001 stops. m_lastDataMs
    // starts at 0, so a port that sends nothing is stopped in the same way.
    if (elapsed >= m_durationLimit)
        stopCapture(QStringLiteral("duration_limit"));
    else if (elapsed - m_lastDataMs > noDataTimeoutMs)
        stopCapture(QStringLiteral("no_data_timeout"));
}

void LiveDeviceWidget::stopCapture(const QString &outcome)
{
    if (!m_capturing)
        return;
    // Cleared before the port closes, so an error signalled by the closing cannot enter here again
    // and replace the first outcome.
    m_capturing = false;
    m_consentPress = false;
    m_poll->stop();
    m_port->close();
    m_outcome = outcome;
    for (QWidget *w : {static_cast<QWidget *>(m_start), static_cast<QWidget *>(m_portBox),
                       static_cast<QWidget *>(m_consent), static_cast<QWidget *>(m_languageBox),
                       static_cast<QWidget *>(m_refresh)})
        w->setEnabled(true);
    // Consent covers one capture; the next start needs a new tick.
    m_consent->setChecked(false);
    m_save->setEnabled(m_parser.frameCount() > 0);
    // With m_capturing already false this refreshes traces and table without setting the running
    // status 16.
    refreshCaptureView();
    setStatus(17);
    QPointer<LiveDeviceWidget> alive(this);
    emit captureFinished(m_parser.diagnostic(m_outcome));
    // A slot of captureFinished may have started a new capture, which has already announced itself
    // as active; reporting false now would contradict it.
    if (alive && !m_capturing)
        emit activityChanged(false);
}

void LiveDeviceWidget::showSavedFrames(const QJsonArray &frames)
{
    if (m_capturing)
        throw Error(QStringLiteral("Cannot replace an active capture view"));
    // The parser keeps its own frames; only the view changes. m_savedView selects the saved
    // wording in the table and makes saveDiagnostic() return, since it would write the parser's
    // capture and not the frames shown.
    m_traces->setFrames(frames);
    m_lastFields = frames.isEmpty() ? QJsonObject() : frames.last().toObject().value(QStringLiteral("fields")).toObject();
    m_savedView = true;
    m_save->setEnabled(false);
    refreshChannelTable();
    setStatus(14, {QString::number(frames.size())});
}

void LiveDeviceWidget::refreshCaptureView()
{
    m_traces->setFrames(m_parser.frames());
    // Bytes may arrive without completing a frame, so the table is rebuilt only when the count has
    // changed.
    if (m_parser.frameCount() != m_shownFrameCount && m_parser.frameCount() > 0) {
        m_lastFields = m_parser.frames().last().toObject().value(QStringLiteral("fields")).toObject();
        m_savedView = false;
        refreshChannelTable();
        m_shownFrameCount = m_parser.frameCount();
    }
    if (m_capturing)
        setStatus(16);
}

void LiveDeviceWidget::refreshChannelTable()
{
    m_channels->clear();
    for (auto it = m_lastFields.begin(); it != m_lastFields.end(); ++it) {
        auto *item = new QTreeWidgetItem(m_channels);
        item->setText(0, it.key());
        const QJsonValue value = it.value();
        if (value.isDouble() && std::isfinite(value.toDouble())) {
            // Seventeen significant digits identify a double exactly, at the price of forms such
            // as 0.10000000000000001 for 0.1.
            item->setText(1, QString::number(value.toDouble(), 'g', 17));
            item->setText(2, text(m_savedView ? 22 : 21));
        } else {
            item->setText(1, text(24));
            item->setText(2, text(23));
        }
    }
    fitChannelRows();
}

void LiveDeviceWidget::fitChannelRows()
{
    if (m_channels->columnCount() != 3)
        return;
    // Row height follows the wrapped text of the last column. A column 200 wide wraps at 184; if
    // the text is then 45 high, the row becomes 53. This runs again on each header resize, because
    // a new width changes the wrapping.
    const int width = std::max(1, m_channels->columnWidth(2) - 16);
    const QFontMetrics metrics(m_channels->font());
    for (int i = 0; i < m_channels->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_channels->topLevelItem(i);
        const QString evidence = item->text(2);
        const int textHeight = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, evidence).height();
        const int rowHeight = std::max(textHeight, metrics.height()) + 8;
        for (int c = 0; c < 3; ++c)
            item->setSizeHint(c, QSize(m_channels->columnWidth(c), rowHeight));
        item->setToolTip(2, evidence);
    }
}

void LiveDeviceWidget::saveDiagnostic()
{
    if (m_capturing || m_savedView || m_parser.frameCount() == 0)
        return;
    // Taken before the dialog opens, because its event loop can let a new capture start or saved
    // frames replace the view. The comparison afterwards refuses to save if anything differs, so
    // the archive holds what was there when the user asked.
    const QJsonObject expected = m_parser.diagnostic(m_outcome);
    // An m_ask that is already set is used as it is; otherwise the real dialogs are created at the
    // first save and kept.
    if (!m_ask) {
        if (!m_defaultAsk)
            m_defaultAsk = std::make_unique<DialogDeviceAskUser>();
        m_ask = m_defaultAsk.get();
    }
    QPointer<LiveDeviceWidget> alive(this);
    const QString folder = m_ask->chooseFolder(this, text(8), QStringLiteral("liveDeviceSaveDirectory"));
    if (!alive || folder.isEmpty())
        return;
    if (m_capturing || m_savedView || m_parser.diagnostic(m_outcome) != expected) {
        setStatus(34);
        return;
    }
    try {
        const QString path = saveDiagnosticArchive(folder, expected);
        if (alive)
            setStatus(20, {path});
    } catch (const Error &) {
        if (alive)
            setStatus(34);
    }
}

void LiveDeviceWidget::setStatus(int index, const QStringList &arguments)
{
    // The row and its arguments are kept rather than the finished text, so that retranslate() can
    // render the same status in another language.
    m_statusIndex = index;
    m_statusArguments = arguments;
    renderStatus();
}

QString LiveDeviceWidget::counterStatusText(const QString &code) const
{
    if (code == QLatin1String("not_observed"))
        return text(25);
    if (code == QLatin1String("observed_incrementing"))
        return text(26);
    // Any code other than the two above, an empty one included, gets this row.
    return text(27);
}

QString LiveDeviceWidget::outcomeText(const QString &code) const
{
    // The order is tied to text rows 36 to 40: "serial_error" at index 2 gives row 38. An unlisted
    // code gets row 41.
    static const char *const outcomes[] = {"duration_limit", "no_data_timeout", "serial_error", "operator_stopped",
                                           "failed"};
    for (int i = 0; i < 5; ++i) {
        if (code == QLatin1String(outcomes[i]))
            return text(36 + i);
    }
    return text(41);
}

QString LiveDeviceWidget::statusText() const
{
    return m_status->text();
}

void LiveDeviceWidget::renderStatus()
{
    QString rendered;
    if (m_statusIndex == 16 || m_statusIndex == 17) {
        // Rows 16 and 17 take their numbers from the parser at the time of rendering and ignore
        // the stored arguments. Row 17 is the counter line of row 16 with the outcome added below
        // it.
        const QJsonObject d = m_parser.diagnostic(m_outcome);
        rendered = text(16, {QString::number(d.value("frame_count").toInt()),
                             counterStatusText(d.value("counter_status").toString()),
                             QString::number(d.value("counter_discontinuities").toInt()),
                             QString::number(d.value("discarded_transport_bytes").toInt()),
                             QString::number(d.value("pending_transport_bytes").toInt())});
        if (m_statusIndex == 17)
            rendered += QLatin1Char('\n') + text(17, {outcomeText(m_outcome), m_outcome});
    } else if (m_statusIndex == 18) {
        rendered = text(18, {text(35)});
    } else if (m_statusIndex == 19) {
        const QString message = m_statusArguments.value(0);
        QString shown = text(35);
        // The exception text is English, so it is looked up among the English rows 28 to 33 and
        // the same row is shown in the current language. The match is exact: a message whose
        // wording differs from its row falls back to row 35.
        for (int row = 28; row <= 33; ++row) {
            if (message == liveDeviceText(QStringLiteral("en"), row))
                shown = text(row);
        }
        rendered = text(19, {shown});
    } else {
        rendered = text(m_statusIndex, m_statusArguments);
    }
    m_status->setText(rendered);
}

bool LiveDeviceWidget::setInterfaceLanguage(const QString &code)
{
    // Refused during a capture or for an unknown code; nothing has changed when it returns false.
    if (m_capturing)
        return false;
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(code, &language))
        return false;
    const bool changed = language.code != m_language;
    m_language = language.code;
    {
        // Without the block, setting the index would call this method again through
        // currentIndexChanged.
        const QSignalBlocker block(m_languageBox);
        m_languageBox->setCurrentIndex(m_languageBox->findData(m_language, Qt::UserRole, Qt::MatchFixedString));
    }
    setLayoutDirection(language.layoutDirection);
    m_consentPress = false;
    // A tick given to the text in one language does not carry over to another.
    if (changed)
        m_consent->setChecked(false);
    retranslate();
    return true;
}

void LiveDeviceWidget::retranslate()
{
    m_languageLabel->setText(text(0));
    m_languageBox->setAccessibleName(text(0));
    // Limits up to 30000 ms show row 1, longer ones row 2.
    m_notice->setText(text(m_durationLimit <= 30000 ? 1 : 2));
    m_refresh->setText(text(4));
    m_consent->setAccessibleName(text(3));
    m_consentText->setText(text(3));
    // Whole seconds, rounded down: 180000 ms reads 180 and 1500 ms reads 1.
    m_start->setText(text(5, {QString::number(m_durationLimit / 1000)}));
    m_stop->setText(text(6));
    m_save->setText(text(42));
    m_save->setAccessibleDescription(text(7));
    m_saveHelp->setText(text(7));
    m_channels->setHeaderLabels({text(9), text(10), text(11)});
    const QFontMetrics metrics(m_channels->header()->font());
    // The widths grow with a long translated heading but do not fall below 220 and 180.
    m_channels->setColumnWidth(0, std::max(220, metrics.horizontalAdvance(text(9)) + 24));
    m_channels->setColumnWidth(1, std::max(180, metrics.horizontalAdvance(text(10)) + 24));
    m_traces->setLanguage(m_language);
    m_traces->setAccessibleName(text(12));
    // The cells and the status hold translated text, so both are produced again after the
    // headings.
    refreshChannelTable();
    renderStatus();
}

bool LiveDeviceWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_consentText
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            const bool inside = m_consentText->rect().contains(mouse->pos());
            if (event->type() == QEvent::MouseButtonPress) {
                // A click counts when the left button goes down and comes up inside the label.
                // Dragging out cancels it, and so does a start, stop or language change in
                // between, since each clears m_consentPress.
                m_consentPress = inside && m_consent->isEnabled();
            } else {
                if (m_consentPress && inside && m_consent->isEnabled())
                    m_consent->toggle();
                m_consentPress = false;
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}
