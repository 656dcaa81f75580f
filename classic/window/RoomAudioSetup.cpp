/*
 * Builds the JSON records for a room microphone choice and checks them against a list of the
 * inputs present. A device map becomes an id-and-label array, and a prepared setup is later
 * matched to such an array by both fields. The functions share no state, so the caller passes in
 * the setup and the inventory each time. The final binding check repeats the inventory rules
 * itself, so it does not depend on an earlier validation call.
 */
#include "classic/window/RoomAudioSetup.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioSession.h"

#include <QSet>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr int inventoryBound = 256;
constexpr double largestDeviceId = 4294967294.0;

bool wholeIdInRange(const QJsonValue& id)
{
    if (!id.isDouble())
        return false;
    const double v = id.toDouble();
    return std::isfinite(v) && v >= 0.0 && v <= largestDeviceId && std::floor(v) == v;
}

}

QJsonObject offAudioSetup()
{
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-audio-setup-1")},
                       {QStringLiteral("mode"), QStringLiteral("off")},
                       {QStringLiteral("capture_enabled"), false}};
}

QJsonObject preparedAudioSetup(qint64 deviceId, const QString& deviceLabel, int channels, int sampleRate)
{
    // The id is stored as a double, the JSON number type, which is exact for whole numbers up to
    // 2^53. capture_enabled stays false here too, and requireBoundRoomMicrophone refuses a setup
    // where it is anything else.
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-audio-setup-1")},
                       {QStringLiteral("mode"), QStringLiteral("prepared_metadata_only")},
                       {QStringLiteral("device_id"), double(deviceId)},
                       {QStringLiteral("device_label"), deviceLabel},
                       {QStringLiteral("channels"), channels},
                       {QStringLiteral("sample_rate"), sampleRate},
                       {QStringLiteral("bits_per_sample"), 16},
                       {QStringLiteral("recording_authorization_declared"), true},
                       {QStringLiteral("capture_enabled"), false}};
}

QJsonArray microphoneInventoryFrom(const QMap<QString, int>& devices)
{
    QVector<std::pair<int, QString>> entries;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        // The suffix is cut only when its number equals the entry's own value: "Mic [2]" with
        // value 2 becomes "Mic", but with value 3 it stays whole.
        QString label = it.key();
        const QString suffix = QStringLiteral(" [") + QString::number(it.value()) + QLatin1Char(']');
        if (label.endsWith(suffix))
            label.chop(suffix.size());
        entries.append({it.value(), label});
    }
    // The map iterates in text order, where "Mic [10]" precedes "Mic [2]", so the entries are
    // sorted by number.
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, QString>& a, const std::pair<int, QString>& b) { return a.first < b.first; });
    QJsonArray inventory;
    for (const auto& e : entries)
        inventory.append(QJsonObject{{QStringLiteral("id"), e.first}, {QStringLiteral("label"), e.second}});
    return inventory;
}

void validateMicrophoneInventory(const QJsonArray& inventory)
{
    if (inventory.size() > inventoryBound)
        throw std::runtime_error("device bound");
    QSet<qint64> seen;
    for (const QJsonValue& entry : inventory) {
        if (!entry.isObject())
            throw std::runtime_error("invalid inventory");
        const QJsonObject o = entry.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        // A missing or non-string label reads as an empty string and is refused with the blank
        // ones.
        if (!wholeIdInRange(id) || o.value(QStringLiteral("label")).toString().trimmed().isEmpty())
            throw std::runtime_error("invalid inventory");
        const qint64 key = qint64(id.toDouble());
        if (seen.contains(key))
            throw std::runtime_error("invalid inventory");
        seen.insert(key);
    }
}

int countMicrophoneMatches(const QJsonArray& inventory, qint64 deviceId, const QString& deviceLabel)
{
    int count = 0;
    for (const QJsonValue& entry : inventory) {
        const QJsonObject o = entry.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        // Labels are compared exactly, including case and outer spaces. An entry that is not an
        // object reads as an empty one and is not counted.
        if (id.isDouble() && id.toDouble() == double(deviceId) && o.value(QStringLiteral("label")).toString() == deviceLabel)
            ++count;
    }
    return count;
}

void requireBoundRoomMicrophone(const QJsonObject& setup, const QJsonArray& inventory)
{
    using KestrilonNext::Error;
    // A missing key yields an undefined value, which equals none of these, so an absent
    // capture_enabled is refused as well as a true one.
    if (setup.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-audio-setup-1"))
        || setup.value(QStringLiteral("mode")) != QJsonValue(QStringLiteral("prepared_metadata_only"))
        || setup.value(QStringLiteral("capture_enabled")) != QJsonValue(false))
        throw Error(QStringLiteral("Room audio setup is unavailable"));
    validatePreparedRoomAudioFormat(setup);
    if (inventory.size() > inventoryBound)
        throw Error(QStringLiteral("Room microphone inventory exceeds the bound"));
    const QString changed = QStringLiteral("Selected room microphone changed; refresh setup before recording");
    if (inventory.isEmpty())
        throw Error(changed);
    const QJsonValue wantedId = setup.value(QStringLiteral("device_id"));
    const QString wantedLabel = setup.value(QStringLiteral("device_label")).toString();
    QSet<qint64> seen;
    int matches = 0;
    // The loop runs on after a match, so a malformed or duplicate entry further down still refuses
    // the whole inventory.
    for (const QJsonValue& entry : inventory) {
        if (!entry.isObject())
            throw Error(QStringLiteral("Invalid room microphone inventory"));
        const QJsonObject o = entry.toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        if (!wholeIdInRange(id))
            throw Error(QStringLiteral("Invalid room audio count or time"));
        const QJsonValue label = o.value(QStringLiteral("label"));
        const qint64 key = qint64(id.toDouble());
        if (!label.isString() || label.toString().trimmed().isEmpty() || seen.contains(key))
            throw Error(QStringLiteral("Ambiguous room microphone inventory"));
        seen.insert(key);
        if (id.toDouble() == wantedId.toDouble() && label.toString() == wantedLabel)
            ++matches;
    }
    // Ids are unique by now, so matches is 0 or 1. If the setup names id 2 "Mic" and that input is
    // now listed as id 3, the count is 0 and the choice must be refreshed.
    if (matches != 1)
        throw Error(changed);
}
