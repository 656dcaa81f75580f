/*
 * Follows a websocket endpoint, turns its text messages into FaceEmotionFrame values and retries
 * for as long as m_running is set. start builds the timer and socket once and calls connectSocket;
 * onDisconnected arms the timer, which leads back to connectSocket, and stop breaks this loop by
 * clearing m_running. A message goes through parsePayload, whose helpers read loosely typed JSON
 * and bring the measures to the scale 0 to 65535, and then leaves as faceFrameReady or is counted
 * as invalid. The slots share their flags and counters without a lock, so they must all run on the
 * worker's thread.
 */
#include "camera/FaceEmotionClientWorker.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimer>
#include <QWebSocket>

#include <cmath>
#include <limits>

namespace {

constexpr double scale = 65535.0;
constexpr int reconnectDelayMs = 1500;

// The fallback serves only a value that is neither number nor string, such as a missing member. A
// string that does not parse gives 0, not the fallback.
double readNumber(const QJsonValue& value, double fallback)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().toDouble(&ok);
        return ok ? parsed : 0.0;
    }
    return fallback;
}

// Numbers count as true unless they are 0, and strings are matched after trimming and
// lower-casing, so " TRUE " is true. Text such as "yes" gives the fallback.
bool readBool(const QJsonValue& value, bool fallback)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
    }
    return fallback;
}

// Accepts only whole numbers within the bounds: 3.0 passes, 2.5 and the string "3" do not. On
// failure the output is left untouched, so a caller's preset value survives.
bool integral(const QJsonValue& value, qint64 low, qint64 high, qint64* out)
{
    if (!value.isDouble())
        return false;
    const double x = value.toDouble();
    if (!std::isfinite(x) || std::floor(x) != x || x < double(low) || x > double(high))
        return false;
    *out = static_cast<qint64>(x);
    return true;
}

QString readText(const QJsonValue& value, const QString& fallback)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        qint64 whole = 0;
        // Up to 2^53 a double holds every whole number exactly, so the digits are reliable. 3.0
        // becomes "3", while 2.5 or a larger number becomes "0".
        if (integral(value, -9007199254740992LL, 9007199254740992LL, &whole))
            return QString::number(whole);
        return QStringLiteral("0");
    }
    return fallback;
}

// A missing or non-object member gives an empty object, so lookups can be chained without checks
// and end in their fallbacks.
QJsonObject child(const QJsonObject& parent, const char* name)
{
    return parent.value(QLatin1String(name)).toObject();
}

double member(const QJsonObject& object, const char* name, double fallback = 0.0)
{
    return readNumber(object.value(QLatin1String(name)), fallback);
}

}

FaceEmotionClientWorker::FaceEmotionClientWorker(const QString& url, QObject* parent)
    : QObject(parent)
    , m_url(url)
{
}

FaceEmotionClientWorker::~FaceEmotionClientWorker() = default;

// Clamps to 0..1 before scaling: 0.25 gives 16383.75, 1.7 gives 65535 and -3 gives 0.
double FaceEmotionClientWorker::unit(double x)
{
    if (!std::isfinite(x))
        return 0.0;
    return std::min(std::max(x, 0.0), 1.0) * scale;
}

// The size of x selects its unit, and its sign is dropped. Up to 1 it is a fraction (0.5 gives
// 32767.5), up to 100 a percentage (50 also gives 32767.5), and up to 65535 a graph value kept as
// it is; beyond that it is capped. The step at 1 is sharp: 1.5 is read as 1.5 percent and gives
// about 983.
double FaceEmotionClientWorker::magnitude(double x)
{
    if (!std::isfinite(x))
        return 0.0;
    const double a = std::fabs(x);
    if (a <= 1.0)
        return a * scale;
    if (a <= 100.0)
        return unit(a / 100.0);
    if (a <= scale)
        return a;
    return scale;
}

double FaceEmotionClientWorker::angle(double x, double range)
{
    if (!std::isfinite(x))
        return 0.0;
    // Values on the graph scale well away from its middle are taken as graph values already.
    if (x >= 0.0 && x <= scale && std::fabs(x - 32767.5) > 400.0)
        return x;
    if (range <= 0.0)
        return 0.0;
    // Maps -range..range linearly onto the scale after clamping. With range 90, -45 becomes (-45 +
    // 90) / 180 = 0.25, which is 16383.75.
    return unit((std::min(std::max(x, -range), range) + range) / (2.0 * range));
}

// Differs from magnitude in the band above 1 and up to 2.5, which is read as a share of 2.5: 2
// gives 0.8 of the scale, 52428, where magnitude would give 2 percent.
double FaceEmotionClientWorker::jitter(double x)
{
    if (!std::isfinite(x))
        return 0.0;
    const double a = std::fabs(x);
    if (a <= 1.0)
        return a * scale;
    if (a <= 2.5)
        return (a / 2.5) * scale;
    if (a <= 100.0)
        return unit(a / 100.0);
    return std::min(a, scale);
}

