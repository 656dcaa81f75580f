// The room-microphone list as the operating system names its inputs, and inventories as JSON:
// the setup rules never crash, and an inventory they accept binds each of its microphones.
#include "FuzzSupport.h"

#include "classic/window/RoomAudioSetup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>
#include <exception>

namespace {

bool accepted(const QJsonArray& inventory)
{
    try {
        validateMicrophoneInventory(inventory);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Binding one microphone reads the whole inventory, so checking every one is quadratic: a long
// inventory has its first, its last and entries spread between checked, to stay within a second.
constexpr int kCheckedEntries = 32;

void checkInventory(const QJsonArray& inventory)
{
    const bool ok = accepted(inventory);
    const int n = inventory.size();
    for (int k = 0; k < std::min(n, kCheckedEntries); ++k) {
        const int i = n <= kCheckedEntries ? k : int(qint64(k) * (n - 1) / (kCheckedEntries - 1));
        const QJsonObject o = inventory.at(i).toObject();
        const QJsonValue id = o.value(QStringLiteral("id"));
        // An id a 64-bit integer cannot hold is never accepted; converting it would be undefined.
        const double idValue = id.toDouble();
        const qint64 idKey = idValue >= -9.0e18 && idValue <= 9.0e18 ? qint64(idValue) : -1;
        const QString label = o.value(QStringLiteral("label")).toString();
        bool bound = false;
        try {
            requireBoundRoomMicrophone(preparedAudioSetup(idKey, label, 1, 48000), inventory);
            bound = true;
        } catch (const std::exception&) {
        }
        if (ok && !inventory.isEmpty() && !bound)
            Fuzz::fail("an accepted inventory binds each of its microphones");
        if (ok && countMicrophoneMatches(inventory, idKey, label) != 1)
            Fuzz::fail("an accepted inventory names each microphone once");
    }
}

}

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("names.txt"), "Room microphone\nUSB Audio Device\n"},
            {QStringLiteral("inventory.json"),
             R"([{"id":0,"label":"Room microphone"},{"id":4294967294,"label":"Array"}])"},
            {QStringLiteral("repeated.json"), R"([{"id":3,"label":"A"},{"id":3,"label":"B"}])"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::workFolder();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isArray()) {
        checkInventory(document.array());
        return 0;
    }
    // Names one per line, as the input list keys them.
    QMap<QString, int> devices;
    int index = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString name = QString::fromUtf8(line);
        devices.insert(name + QStringLiteral(" [") + QString::number(index) + QLatin1Char(']'), index);
        ++index;
    }
    const QJsonArray inventory = microphoneInventoryFrom(devices);
    for (int i = 1; i < inventory.size(); ++i) {
        if (inventory[i - 1].toObject().value(QStringLiteral("id")).toInt()
            >= inventory[i].toObject().value(QStringLiteral("id")).toInt())
            Fuzz::fail("the inventory is in ascending id order");
    }
    checkInventory(inventory);
    return 0;
}
