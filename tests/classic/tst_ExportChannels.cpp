/*
 * Checks the table that ExportChannels::rows returns: its size, row order, keys, labels and light
 * or dark shading, with and without the extended channels. The keys helper narrows the table to
 * one group and keeps the row order, so the tests can compare sizes and slices per group. Each
 * slot asks for the rows afresh, so no state passes between tests.
 */
#include "classic/ExportChannels.h"

#include <QSet>
#include <QtTest>

class tst_ExportChannels : public QObject
{
    Q_OBJECT

    static QStringList keys(bool extended, ExportChannels::Group group)
    {
        QStringList result;
        for (const ExportChannels::Row &row : ExportChannels::rows(extended)) {
            if (row.group == group)
                result << QString::fromUtf8(row.key);
        }
        return result;
    }

private slots:
    void counts_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("raw");
        // Both totals are the sum of the groups checked in counts: 3 + 11 + 11 + 30 + 20 = 75, and
        // the extended set has four more Raw rows for 79.
        QTest::newRow("plain") << false << 75 << 11;
        QTest::newRow("extended") << true << 79 << 15;
    }
    void counts()
    {
        QFETCH(bool, extended);
        QFETCH(int, total);
        QFETCH(int, raw);
        const auto rows = ExportChannels::rows(extended);
        QCOMPARE(rows.size(), total);
        QCOMPARE(keys(extended, ExportChannels::Group::Events).size(), 3);
        QCOMPARE(keys(extended, ExportChannels::Group::Raw).size(), raw);
        QCOMPARE(keys(extended, ExportChannels::Group::Ibi).size(), 11);
        QCOMPARE(keys(extended, ExportChannels::Group::Hrv).size(), 30);
        QCOMPARE(keys(extended, ExportChannels::Group::Camera).size(), 20);
        // A key used twice collapses in the set, so its size would fall below the total.
        QSet<QString> unique;
        for (const auto &row : rows)
            unique.insert(QString::fromUtf8(row.key));
        QCOMPARE(unique.size(), total);
    }

    void labelsCarryTheirKeys()
    {
        for (const auto &row : ExportChannels::rows(true)) {
            if (row.group == ExportChannels::Group::Camera)
                continue;
            QVERIFY2(QString::fromUtf8(row.label).endsWith(QStringLiteral(" (%1)").arg(QString::fromUtf8(row.key))),
                     row.label);
        }
    }

    void orderAndNamedKeys()
    {
        const auto rows = ExportChannels::rows(true);
        QCOMPARE(QString::fromUtf8(rows.first().key), QStringLiteral("event"));
        QCOMPARE(QString::fromUtf8(rows.last().key), QStringLiteral("puff_left"));
        QCOMPARE(keys(true, ExportChannels::Group::Raw).mid(10),
                 (QStringList{"co2", "pres2", "pres3", "res", "res2"}));
        const QStringList camera = keys(false, ExportChannels::Group::Camera);
        QCOMPARE(camera.at(3), QStringLiteral("hr_cam"));
        const QStringList hrv = keys(false, ExportChannels::Group::Hrv);
        QCOMPARE(hrv.mid(28), (QStringList{"hf_power_nu_epoch", "hf_power_nu_total"}));
        // Index 57: the last Events row is 2, then 15 Raw and 11 Ibi rows lead to 28, and position
        // 28 within Hrv lies 29 further on.
        QCOMPARE(QString::fromUtf8(rows.at(2 + 15 + 11 + 28 + 1).label),
                 QStringLiteral("Power of Low-Frequency range in normal units, epoch (hf_power_nu_epoch)"));
    }

    void untranslatedLabels()
    {
        QStringList shownAsTheyStand;
        for (const auto &row : ExportChannels::rows(true)) {
            if (!row.translated)
                shownAsTheyStand << QString::fromUtf8(row.key);
        }
        // Compared in table order, so swapping two of these rows fails as well.
        QCOMPARE(shownAsTheyStand,
                 (QStringList{"bpheg", "co2", "t1", "t2", "t3", "t4", "s", "p1", "p2", "v", "spo2"}));
    }

    void brushPattern()
    {
        QString pattern;
        for (const auto &row : ExportChannels::rows(true))
            pattern += row.dark ? QLatin1Char('D') : QLatin1Char('L');
        const QString events = "LDL";
        // Shading does not alternate through the whole table. The tenth Raw row is light, the five
        // after it are light and Ibi opens light, so seven light rows stand together.
        const QString raw = "DLDLDLDLDL" + QString("LLLLL");
        const QString ibi = "LDLDLDLDLDL";
        const QString hrv = QString("DL").repeated(15);
        const QString camera = QString("DL").repeated(10);
        QCOMPARE(pattern, events + raw + ibi + hrv + camera);
    }
};

QTEST_GUILESS_MAIN(tst_ExportChannels)
#include "tst_ExportChannels.moc"
