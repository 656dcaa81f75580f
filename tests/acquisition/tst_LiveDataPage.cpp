#include "acquisition/LiveDataServer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

// The shipped page in a real browser: headless Chromium opens /localTX.html on a running
// server while packets flow, and the values arrive on the page.
class tst_LiveDataPage : public QObject {
    Q_OBJECT

private slots:
    void browserShowsTheValuesArriving();
};

void tst_LiveDataPage::browserShowsTheValuesArriving()
{
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty())
        QSKIP("Debian's chromium is not installed (scripts/deps installs it)");
    const QString page = QStringLiteral(KESTRILON_BINARY_DIR "/bin/localTX.html");
    QVERIFY(QFile::exists(page));

    LiveDataServer server("127.0.0.1", 0, 0, page);
    server.start();
    QVERIFY(server.isRunning());

    std::atomic<bool> stop{false};
    std::atomic<int> last{0};
    std::thread device([&] {
        for (int tmr = 1; !stop.load(); ++tmr) {
            DevicePacket payload;
            payload.setU16At(0, std::uint16_t(4000 + tmr % 1000)); // BVP
            payload.setU16At(22, 777);                             // CO2
            server.publishKind4Packet(tmr, payload);
            last.store(tmr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The page is read in real time through the browser's DevTools until it shows three
    // messages (the snapshot and two more) or 60 s passed: on virtual time a run often ended
    // before the feed's first batch came.
    const QRegularExpression count("<span id=\"count\">(\\d+)</span>");
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    QProcess driver;
    driver.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KESTRILON_SOURCE_DIR "/tests/acquisition/live_data_page.py"), browser,
                  QString("http://127.0.0.1:%1/localTX.html").arg(server.port()), profile.path(),
                  QStringLiteral("3"), QStringLiteral("60")});
    const bool finished = driver.waitForFinished(180000);
    if (!finished) {
        driver.kill();
        driver.waitForFinished();
    }
    const QByteArray browserErrors = driver.readAllStandardError();
    const QString dom = QString::fromUtf8(driver.readAllStandardOutput());
    // The publisher stops before any check can leave this function.
    stop.store(true);
    device.join();
    QVERIFY2(finished && driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0,
             browserErrors.constData());

    QVERIFY2(dom.contains("<span id=\"state\" class=\"open\">open</span>"), qPrintable(dom.left(2000)));
    const auto countMatch = count.match(dom);
    QVERIFY(countMatch.hasMatch());
    QVERIFY2(countMatch.captured(1).toInt() >= 3, qPrintable(countMatch.captured(1)));
    const QRegularExpression bvp("<td id=\"kind4-bv\">(\\d+)</td>");
    const auto bvpMatch = bvp.match(dom);
    QVERIFY(bvpMatch.hasMatch());
    QVERIFY(bvpMatch.captured(1).toInt() >= 4000);
    QVERIFY(dom.contains("<td id=\"kind4-co2\">777</td>"));
    const auto tmr = QRegularExpression("<span id=\"tmr\">(\\d+)</span>").match(dom);
    QVERIFY(tmr.hasMatch());
    QVERIFY(tmr.captured(1).toInt() > 1);
    QVERIFY(tmr.captured(1).toInt() <= last.load());
}

QTEST_GUILESS_MAIN(tst_LiveDataPage)
#include "tst_LiveDataPage.moc"
