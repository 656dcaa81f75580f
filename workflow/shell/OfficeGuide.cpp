/*
 * Reads the guide's topics from a JSON resource and looks up a topic or one of its translated
 * texts. Missing or malformed data comes back as an empty value, not an error, so callers test for
 * emptiness.
 */
#include "workflow/shell/OfficeGuide.h"

#include <QFile>
#include <QJsonDocument>
#include <QStringList>

QJsonArray parseOfficeGuideTopics(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    return document.isArray() ? document.array() : QJsonArray();
}

QJsonArray loadOfficeGuideTopics()
{
    QFile file(QStringLiteral(":/workflow/office-guide.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonArray();
    return parseOfficeGuideTopics(file.readAll());
}

QJsonObject findOfficeGuideTopic(const QString &id)
{
    const QJsonArray topics = loadOfficeGuideTopics();
    for (const QJsonValue &topic : topics) {
        const QJsonObject object = topic.toObject();
        // A missing "id" also reads as an empty string, so the contains check stops an empty `id`
        // from matching a topic that has none.
        if (object.value(QStringLiteral("id")).toString() == id && object.contains(QStringLiteral("id")))
            return object;
    }
    return QJsonObject();
}

QString officeGuideText(const QJsonObject &topic, const QString &field, const QString &languageCode)
{
    // A missing language yields an empty object, whose field then reads as empty text; no other
    // language is tried.
    return topic.value(languageCode).toObject().value(field).toString();
}

bool isKnownManagementRoute(const QString &route)
{
    static const QStringList routes = {"company", "users",   "people",  "cases",    "exams",
                                       "review",  "reports", "settings", "backup", "management"};
    return routes.contains(route, Qt::CaseSensitive);
}
