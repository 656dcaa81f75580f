/*
 * Runs intakeFieldsFromRows through a data table that pairs one fact's state and value with either
 * the expected refusal or the JSON value to be stored. valueRule_data supplies the cases, and
 * valueRule puts each into the second of two rows, so the pass cases also show that both rows
 * become entries of the result. The rule under test is that a nonblank value may stand only beside
 * a state that can carry one.
 */
#include "evidence/KestrilonNextError.h"
#include "next/intake/IntakeForm.h"

#include <QJsonObject>
#include <QTest>

using KestrilonNext::IntakeFormRow;
using KestrilonNext::intakeFieldsFromRows;

class tst_IntakeForm : public QObject
{
    Q_OBJECT

private slots:
    void valueRule_data();
    void valueRule();
};

void tst_IntakeForm::valueRule_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QJsonValue>("stored");

    // These two rows expect the text back unchanged, so the blanks around " Haifa " must survive.
    QTest::newRow("reported keeps its value") << "reported" << "Haifa" << false << QJsonValue(QStringLiteral("Haifa"));
    QTest::newRow("disputed keeps its value") << "disputed" << " Haifa " << false << QJsonValue(QStringLiteral(" Haifa "));
    // QJsonValue(QString()) is an empty JSON string while QJsonValue() is null, so an empty
    // reported value stays distinguishable from a fact without one.
    QTest::newRow("reported, empty") << "reported" << "" << false << QJsonValue(QString());
    // Three spaces count as no value here, so the row is accepted and null is stored, whereas
    // "\tx" further down still holds text and is refused.
    QTest::newRow("declined, spaces only") << "declined" << "   " << false << QJsonValue();
    QTest::newRow("not asked, empty") << "not_asked" << "" << false << QJsonValue();
    QTest::newRow("declined with a value") << "declined" << "Haifa" << true << QJsonValue();
    QTest::newRow("unknown with a value") << "unknown" << "x" << true << QJsonValue();
    QTest::newRow("not applicable with a value") << "not_applicable" << "\tx" << true << QJsonValue();
    QTest::newRow("no state with a value") << "" << "x" << true << QJsonValue();
}

void tst_IntakeForm::valueRule()
{
    QFETCH(QString, state);
    QFETCH(QString, value);
    QFETCH(bool, refused);
    QFETCH(QJsonValue, stored);
    const QVector<IntakeFormRow> rows{
        {QStringLiteral("preferred_name"), QStringLiteral("not_asked"), QString(), QString(), QString()},
        {QStringLiteral("occupation"), state, value, QStringLiteral("Interview 3, p. 2"), QStringLiteral("Addressing")}};
    if (refused) {
        try {
            intakeFieldsFromRows(rows);
            // Reached when nothing was thrown; QFAIL then ends the test as failed.
            QFAIL("refusal expected");
        } catch (const KestrilonNext::Error &error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("Clear the value when marking a fact unknown/not asked/declined/not applicable; "
                                    "no hidden retained value"));
        }
        return;
    }
    const QJsonObject fields = intakeFieldsFromRows(rows);
    QCOMPARE(fields.size(), 2);
    const QJsonObject fact = fields.value(QStringLiteral("occupation")).toObject();
    QCOMPARE(fact.value(QStringLiteral("state")).toString(), state);
    QCOMPARE(fact.value(QStringLiteral("value")), stored);
    QCOMPARE(fact.value(QStringLiteral("source_reference")).toString(), QStringLiteral("Interview 3, p. 2"));
    QCOMPARE(fact.value(QStringLiteral("purpose")).toString(), QStringLiteral("Addressing"));
    QVERIFY(fields.value(QStringLiteral("preferred_name")).toObject().value(QStringLiteral("value")).isNull());
}

QTEST_GUILESS_MAIN(tst_IntakeForm)
#include "tst_IntakeForm.moc"
