/*
 * Defines which fields an exam setup may hold, builds such a setup from form input and checks it.
 * examSetupFromForm only trims and assembles; validateExamSetup applies the rules and throws on
 * the first one broken, so a caller has to run it before relying on a setup. The key lists tie the
 * two together: the form function writes the text field keys, and the validator refuses any key
 * outside examSetupKeys.
 */
#include "next/workspace/ExamSetup.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonValue>
#include <QRegularExpression>

namespace KestrilonNext {

namespace {

// Counted in UTF-16 code units, as QString::size does: 4000 pass, 4001 fail.
constexpr int maximumSetupText = 4000;

// Tab and line feed are the only characters below 0x20 that pass. A carriage return is refused, so
// text with CR LF line ends fails.
bool hasUnsupportedControlExamSetup(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 && u != 0x09 && u != 0x0A)
            return true;
    }
    return false;
}

}

// Acts as the whitelist for validateExamSetup, so a new setup field has to be added here or any
// setup holding it is rejected.
QStringList examSetupKeys()
{
    return {QStringLiteral("contract"),
            QStringLiteral("purpose"),
            QStringLiteral("country_code"),
            QStringLiteral("region"),
            QStringLiteral("examinee_language"),
            QStringLiteral("commission_reference"),
            QStringLiteral("scope"),
            QStringLiteral("consent_procedure_reference"),
            QStringLiteral("recording_procedure_reference"),
            QStringLiteral("accommodations"),
            QStringLiteral("intended_recipients"),
            QStringLiteral("actor"),
            QStringLiteral("planning_confirmed")};
}

// These are the allowed keys without contract, purpose, actor and planning_confirmed, which
// examSetupFromForm fills from other arguments or a constant. A key added here but not to
// examSetupKeys would make every setup built from the form fail validation.
QStringList examSetupTextFieldKeys()
{
    QStringList keys = {QStringLiteral("country_code"),
                        QStringLiteral("region"),
                        QStringLiteral("examinee_language"),
                        QStringLiteral("commission_reference"),
                        QStringLiteral("scope"),
                        QStringLiteral("consent_procedure_reference"),
                        QStringLiteral("recording_procedure_reference"),
                        QStringLiteral("accommodations"),
                        QStringLiteral("intended_recipients")};
    keys.sort();
    return keys;
}

QStringList examPurposeCodes()
{
    return {QStringLiteral("specific_event"), QStringLiteral("employment_screening"), QStringLiteral("other")};
}

void validateExamSetup(const QJsonObject &setup)
{
    const QStringList allowed = examSetupKeys();
    const QString confirmedKey = QStringLiteral("planning_confirmed");
    // QJsonObject iterates in ascending key order, the order the rules are checked in.
    for (auto it = setup.constBegin(); it != setup.constEnd(); ++it) {
        if (!allowed.contains(it.key()))
            throw Error(QStringLiteral("Unsupported exam setup field"));
        // The one field that is not text; its type and value are checked after the loop.
        if (it.key() == confirmedKey)
            continue;
        if (!it.value().isString() || it.value().toString().size() > maximumSetupText)
            throw Error(QStringLiteral("Exam setup text must be bounded text"));
        if (hasUnsupportedControlExamSetup(it.value().toString()))
            throw Error(QStringLiteral("Unsupported control character in exam setup"));
    }
    const QJsonValue contract = setup.value(QStringLiteral("contract"));
    const QJsonValue confirmed = setup.value(confirmedKey);
    if (!contract.isString() || contract.toString() != QLatin1String("exam-setup-1") || !confirmed.isBool()
        || !confirmed.toBool())
        throw Error(QStringLiteral("Explicit development planning confirmation required"));
    if (!examPurposeCodes().contains(setup.value(QStringLiteral("purpose")).toString()))
        throw Error(QStringLiteral("Select an explicit examination purpose"));
    // Anchored at the very end: "$" alone would also accept a trailing line feed.
    static const QRegularExpression country(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z]{2}")));
    // "DE" passes, while "de", "DEU" and a missing code fail. Only the form of the code is tested,
    // not whether such a country exists.
    if (!country.match(setup.value(QStringLiteral("country_code")).toString()).hasMatch())
        throw Error(QStringLiteral("Country declaration requires two uppercase letters; it is not legal clearance"));
    // Text made up of blanks counts as missing. Region and accommodations are not in this list, so
    // they may be empty or absent.
    for (const char *key : {"examinee_language", "commission_reference", "scope", "consent_procedure_reference",
                            "recording_procedure_reference", "intended_recipients", "actor"}) {
        if (setup.value(QLatin1String(key)).toString().trimmed().isEmpty())
            throw Error(QStringLiteral("Required exam setup field missing: ") + QLatin1String(key));
    }
}

// Does not validate: with planningConfirmed false it still returns a setup, which
// validateExamSetup then refuses. Trimming lets a typed " DE " pass the country rule later.
QJsonObject examSetupFromForm(const QString &purpose, const QString &actor, bool planningConfirmed,
                              const QMap<QString, QString> &fieldTexts)
{
    QJsonObject setup{
        {QStringLiteral("contract"), QStringLiteral("exam-setup-1")},
        {QStringLiteral("purpose"), purpose},
        {QStringLiteral("actor"), actor.trimmed()},
        {QStringLiteral("planning_confirmed"), planningConfirmed},
    };
    // A key missing from fieldTexts is written as empty text, and entries under other keys are
    // ignored.
    for (const QString &key : examSetupTextFieldKeys())
        setup.insert(key, fieldTexts.value(key).trimmed());
    return setup;
}

// Stores the setup as given, without checking it.
QJsonObject developmentExamObject(const QJsonObject &setup)
{
    return QJsonObject{
        {QStringLiteral("mode"), QStringLiteral("development_rehearsal")},
        {QStringLiteral("title"), QStringLiteral("Development exam")},
        {QStringLiteral("setup"), setup},
    };
}

// Only an absent purpose gets the default. One that is present but not text reads as empty, which
// is not among examPurposeCodes, so it is not mistaken for "specific_event".
QString planPurposeOf(const QJsonObject &object)
{
    const QString key = QStringLiteral("purpose");
    if (!object.contains(key))
        return QStringLiteral("specific_event");
    return object.value(key).toString();
}

}
