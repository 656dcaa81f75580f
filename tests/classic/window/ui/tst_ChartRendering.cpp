// The pixels of the examination window's charts over a fixed sequence of ticks: lanes thinned
// and unthinned, key marks, beat bands with their rates, HRV bands and trends, lane and HRV
// labels, question marks and strip, the overview; then a scale change, a resize, page-wise
// scrolling, a review and back to live. Every view is grabbed after every
// tick and its SHA-256 compared with the reference in tests/data/chart-rendering, so that a
// faster drawing path or a cache that misses an invalidation shows as a changed image. Each
// language runs at Qt Test's 96 dpi and at the screen's resolution, where the window draws its
// labels from kept layouts (the references of the latter were drawn with plain text).
//
// The reference was made on the build machine's fonts and Qt; where the probe text renders
// differently the comparison is skipped, never weakened. KESTRILON_RENDER_DUMP=<folder> writes
// every grab as a PNG and the hashes as reference-<language>.sha256 there.
#include "app/ApplicationUiTranslator.h"
#include "app/HrvRecord.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/ui/MainWindow.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QCryptographicHash>
#include <QCursor>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsView>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

DevicePacket packet(int i)
{
    DevicePacket p;
    for (int s = 0; s < 12; ++s)
        p.setU16At(2 * s, std::uint16_t(30000 + 8000 * std::sin(i / (9.0 + 3 * s)) + (i * 7 % 13) + (i % 997 == 0 ? 9000 : 0)));
    return p;
}

QByteArray imageHash(const QImage& grabbed)
{
    const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray size = QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height());
    hash.addData(size);
    for (int y = 0; y < image.height(); ++y)
        hash.addData(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    return hash.result().toHex();
}

// Text and a translucent band as this machine's fonts and Qt draw them.
QByteArray environmentProbe()
{
    QImage image(160, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(10, 5, 30, 30), QColor(255, 0, 0, 50));
    painter.drawText(QRectF(0, 0, 160, 40), Qt::AlignCenter, QStringLiteral("HR 72 \u05D3\u05D5\u05E4\u05E7"));
    painter.end();
    return imageHash(image);
}

const char* const kProbe = "environment-probe";

}

