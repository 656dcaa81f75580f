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

    // Headless Chromium runs the page on virtual time, which passes far faster than the feed's
    // 50 ms batches: a run often ends before the socket has opened or before three batches came.
    // Such a run says nothing about the page; it is run again, up to 30 times (about half a
    // second each).
    const QRegularExpression count("<span id=\"count\">(\\d+)</span>");
    QString dom;
    bool finished = true;
    QByteArray browserErrors;
    for (int attempt = 0; attempt < 30 && finished; ++attempt) {
        QTemporaryDir profile;
        QProcess chromium;
        // Chromium keeps its crash reports under the config folder whatever its profile folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
        chromium.setProcessEnvironment(environment);
        chromium.start(browser, {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--user-data-dir=" + profile.path(), "--virtual-time-budget=5000", "--dump-dom",
                                 QString("http://127.0.0.1:%1/localTX.html").arg(server.port())});
        finished = profile.isValid() && chromium.waitForFinished(120000);
        if (!finished) {
            chromium.kill();
            chromium.waitForFinished();
        }
        browserErrors = chromium.readAllStandardError();
        dom = QString::fromUtf8(chromium.readAllStandardOutput());
        if (dom.contains("<span id=\"state\" class=\"open\">open</span>")
            && count.match(dom).captured(1).toInt() >= 3)
            break;
    }
    // The publisher stops before any check can leave this function.
    stop.store(true);
    device.join();
    QVERIFY2(finished, browserErrors.constData());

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
