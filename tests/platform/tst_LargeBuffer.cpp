#include "platform/LargeBuffer.h"

#include <QTest>

#include <cstdint>
#include <numeric>
#include <vector>

using KestrilonPlatform::LargeBufferAllocator;

class tst_LargeBuffer : public QObject
{
    Q_OBJECT

private slots:
    void holdsWhatWasWritten_data();
    void holdsWhatWasWritten();
    void growsAndCopiesWithoutLoss();
    void refusesAnImpossibleSize();
};

void tst_LargeBuffer::holdsWhatWasWritten_data()
{
    QTest::addColumn<qulonglong>("count");
    QTest::newRow("empty") << qulonglong(0);
    QTest::newRow("heap") << qulonglong(1000);
    QTest::newRow("just below mapping") << qulonglong((4u << 20) / sizeof(double) - 1);
    QTest::newRow("mapped, whole huge pages") << qulonglong((4u << 20) / sizeof(double));
    QTest::newRow("mapped, partial huge page") << qulonglong((6u << 20) / sizeof(double) + 3);
}

void tst_LargeBuffer::holdsWhatWasWritten()
{
    QFETCH(qulonglong, count);
    std::vector<double, LargeBufferAllocator<double>> values(count);
    std::iota(values.begin(), values.end(), 0.5);
    for (size_t i = 0; i < values.size(); i += 4093)
        QCOMPARE(values[i], double(i) + 0.5);
    if (!values.empty()) {
        QCOMPARE(values.back(), double(count - 1) + 0.5);
        // Mapped buffers start on a huge page.
        if (count * sizeof(double) >= (4u << 20))
            QCOMPARE(reinterpret_cast<std::uintptr_t>(values.data()) % (2u << 20), std::uintptr_t(0));
    }
}

void tst_LargeBuffer::growsAndCopiesWithoutLoss()
{
    std::vector<std::uint32_t, LargeBufferAllocator<std::uint32_t>> values;
    for (std::uint32_t i = 0; i < 3000000; ++i)
        values.push_back(i * 7u);
    auto copy = values;
    auto moved = std::move(values);
    QCOMPARE(copy.size(), size_t(3000000));
    QVERIFY(copy == moved);
    QCOMPARE(copy[2999999], std::uint32_t(2999999u * 7u));
}

void tst_LargeBuffer::refusesAnImpossibleSize()
{
    LargeBufferAllocator<double> allocator;
    QVERIFY_EXCEPTION_THROWN(allocator.allocate(static_cast<size_t>(-1) / 4), std::bad_alloc);
    QVERIFY_EXCEPTION_THROWN(allocator.allocate(size_t(1) << 60), std::bad_alloc);
}

QTEST_APPLESS_MAIN(tst_LargeBuffer)
#include "tst_LargeBuffer.moc"