class tst_ChartRendering : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    QMap<QString, QByteArray> reference(const QString& language) const
    {
        QMap<QString, QByteArray> lines;
        QFile file(QStringLiteral(KESTRILON_SOURCE_DIR "/tests/data/chart-rendering/reference-%1.sha256").arg(language));
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() == 2)
                lines.insert(QString::fromLatin1(parts[0]), parts[1]);
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("sessions"))));
    }

    void ticksDrawTheReferencePixels_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("screenResolution");
        // Qt Test draws at 96 dpi, where the chart's text is drawn in pixel sizes; the window
        // itself draws at the screen's resolution.
        QTest::newRow("en") << "en" << false;
        QTest::newRow("he") << "he" << false;
        QTest::newRow("en, screen resolution") << "en" << true;
        QTest::newRow("he, screen resolution") << "he" << true;
    }

    void ticksDrawTheReferencePixels()
    {
        QFETCH(QString, language);
        QFETCH(bool, screenResolution);
        const QString tag = language + (screenResolution ? QStringLiteral("-screen") : QString());
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, !screenResolution);
        const bool hebrew = language == QLatin1String("he");
        qApp->setProperty("kestrilonUiLocale", language);
        qApp->setLayoutDirection(hebrew ? Qt::RightToLeft : Qt::LeftToRight);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);
        // Far from the window: no cursor line and no drag.
        QCursor::setPos(QPoint(-4000, -4000));

        ClassicWindowInputs inputs;
        inputs.localPort = 0;
        inputs.sessionsFolder = m_dir.filePath(QStringLiteral("sessions")) + QLatin1Char('/');
        auto window = std::make_unique<MainWindow>(inputs);
        for (QTimer* t : window->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            t->stop();
        MainWindowForm* ui = window->form();
        window->resize(1600, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The references were drawn at 1600 x 900; the window shows fitted to the smaller test
        // screen, and is given that size again.
        QCoreApplication::processEvents();
        window->resize(1600, 900);
        QTRY_COMPARE(window->size(), QSize(1600, 900));

        LiveIntake* in = window->liveIntake();
        constexpr int samples = 24000;
        for (int i = 0; i < samples; ++i)
            in->onKind4Packet(packet(i), nullptr);
        in->takeSamples(0);
        {
            std::lock_guard<std::mutex> lock(in->drawMutex);
            // Held keys: a long press, two short ones of another key, one that starts in view.
            for (int i = 19000; i < 19400; ++i)
                in->sampleEvents[std::size_t(i)] = 'A';
            for (int i : {21000, 21001, 21002, 21300})
                in->sampleEvents[std::size_t(i)] = 'B';
            for (int i = 23990; i < samples; ++i)
                in->sampleEvents[std::size_t(i)] = 'C';
        }
        int beat = 30;
        for (int i = 0; beat < samples; ++i) {
            HrvRecord r;
            // Beats a second apart with a run of quick ones and two at the same sample.
            r.time = beat;
            beat += i == 330 ? 0 : (i > 300 && i < 360 ? 25 + i % 7 : 60);
            r.hr = std::uint16_t(60 + i % 20);
            r.p1 = std::uint16_t(i % 37 == 0 ? 0 : 300 + i % 200);
            r.stats.vlfPowerEpoch = 1 + i % 5;
            r.stats.lfPowerEpoch = 2 + i % 3;
            r.stats.hfPowerEpoch = i % 23 == 0 ? 0 : 3 + i % 7;
            in->onHrvResult(70, 60, &r);
        }
        window->timer_overflow(); // builds the channel table
        window->state().sessionActive = true;
        window->showRecordingUi();
        const char* lanes[] = {"actionBVP",    "actionGSR",   "actionTEMP",    "actionRESP",
                               "actionRESP_2", "actionBPHEG", "actionPRESURE", "actionCO2"};
        for (const char* name : lanes) {
            QAction* action = window->findChild<QAction*>(QString::fromLatin1(name));
            QVERIFY2(action, name);
            action->setChecked(true);
        }
        ui->actionHRV->setChecked(true);
        ui->hrvGraphics->show();
        ui->actionDraw_IBI->setChecked(true);
        ui->scrollGraphics->show();

        QuestionMarks* marks = window->questionMarks();
        QVERIFY(marks);
        QVector<QuestionEntry> entries;
        for (int k = 0; k < 6; ++k) {
            QuestionEntry e;
            e.color = k % 2 ? QStringLiteral("#ffd080") : QStringLiteral("#a0d0ff");
            e.type = k % 3 ? QStringLiteral("R") : QStringLiteral("C");
            e.text = (hebrew ? QStringLiteral("\u05E9\u05D0\u05DC\u05D4 %1") : QStringLiteral("Question %1")).arg(k + 1)
                     + (k % 2 ? QStringLiteral(" (No)") : QStringLiteral(" (Yes)"));
            e.expected = k % 2 == 0;
            e.sn = k + 1;
            e.answered = k < 4;
            e.current = k == 4;
            entries << e;
        }
        QVector<QuestionMark> questions, answers;
        for (int k = 0; k < 4; ++k) {
            QuestionMark q;
            q.flag = k % 2 == 0;
            q.sample = 14500 + k * 2200;
            q.label = entries[k].type + QString::number(k + 1);
            q.color = entries[k].color;
            q.timeText = QStringLiteral("%1").arg(1.5 + k);
            q.gapText = QStringLiteral("00:%1").arg(10 + k);
            q.questionIndex = k;
            questions << q;
            QuestionMark a = q;
            a.flag = k != 2;
            a.sample = q.sample + 300 + 40 * k;
            a.timeText = QStringLiteral("%1").arg(0.5 + k);
            answers << a;
        }
        marks->showRecorded(entries, questions, answers);
        qApp->processEvents();

        QGraphicsView* views[] = {ui->mainGraphics, ui->hrvGraphics, ui->labelsView, ui->scrollGraphics,
                                  ui->questionsView};
        const char* viewNames[] = {"main", "hrv", "labels", "overview", "strip"};
        int next = samples;
        QMap<QString, QByteArray> got;
        const QString dump = qEnvironmentVariable("KESTRILON_RENDER_DUMP");
        auto tick = [&](const QString& step, int packets) {
            for (int k = 0; k < packets; ++k)
                in->onKind4Packet(packet(next++), nullptr);
            window->timer_overflow();
            qApp->processEvents();
            for (int v = 0; v < 5; ++v) {
                if (!views[v]->isVisible())
                    continue;
                views[v]->viewport()->repaint();
                const QImage image = views[v]->viewport()->grab().toImage();
                const QString key = step + QLatin1Char('/') + QLatin1String(viewNames[v]);
                got.insert(key, imageHash(image));
                if (!dump.isEmpty())
                    image.save(QDir(dump).filePath(tag + QLatin1Char('-') + QString(key).replace('/', '-')
                                                   + QStringLiteral(".png")));
            }
        };

        ui->zoomSpinBox->setValue(10.0);
        tick(QStringLiteral("01-live"), 0);
        tick(QStringLiteral("02-live-3"), 3);
        tick(QStringLiteral("03-live-6"), 3);
        tick(QStringLiteral("04-same"), 0);
        ui->zoomSpinBox->setValue(0.5); // more pixels than samples: every point, and the reference line
        tick(QStringLiteral("05-zoom-0.5"), 3);
        ui->zoomSpinBox->setValue(3.7);
        tick(QStringLiteral("06-zoom-3.7"), 3);
        window->resize(1280, 760);
        qApp->processEvents();
        tick(QStringLiteral("07-resized"), 3);
        ui->actionSmoothScrolliing->setChecked(false);
        tick(QStringLiteral("08-pages"), 3);
        ui->actionMixMode->setChecked(true);
        window->findChild<QAction*>(QStringLiteral("actionTEMP"))->setChecked(false);
        tick(QStringLiteral("09-mixed-7-lanes"), 3);
        // A review: no key marks, nothing new is taken though packets arrive.
        window->state().reviewMode = true;
        ui->zoomSpinBox->setValue(10.0);
        tick(QStringLiteral("10-review"), 3);
        ui->zoomSpinBox->setValue(20.0);
        tick(QStringLiteral("11-review-zoomed"), 0);
        window->state().reviewMode = false;
        ui->actionMixMode->setChecked(false);
        ui->actionSmoothScrolliing->setChecked(true);
        window->resize(1600, 900);
        qApp->processEvents();
        tick(QStringLiteral("12-live-again"), 3);
        ui->actionHRV->setChecked(false);
        ui->hrvGraphics->hide();
        ui->actionDraw_IBI->setChecked(false);
        tick(QStringLiteral("13-no-hrv-no-beats"), 3);

        qApp->removeTranslator(&translator);
        qApp->setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
        QVERIFY(got.size() >= 13 * 4);
        got.insert(QLatin1String(kProbe), environmentProbe());

        if (!dump.isEmpty()) {
            QFile out(QDir(dump).filePath(QStringLiteral("reference-%1.sha256").arg(tag)));
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            for (auto it = got.cbegin(); it != got.cend(); ++it)
                out.write(it.key().toLatin1() + ' ' + it.value() + '\n');
        }
        const QMap<QString, QByteArray> expected = reference(tag);
        QVERIFY2(!expected.isEmpty(), "no reference hashes");
        if (expected.value(QLatin1String(kProbe)) != got.value(QLatin1String(kProbe)))
            QSKIP("this machine's fonts or Qt draw the probe differently from the reference's");
        QStringList differing;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            if (got.value(it.key()) != it.value())
                differing << it.key();
        for (auto it = got.cbegin(); it != got.cend(); ++it)
            if (!expected.contains(it.key()))
                differing << it.key() + QStringLiteral(" (new)");
        QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(tst_ChartRendering)
#include "tst_ChartRendering.moc"
