/*
 * Checks the rules for an exam setup object by changing a valid one and comparing the message that
 * validateExamSetup gives. The data functions fill a table, and the slot of the same name runs
 * once per row, where "<no error>" stands for an accepted setup. The rows depend on examSetup()
 * being valid as it stands, since a row shows one rule by breaking just that one. Further slots
 * pin which rule wins when several are broken, how a plan's purpose is read, and the fixed key
 * lists.
 */
#include "tests/next/StoreTestSupport.h"

#include "next/workspace/ExamSetup.h"

using namespace StoreTest;
using KestrilonNext::validateExamSetup;

class tst_ExamSetup : public QObject
{
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void firstBrokenRuleInKeyOrder();
    void planPurpose_data();
    void planPurpose();
    void keys();
};

void tst_ExamSetup::validation_data()
{
    QTest::addColumn<QJsonObject>("setup");
    QTest::addColumn<QString>("message");
    const QJsonObject ok = examSetup();
    // Works on a copy of the valid setup, so rows don't affect one another. An Undefined value
    // removes the key, which lets a row tell an absent field from an empty or null one.
    auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject s = ok;
        if (value.isUndefined())
            s.remove(QLatin1String(key));
        else
            s.insert(QLatin1String(key), value);
        return s;
    };
    const QString missing = QStringLiteral("Required exam setup field missing: ");
    const QString confirmation = QStringLiteral("Explicit development planning confirmation required");
    const QString country = QStringLiteral("Country declaration requires two uppercase letters; it is not legal clearance");

    QTest::newRow("valid") << ok << "<no error>";
    QTest::newRow("extra notes") << with("notes", "x") << "Unsupported exam setup field";
    QTest::newRow("capital key") << with("Scope", "x") << "Unsupported exam setup field";
    // The confirmation has to be the JSON boolean true: neither the text "true" nor the number 1
    // is converted.
    QTest::newRow("confirmation as text") << with("planning_confirmed", "true") << confirmation;
    QTest::newRow("confirmation as 1") << with("planning_confirmed", 1) << confirmation;
    QTest::newRow("confirmation false") << with("planning_confirmed", false) << confirmation;
    QTest::newRow("no confirmation") << with("planning_confirmed", QJsonValue::Undefined) << confirmation;
    // A missing or different contract gives the same message as a missing confirmation.
    QTest::newRow("no contract") << with("contract", QJsonValue::Undefined) << confirmation;
    QTest::newRow("other contract") << with("contract", "exam-setup-2") << confirmation;
    QTest::newRow("capital purpose") << with("purpose", "Specific_event") << "Select an explicit examination purpose";
    QTest::newRow("no purpose") << with("purpose", QJsonValue::Undefined) << "Select an explicit examination purpose";
    QTest::newRow("screening") << with("purpose", "employment_screening") << "<no error>";
    QTest::newRow("other") << with("purpose", "other") << "<no error>";
    QTest::newRow("us") << with("country_code", "us") << country;
    QTest::newRow("USA") << with("country_code", "USA") << country;
    QTest::newRow("U1") << with("country_code", "U1") << country;
    // A line feed passes in ordinary text, as a row below shows, so the country rule has to refuse
    // this three-character value itself. A pattern ending in a plain $ could let it through.
    QTest::newRow("US line feed") << with("country_code", "US\n") << country;
    QTest::newRow("no country") << with("country_code", QJsonValue::Undefined) << country;
    QTest::newRow("US") << with("country_code", "US") << "<no error>";
    // Spaces alone count as missing for a required field.
    QTest::newRow("blank scope") << with("scope", "   ") << missing + "scope";
    QTest::newRow("no actor") << with("actor", QJsonValue::Undefined) << missing + "actor";
    QTest::newRow("empty actor") << with("actor", "") << missing + "actor";
    QTest::newRow("empty recipients") << with("intended_recipients", "") << missing + "intended_recipients";
    QTest::newRow("empty region") << with("region", "") << "<no error>";
    QTest::newRow("no region or accommodations")
        << [&] { QJsonObject s = with("region", QJsonValue::Undefined); s.remove(QStringLiteral("accommodations")); return s; }()
        << "<no error>";
    // Line feed and tab are the control characters accepted here; carriage return is not.
    QTest::newRow("line feed and tab") << with("scope", "one\ntwo\tthree") << "<no error>";
    QTest::newRow("carriage return") << with("scope", "one\rtwo") << "Unsupported control character in exam setup";
    // The limit is inclusive: 4000 characters pass and 4001 fail.
    QTest::newRow("4000") << with("scope", QString(4000, QLatin1Char('s'))) << "<no error>";
    QTest::newRow("4001") << with("scope", QString(4001, QLatin1Char('s'))) << "Exam setup text must be bounded text";
    QTest::newRow("number") << with("region", 5) << "Exam setup text must be bounded text";
    // A null value is refused as not being text, although leaving the same key out is accepted.
    QTest::newRow("null") << with("accommodations", QJsonValue::Null) << "Exam setup text must be bounded text";
}