FaceEmotionFrame FaceEmotionClientWorker::parsePayload(const QString& message, bool* ok)
{
    return parsePayload(message, &m_payloadCounter, ok);
}

// Needs non-null counter and ok. Even when ok stays false, the returned frame carries the receive
// time and the raw text.
FaceEmotionFrame FaceEmotionClientWorker::parsePayload(const QString& message, int* counter, bool* ok)
{
    FaceEmotionFrame frame;
    *ok = false;
    frame.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
    frame.rawPayload = message;

    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8());
    if (!document.isObject())
        return frame;
    const QJsonObject root = document.object();
    // Only the presence of the two members is tested; if one is not an object, child reads it as
    // empty and its measures become 0.
    if (!root.contains(QLatin1String("quality")) || !root.contains(QLatin1String("raw_face")))
        return frame;

    const QJsonObject quality = child(root, "quality");
    const QJsonObject health = child(root, "health");
    const QJsonObject rawFace = child(root, "raw_face");
    const QJsonObject face = child(rawFace, "face");
    const QJsonObject eyes = child(rawFace, "eyes");
    const QJsonObject head = child(rawFace, "head");
    const QJsonObject mouth = child(rawFace, "mouth");
    const QJsonObject attention = child(rawFace, "attention");
    const QJsonObject rolling = child(rawFace, "rolling");
    const QJsonObject derived = child(child(rawFace, "blendshapes"), "derived");
    const QJsonObject affective = child(root, "affective_analysis");
    const QJsonObject core = child(affective, "core");
    const QJsonObject proxies = child(affective, "state_proxies");
    const QJsonObject recording = child(root, "recording");

    const double timestamp = member(root, "timestamp_ms");
    // The bound lies just below 2^63, about 9.22e18, so the cast cannot overflow. Fractions are
    // cut off, so 0.5 becomes 0 and the payload is not accepted below.
    frame.timestampMs = std::isfinite(timestamp) && std::fabs(timestamp) < 9.2e18 ? static_cast<qint64>(timestamp) : 0;
    qint64 index = -1;
    // The int limits make the narrowing cast exact. Without a usable index frameIndex keeps its
    // -1, which later calls for the counter.
    if (!recording.isEmpty() && integral(recording.value(QLatin1String("frame_index")), std::numeric_limits<int>::min(),
                                         std::numeric_limits<int>::max(), &index))
        frame.frameIndex = static_cast<int>(index);

    frame.detectionConfidence = magnitude(member(face, "detection_confidence"));
    frame.trackingQuality = magnitude(member(rawFace, "tracking_quality"));
    frame.analysisConfidence = magnitude(member(quality, "overall_analysis_confidence"));
    frame.engagement = magnitude(member(proxies, "engagement_proxy"));
    // A proxy that is missing, unparsable or truly 0 is replaced by the attention index.
    if (frame.engagement <= 0.0)
        frame.engagement = magnitude(member(attention, "engagement_index"));
    frame.stress = magnitude(member(proxies, "stress_proxy"));
    frame.valence = magnitude(member(core, "valence_estimate"));
    frame.arousal = magnitude(member(core, "arousal_estimate"));
    frame.yaw = angle(member(head, "yaw"), 90.0);
    frame.pitch = angle(member(head, "pitch"), 180.0);
    frame.roll = angle(member(head, "roll"), 180.0);
    frame.eyeOpenness = magnitude(member(eyes, "combined_eye_openness"));
    frame.gazeStability = magnitude(member(eyes, "gaze_stability_score"));
    frame.eyeContact = magnitude(member(eyes, "approximate_gaze_left_right", member(eyes, "eye_contact_proxy")));
    frame.blink = readBool(eyes.value(QLatin1String("blink")), false);
    frame.mouthActivity = magnitude(member(mouth, "speaking_activity_proxy"));
    frame.smile = magnitude(member(derived, "smile_intensity"));
    frame.mouthTension = magnitude(member(derived, "mouth_tension"));
    frame.browFurrow = magnitude(member(derived, "brow_furrow"));
    // The rolling value steps in only when the head member is absent or neither number nor string;
    // a head value of 0 is kept.
    frame.headJitter = jitter(member(head, "head_jitter_score", member(rolling, "head_jitter_score")));
    frame.positiveAffect = magnitude(member(derived, "positive_affect_proxy", member(proxies, "positive_affect_proxy")));
    frame.suppression = magnitude(member(derived, "suppression_proxy", member(proxies, "suppression_proxy")));
    frame.faceQuality = magnitude(member(quality, "face_quality"));
    frame.fusionQuality = magnitude(member(quality, "fusion_quality"));
    frame.mode = readText(root.value(QLatin1String("mode")), QString());
    frame.degradedReason = readText(health.value(QLatin1String("degraded_reason")), QString());
    frame.version = readText(root.value(QLatin1String("version")), QStringLiteral("unknown"));

    qint64 faceCount = 0;
    // Half the 64-bit range is used because the full maximum rounds up to 2^63 as a double, which
    // would let an overflowing value reach the cast. The halved maximum rounds to 2^62, which
    // still fits.
    if (!integral(rawFace.value(QLatin1String("face_count")), std::numeric_limits<qint64>::min() / 2,
                  std::numeric_limits<qint64>::max() / 2, &faceCount))
        faceCount = 0;
    // Any one sign of a face is enough. The tracking threshold applies after scaling, so a raw
    // quality of 0.0001, about 6.6 on the scale, already counts.
    frame.facePresent = readBool(rawFace.value(QLatin1String("face_detected")), false)
        || readBool(health.value(QLatin1String("face_tracking_ok")), false)
        || faceCount > 0
        || !face.value(QLatin1String("face_bbox")).toObject().isEmpty()
        || frame.trackingQuality > 0.01;

    // A positive timestamp decides validity. The counter moves only for accepted frames with no
    // index or a negative one, so rejected payloads leave no gaps in the numbering.
    if (frame.timestampMs > 0) {
        if (frame.frameIndex < 0)
            frame.frameIndex = (*counter)++;
        *ok = true;
    }
    return frame;
}

