// A chart file of any bytes stored as a session's raw packets, as Stop does: exactly one row per
// whole 26-byte record (time = its index, the seven words, the key byte), the file unchanged, and
// a second fill of the session adds nothing.
#include "FuzzSupport.h"

#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"

#include <QDir>
#include <QtEndian>

#include <sqlite3.h>

namespace {

struct Place {
    QString chart;
    ClassicDatabase* db = nullptr;
};

Place& place()
{
    static Place p = [] {
        Place x;
        const QString root = Fuzz::workFolder() + QStringLiteral("/rawfill");
        QDir().mkpath(root);
        x.chart = root + QStringLiteral("/chart");
        // Its constructor makes the tables.
        x.db = new ClassicDatabase(root + QStringLiteral("/Kestrilon.db"));
        return x;
    }();
    return p;
}

QByteArray row(std::uint16_t bvp, std::uint8_t key)
{
    DevicePacket packet;
    packet.setU16At(0, bvp);
    packet.setU16At(4, std::uint16_t(bvp ^ 0x5a5a));
    const SaverEngine::ChartRowBytes bytes = SaverEngine::buildChartRow(packet, false, key);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QByteArray three = row(20000, 0) + row(21000, 'A') + row(65535, '9');
    return {{QStringLiteral("three-records"), three},
            {QStringLiteral("torn-last-record"), three + row(1, 'B').left(11)},
            {QStringLiteral("short"), row(7, 0).left(25)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 26 * 2000)
        return 0;
    Place& p = place();
    const QByteArray chart = Fuzz::bytes(data, size);
    FUZZ_REQUIRE(Fuzz::writeFile(p.chart, chart));
    FUZZ_REQUIRE(p.db->execute(QStringLiteral("DELETE FROM rawpacket;")));
    qint64 stored = -1;
    FUZZ_REQUIRE(p.db->fillRawPacketsFromChart(3, p.chart, &stored) == ClassicDatabase::RawFill::Stored);
    const int records = int(size / 26);
    FUZZ_REQUIRE(stored == records);
    // Rows once stored are never stored again; a file without a whole record stores none.
    FUZZ_REQUIRE(p.db->fillRawPacketsFromChart(3, p.chart)
                 == (records > 0 ? ClassicDatabase::RawFill::AlreadyStored : ClassicDatabase::RawFill::Stored));
    FUZZ_REQUIRE(Fuzz::readFile(p.chart) == chart);

    sqlite3_stmt* s = nullptr;
    FUZZ_REQUIRE(sqlite3_prepare_v2(p.db->handle(),
                                    "SELECT sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key "
                                    "FROM rawpacket ORDER BY id",
                                    -1, &s, nullptr) == SQLITE_OK);
    int k = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        FUZZ_REQUIRE(k < records);
        const auto* record = reinterpret_cast<const uchar*>(chart.constData()) + 26 * k;
        FUZZ_REQUIRE(sqlite3_column_int(s, 0) == 3);
        FUZZ_REQUIRE(sqlite3_column_int(s, 1) == k);
        for (int w = 0; w < 7; ++w)
            FUZZ_REQUIRE(sqlite3_column_int(s, 2 + w) == qFromLittleEndian<quint16>(record + 2 * w));
        FUZZ_REQUIRE(sqlite3_column_int(s, 9) == record[24]);
        ++k;
    }
    sqlite3_finalize(s);
    FUZZ_REQUIRE(k == records);
    return 0;
}
