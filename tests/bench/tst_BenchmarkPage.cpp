#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// The benchmark page names every benchmark the build makes, so that a newcomer finds each one.
class tst_BenchmarkPage : public QObject
{
    Q_OBJECT

private slots:
    void everyBenchmarkIsOnThePage()
    {
        QFile page(QStringLiteral(KESTRILON_SOURCE_DIR "/docs/benchmarks.md"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(page.readAll());
        const QDir folder(QStringLiteral(KESTRILON_SOURCE_DIR "/bench"));
        const QRegularExpression declared(QStringLiteral("kestrilon_bench\\((\\w+)"));
        QStringList missing;
        int found = 0;
        for (const QString &name : folder.entryList({QStringLiteral("*.cmake")}, QDir::Files)) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            auto it = declared.globalMatch(QString::fromUtf8(file.readAll()));
            while (it.hasNext()) {
                const QString program = QStringLiteral("bench_") + it.next().captured(1);
                ++found;
                // The name must be followed by a space, where arguments begin, or by the closing
                // backtick. Otherwise an entry for `bench_decoded_input_read` would also count as
                // one for bench_decoded_input.
                if (!text.contains(QStringLiteral("`") + program + QLatin1Char(' '))
                    && !text.contains(QStringLiteral("`") + program + QLatin1Char('`')))
                    missing << program;
            }
        }
        // A pattern that matched nothing would leave the list of missing names empty too, and the
        // test would pass without checking a name.
        QVERIFY2(found > 0, "no benchmark declared under bench/");
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
    }
};

QTEST_MAIN(tst_BenchmarkPage)
#include "tst_BenchmarkPage.moc"
