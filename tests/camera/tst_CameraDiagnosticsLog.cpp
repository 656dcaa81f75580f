/*
 * Checks how the camera diagnostics log writes, filters and rotates its lines, using a fresh
 * temporary folder for each run. Each test writes short codes through the log object and then
 * reads the file from disk, so it is the bytes on disk that count. The rotation test runs once per
 * row of its data function, on either side of the size limit.
 */
#include "camera/CameraDiagnosticsLog.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The newline that ends the last line would give an empty piece; skipping it makes the list
    // size equal the number of lines.
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}

class tst_CameraDiagnosticsLog : public QObject
{
    Q_OBJECT
private slots:
    void linesAndRepeats()
    {
        QTemporaryDir dir;
        CameraDiagnosticsLog log(dir.path());
        QCOMPARE(log.path(), dir.path() + QStringLiteral("/camera-diagnostics.log"));
        log.write(QStringLiteral("helper_RuntimeError"));
        log.write(QStringLiteral("helper_RuntimeError"));
        log.write(QStringLiteral("helper_failure"));
        log.write(QStringLiteral("helper_RuntimeError"));
        // Five writes leave four lines: the second is dropped as a direct repeat, while the fourth
        // is kept because another code came between. After forgetLast the same code is written
        // again.
        log.forgetLast();
        log.write(QStringLiteral("helper_RuntimeError"));
        const QStringList got = lines(log.path());
        QCOMPARE(got.size(), 4);
        const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (\\S+)$"));
        QStringList codes;
        for (const QString& line : got) {
            const QRegularExpressionMatch m = form.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            codes << m.captured(1);
        }
        QCOMPARE(codes, (QStringList{"helper_RuntimeError", "helper_failure", "helper_RuntimeError", "helper_RuntimeError"}));
    }

    void rotatesOnlyPastOneMebibyte_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("exactly 1 MiB") << 1048576 << false;
        QTest::newRow("one byte more") << 1048577 << true;
    }

    void rotatesOnlyPastOneMebibyte()
    {
        QFETCH(int, size);
        QFETCH(bool, rotated);
        QTemporaryDir dir;
        CameraDiagnosticsLog log(dir.path());
        QFile old(log.path() + QStringLiteral(".previous"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older");
        old.close();
        QFile file(log.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        file.close();
        log.write(QStringLiteral("websocket_reconnect_pending"));
        if (rotated) {
            QCOMPARE(QFileInfo(log.path() + QStringLiteral(".previous")).size(), qint64(size));
            QCOMPARE(lines(log.path()).size(), 1);
        } else {
            // The appended line takes 49 bytes: 20 for the timestamp, one space, 27 for the code
            // and one newline. The old file keeps its five bytes, "older".
            QCOMPARE(QFileInfo(log.path()).size(), qint64(size) + 49);
            QCOMPARE(QFileInfo(log.path() + QStringLiteral(".previous")).size(), qint64(5));
        }
    }

    void anUnwritableLogIsSkipped()
    {
        QTemporaryDir dir;
        // This subfolder is never created, so the write cannot open its file, yet last() still has
        // to return the code.
        CameraDiagnosticsLog log(dir.path() + QStringLiteral("/missing"));
        log.write(QStringLiteral("helper_failure"));
        QCOMPARE(log.last(), QStringLiteral("helper_failure"));
        QVERIFY(!QFile::exists(log.path()));
    }
};

QTEST_GUILESS_MAIN(tst_CameraDiagnosticsLog)
#include "tst_CameraDiagnosticsLog.moc"