// With the fresh counter, an accepted payload that brings no index of its own gets index 0.
FaceEmotionFrame parseHelperPayload(const QString& message, bool* ok)
{
    int counter = 0;
    return FaceEmotionClientWorker::parsePayload(message, &counter, ok);
}

void FaceEmotionClientWorker::start()
{
    if (m_running)
        return;
    m_running = true;
    // m_payloadCounter is not reset here, so assigned frame indexes run on across a stop and
    // restart.
    m_invalidPayloads = 0;
    m_firstPayloadSeen = false;
    // Built on the first start, not in the constructor, so that timer and socket are created on
    // the thread that runs this slot. Later starts reuse them, which also keeps the signals from
    // being connected twice.
    if (!m_socket) {
        m_reconnectTimer = new QTimer(this);
        m_reconnectTimer->setInterval(reconnectDelayMs);
        m_reconnectTimer->setSingleShot(true);
        connect(m_reconnectTimer, &QTimer::timeout, this, &FaceEmotionClientWorker::connectSocket);
        m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
        connect(m_socket, &QWebSocket::connected, this, &FaceEmotionClientWorker::onConnected);
        connect(m_socket, &QWebSocket::disconnected, this, &FaceEmotionClientWorker::onDisconnected);
        connect(m_socket, &QWebSocket::textMessageReceived, this, &FaceEmotionClientWorker::onTextMessageReceived);
        // The signal shares its name with the error() getter, so the overload has to be named.
        connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                &FaceEmotionClientWorker::onErrorOccurred);
    }
    connectSocket();
}

void FaceEmotionClientWorker::connectSocket()
{
    // The timer may call this as well as start, so a retry after stop must end here.
    if (!m_running || !m_socket)
        return;
    const QAbstractSocket::SocketState state = m_socket->state();
    if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ConnectingState)
        return;
    emit logMessage(QStringLiteral("Connecting to camera websocket: %1").arg(m_url));
    m_socket->open(QUrl(m_url));
}

void FaceEmotionClientWorker::onConnected()
{
    emit connectionStateChanged(true);
    emit logMessage(QStringLiteral("Connected to camera websocket."));
}

void FaceEmotionClientWorker::onDisconnected()
{
    emit connectionStateChanged(false);
    emit logMessage(QStringLiteral("Disconnected from camera websocket."));
    // The disconnection that stop itself causes finds m_running false and arms no retry.
    if (m_running && m_reconnectTimer)
        m_reconnectTimer->start();
}

// Only logs; the retry is armed in onDisconnected.
void FaceEmotionClientWorker::onErrorOccurred()
{
    emit logMessage(QStringLiteral("Camera websocket error: %1").arg(m_socket ? m_socket->errorString() : QString()));
}

void FaceEmotionClientWorker::onTextMessageReceived(const QString& message)
{
    bool ok = false;
    const FaceEmotionFrame frame = parsePayload(message, &ok);
    if (ok) {
        if (!m_firstPayloadSeen) {
            m_firstPayloadSeen = true;
            emit logMessage(QStringLiteral("First camera payload received."));
        }
        emit faceFrameReady(frame);
        return;
    }
    ++m_invalidPayloads;
    // Logs the 1st, 25th, 50th and so on, so a stream of bad payloads does not flood the log.
    if (m_invalidPayloads == 1 || m_invalidPayloads % 25 == 0)
        emit logMessage(QStringLiteral("Skipped invalid camera payloads: %1").arg(m_invalidPayloads));
}

void FaceEmotionClientWorker::stop()
{
    // Must come before the close, or onDisconnected would start the timer again.
    m_running = false;
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    if (m_socket)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    // Sent even if no socket was ever opened, so receivers may see false more than once in a row.
    emit connectionStateChanged(false);
}