void tst_ExamSetup::validation()
{
    QFETCH(QJsonObject, setup);
    QFETCH(QString, message);
    QCOMPARE(messageOf([&] { validateExamSetup(setup); }), message);
}

void tst_ExamSetup::firstBrokenRuleInKeyOrder()
{
    QJsonObject setup = examSetup();
    // "accommodations" comes before "scope": its control character is reported first.
    setup.insert(QStringLiteral("scope"), QString(4001, QLatin1Char('s')));
    setup.insert(QStringLiteral("accommodations"), QStringLiteral("a\x01"));
    QCOMPARE(messageOf([&] { validateExamSetup(setup); }), QStringLiteral("Unsupported control character in exam setup"));
    // Field checks come before the confirmation.
    setup = examSetup();
    setup.insert(QStringLiteral("planning_confirmed"), false);
    // The unknown key also holds a number, yet the message is about the key, so the name is judged
    // before the value.
    setup.insert(QStringLiteral("zzz"), 1);
    QCOMPARE(messageOf([&] { validateExamSetup(setup); }), QStringLiteral("Unsupported exam setup field"));
    // Missing fields are named in their fixed order.
    setup = examSetup();
    // By key order "actor" would come first, so this pair shows that missing fields follow a
    // separate order.
    setup.insert(QStringLiteral("actor"), QString());
    setup.insert(QStringLiteral("examinee_language"), QString());
    QCOMPARE(messageOf([&] { validateExamSetup(setup); }),
             QStringLiteral("Required exam setup field missing: examinee_language"));
}

void tst_ExamSetup::planPurpose_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("purpose");
    QTest::newRow("absent") << QJsonObject() << "specific_event";
    // The default applies to an absent key; a present value that is empty or not text gives an
    // empty purpose instead.
    QTest::newRow("empty") << QJsonObject{{"purpose", ""}} << "";
    QTest::newRow("number") << QJsonObject{{"purpose", 3}} << "";
    QTest::newRow("screening") << QJsonObject{{"purpose", "employment_screening"}} << "employment_screening";
}

void tst_ExamSetup::planPurpose()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, purpose);
    QCOMPARE(KestrilonNext::planPurposeOf(object), purpose);
}

void tst_ExamSetup::keys()
{
    // The nine text fields below plus actor, contract, planning_confirmed and purpose make 13.
    QCOMPARE(KestrilonNext::examSetupKeys().size(), 13);
    QCOMPARE(KestrilonNext::examSetupTextFieldKeys(),
             QStringList({"accommodations", "commission_reference", "consent_procedure_reference", "country_code",
                          "examinee_language", "intended_recipients", "recording_procedure_reference", "region", "scope"}));
    // The order counts as well: the page's purpose list is expected to offer the codes in this
    // sequence.
    QCOMPARE(KestrilonNext::examPurposeCodes(), QStringList({"specific_event", "employment_screening", "other"}));
}

QTEST_GUILESS_MAIN(tst_ExamSetup)

#include "tst_ExamSetup.moc"
