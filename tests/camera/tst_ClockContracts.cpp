/*
 * Checks qpcNow() against a replaceable tick source, and requireNativeSourceClock() against JSON
 * clock descriptions. The counter tests swap in fixed tick functions, and cleanup() puts the
 * normal source back. The clock tests start from one valid description and change at most one
 * member per data row, so a failure points at that member. A good description gives its frequency
 * back; a bad one must throw std::runtime_error with one of two messages, for the contract or for
 * the integer encoding.
 */
#include "camera/ClockContracts.h"
#include "platform/MonotonicClock.h"

#include <QJsonObject>
#include <QtTest>

#include <stdexcept>

namespace {

// The integers are decimal text: a JSON number held as a double is exact only up to 2^53, too
// small for 64-bit ticks.
QJsonObject validClock()
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), QStringLiteral("2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f")},
        {QStringLiteral("origin_ticks"), QStringLiteral("123456789")},
        {QStringLiteral("frequency"), QStringLiteral("1000000000")},
    };
}

std::uint64_t zeroTicks() { return 0; }
// 2^63, one more than a signed 64-bit integer can hold.
std::uint64_t hugeTicks() { return 0x8000000000000000ULL; }
std::uint64_t fixedTicks() { return 42; }

}

class tst_ClockContracts : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and data row, also after a failed one, so a fake
    // source cannot leak into the next test.
    void cleanup() { MonotonicClock::setSourceForTesting(nullptr); }

    void qpcNowReadsTheMonotonicClock()
    {
        const std::uint64_t first = qpcNow();
        const std::uint64_t second = qpcNow();
        QVERIFY(first > 0);
        // Two quick reads may fall on the same tick, so equal values are allowed.
        QVERIFY(second >= first);
        MonotonicClock::setSourceForTesting(&fixedTicks);
        // The exact 42 shows that the value comes from the installed source, unscaled.
        QCOMPARE(qpcNow(), std::uint64_t(42));
    }

    void qpcNowAnswersZeroForAnUnusableCounter()
    {
        MonotonicClock::setSourceForTesting(&zeroTicks);
        QCOMPARE(qpcNow(), std::uint64_t(0));
        // Beyond the signed range the counter would read negative.
        MonotonicClock::setSourceForTesting(&hugeTicks);
        QCOMPARE(qpcNow(), std::uint64_t(0));
    }

    void acceptsAClockAndReturnsItsFrequency_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<quint64>("frequency");
        QTest::newRow("as built") << QString() << QJsonValue() << quint64(1000000000);
        QTest::newRow("upper-case id") << QStringLiteral("clock_id")
                                       << QJsonValue(QStringLiteral("2F6C1B8E-4D3A-4C1E-9B7A-0A1B2C3D4E5F"))
                                       << quint64(1000000000);
        QTest::newRow("braced id") << QStringLiteral("clock_id")
                                   << QJsonValue(QStringLiteral("{2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f}"))
                                   << quint64(1000000000);
        // 2^64 - 1 is accepted, so the frequency, unlike the counter, may use the full unsigned
        // range.
        QTest::newRow("largest frequency") << QStringLiteral("frequency")
                                           << QJsonValue(QStringLiteral("18446744073709551615"))
                                           << quint64(18446744073709551615ULL);
        QTest::newRow("extra member ignored") << QStringLiteral("extra") << QJsonValue(7)
                                              << quint64(1000000000);
    }

    void acceptsAClockAndReturnsItsFrequency()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(quint64, frequency);
        QJsonObject clock = validClock();
        if (!member.isEmpty())
            clock.insert(member, value);
        // std::uint64_t and quint64 can be different types of the same width, and QCOMPARE needs
        // both sides alike.
        QCOMPARE(quint64(requireNativeSourceClock(clock)), frequency);
    }

    void refusesAnInvalidClock_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        const QString contract = QStringLiteral("Invalid source clock contract");
        const QString encoding = QStringLiteral("Invalid source-clock integer encoding");
        QTest::newRow("other contract") << QStringLiteral("contract")
                                        << QJsonValue(QStringLiteral("native-source-clock-2")) << contract;
        // An undefined value is the mark for removing the member instead of replacing it.
        QTest::newRow("contract missing") << QStringLiteral("contract") << QJsonValue(QJsonValue::Undefined) << contract;
        QTest::newRow("other clock") << QStringLiteral("clock")
                                     << QJsonValue(QStringLiteral("device_time")) << contract;
        QTest::newRow("nil id") << QStringLiteral("clock_id")
                                << QJsonValue(QStringLiteral("00000000-0000-0000-0000-000000000000")) << contract;
        QTest::newRow("id not a uuid") << QStringLiteral("clock_id") << QJsonValue(QStringLiteral("clock-7")) << contract;
        QTest::newRow("id a number") << QStringLiteral("clock_id") << QJsonValue(7) << contract;
        QTest::newRow("origin leading zero") << QStringLiteral("origin_ticks") << QJsonValue(QStringLiteral("0123")) << encoding;
        QTest::newRow("origin zero") << QStringLiteral("origin_ticks") << QJsonValue(QStringLiteral("0")) << encoding;
        QTest::newRow("origin sign") << QStringLiteral("origin_ticks") << QJsonValue(QStringLiteral("+5")) << encoding;
        // 2^64 has 20 digits, as many as the largest accepted frequency, so a check on length
        // alone would not catch it.
        QTest::newRow("origin 20 digits") << QStringLiteral("origin_ticks")
                                          << QJsonValue(QStringLiteral("18446744073709551616")) << encoding;
        // The type matters as well as the value: a JSON number is refused where decimal text is
        // expected.
        QTest::newRow("origin a number") << QStringLiteral("origin_ticks") << QJsonValue(5) << encoding;
        QTest::newRow("frequency blank") << QStringLiteral("frequency") << QJsonValue(QStringLiteral(" 5")) << encoding;
    }

    void refusesAnInvalidClock()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        QJsonObject clock = validClock();
        if (value.isUndefined())
            clock.remove(member);
        else
            clock.insert(member, value);
        try {
            requireNativeSourceClock(clock);
            // Reached only if nothing was thrown, so wrongly accepting a clock fails the row.
            QFAIL("accepted");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()), message);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ClockContracts)
#include "tst_ClockContracts.moc"
