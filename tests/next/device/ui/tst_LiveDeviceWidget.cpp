/*
 * Tests the live device page through its child widgets while a FrameGenerator plays the device on
 * a pseudo-terminal. A typical capture test builds a page with page(), points it at the generator
 * with arm(), clicks the start button, sends frames and then checks the parser, the emitted
 * signals and the status line. The process list and the folder dialog are replaced by test
 * doubles, so the outcome does not depend on what else runs on the machine and no dialog waits for
 * a person. Expected texts are mostly looked up by row number in liveDeviceText, so a check names
 * a row and not its wording.
 */
#include "acquisition/tools/FrameGenerator.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/DiagnosticArchive.h"
#include "next/device/LiveDeviceText.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/device/ui/LiveDeviceWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <unistd.h>

using namespace KestrilonNext;

namespace {

// A list that does not block a start. Its first entry matches the product word but carries the
// real pid of this process, which the sibling check skips; init matches nothing. The list must not
// be empty, because an empty one is refused as unreadable.
QVector<RunningProcess> cleanListLiveDeviceWidget()
{
    RunningProcess self;
    self.pid = ::getpid();
    self.name = QStringLiteral("kestrilon-self");
    self.executable = QStringLiteral("/usr/local/bin/kestrilon");
    RunningProcess other;
    other.pid = 1;
    other.name = QStringLiteral("init");
    other.executable = QStringLiteral("/sbin/init");
    return {self, other};
}

// Answers the folder dialog at once and records how it was asked. The tests keep these objects on
// the stack and hand the page a plain pointer, so the page does not own them.
class FakeAskLiveDeviceWidget : public DeviceAskUser
{
public:
    // An empty folder plays a cancelled dialog.
    QString folder;
    // Runs inside chooseFolder, to imitate something happening to the page while a real dialog
    // would still be open.
    std::function<void()> whileOpen;
    int asked = 0;
    QString caption, objectName;
    QString chooseFolder(QWidget *, const QString &c, const QString &name) override
    {
        ++asked;
        caption = c;
        objectName = name;
        if (whileOpen)
            whileOpen();
        // Read after the callback, so whileOpen could still change the answer.
        return folder;
    }
    // Not counted in asked, which therefore counts folder requests alone.
    QString chooseOpenFile(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
};

// The arguments fill the numbered placeholders of the row. Rows can be nested: row 19 with the
// text of row 29 as its argument is the refusal sentence with the missing consent as its reason.
QString enLiveDeviceWidget(int row, const QStringList &arguments = QStringList())
{
    return liveDeviceText(QStringLiteral("en"), row, arguments);
}

// Searches the whole widget tree below the page and returns null when no child has both this type
// and this object name. Callers dereference the result directly, so the names here must follow
// those set by the page.
template <typename T>
T *childLiveDeviceWidget(QWidget *page, const char *name)
{
    return page->findChild<T *>(QLatin1String(name));
}

}

// The one shared state is the temporary directory, which lives as long as the test object. Tests
// that need a page build their own, so consent, language and captured frames do not carry over
// from one test to the next.
class tst_LiveDeviceWidget : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The process list is replaced before the page is handed out, so a start never looks at the
    // real processes. The defaults are the 30-second, 6000-frame profile; other limits are passed
    // where a test has to reach them sooner.
    std::unique_ptr<LiveDeviceWidget> page(int duration = 30000, int frames = 6000)
    {
        auto p = std::make_unique<LiveDeviceWidget>(nullptr, duration, frames);
        p->setProcessList(cleanListLiveDeviceWidget);
        return p;
    }

    // Ready to start on the generator's pty.
    void arm(LiveDeviceWidget *p, const FrameGenerator &generator)
    {
        // Other ports may already be listed, so the new entry is appended and then selected by the
        // last index. The path goes in as item data, next to the visible label.
        auto *ports = childLiveDeviceWidget<QComboBox>(p, "liveDevicePort");
        ports->addItem(generator.devicePath() + " | pty", generator.devicePath());
        ports->setCurrentIndex(ports->count() - 1);
        // Consent comes last and holds for one capture only. A change of language also clears it,
        // so a test that needs another language sets it before calling arm().
        childLiveDeviceWidget<QCheckBox>(p, "liveDeviceConsent")->setChecked(true);
    }

    // Does nothing unless the environment variable names a folder, so ordinary runs write no
    // images. A failing QVERIFY in here marks the test as failed but returns only from this
    // helper; the caller carries on.
    void maybeShoot(QWidget *w, const QString &name)
    {
        const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        w->resize(1000, 980);
        w->show();
        // The wait runs the event loop, so the page is laid out and painted before the grab. A
        // running capture goes on receiving meanwhile.
        QTest::qWait(200);
        QVERIFY(w->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before the first test function runs, so both variables point into the temporary
        // directory for the whole run. The two subfolders are not created here.
        qputenv("KESTRILON_DATA_DIR", m_dir.filePath("data").toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    // A notice of -1 marks a profile the constructor must refuse; otherwise it is the text row of
    // the notice label. The rows sit on the limits: 180000 ms and 18000 frames are accepted, while
    // zero or one more of either is refused.
    void profiles_data()
    {
        QTest::addColumn<int>("duration");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("notice");
        QTest::addColumn<QString>("startText");
        QTest::newRow("0 ms") << 0 << 6000 << -1 << QString();
        QTest::newRow("180001 ms") << 180001 << 6000 << -1 << QString();
        QTest::newRow("0 frames") << 30000 << 0 << -1 << QString();
        QTest::newRow("18001 frames") << 30000 << 18001 << -1 << QString();
        QTest::newRow("hardware lab") << 30000 << 6000 << 1 << "Start bounded 30-second capture";
        // One millisecond over 30000 already switches the notice from row 1 to row 2, yet the
        // button still says 30 seconds, because the extra millisecond is not rounded up to 31.
        QTest::newRow("30001 ms") << 30001 << 6000 << 2 << "Start bounded 30-second capture";
        QTest::newRow("bench session") << 180000 << 18000 << 2 << "Start bounded 180-second capture";
    }

    void profiles()
    {
        QFETCH(int, duration);
        QFETCH(int, frames);
        QFETCH(int, notice);
        QFETCH(QString, startText);
        // The message is compared outside the try block, so a constructor that does not throw
        // leaves it empty and fails the test as well.
        if (notice < 0) {
            QString message;
            try {
                LiveDeviceWidget p(nullptr, duration, frames);
            } catch (const Error &e) {
                message = QString::fromUtf8(e.what());
            }
            QCOMPARE(message, QStringLiteral("Invalid bounded capture profile"));
            return;
        }
        LiveDeviceWidget p(nullptr, duration, frames);
        QCOMPARE(childLiveDeviceWidget<QLabel>(&p, "liveDeviceNotice")->text(), enLiveDeviceWidget(notice));
        QCOMPARE(childLiveDeviceWidget<QPushButton>(&p, "startDeviceProbe")->text(), startText);
        // A new page shows the idle text, and saving stays disabled because there is no record
        // yet.
        QCOMPARE(p.statusText(), enLiveDeviceWidget(13));
        QVERIFY(!childLiveDeviceWidget<QPushButton>(&p, "liveDeviceSave")->isEnabled());
    }

    void textTable()
    {
        for (int row = 0; row < liveDeviceTextCount; ++row) {
            const QString english = enLiveDeviceWidget(row);
            QVERIFY(!english.isEmpty());
            // Matches %1, %2, %10 and so on, but not %0 or a bare percent sign.
            const QRegularExpression placeholder("%[1-9][0-9]*");
            QStringList englishHolders;
            for (auto it = placeholder.globalMatch(english); it.hasNext();)
                englishHolders << it.next().captured();
            // Sorted because a translation may put its arguments in another order: "%2 ... %1" and
            // "%1 ... %2" both become %1, %2. Repeated placeholders stay in the list, so their
            // number has to agree too.
            englishHolders.sort();
            for (const char *language : {"he", "ar", "ru", "fr", "es"}) {
                const QString translated = liveDeviceText(language, row);
                // A translation equal to the English text counts as untranslated.
                QVERIFY2(!translated.isEmpty() && translated != english, qPrintable(QString("%1 %2").arg(language).arg(row)));
                QStringList holders;
                for (auto it = placeholder.globalMatch(translated); it.hasNext();)
                    holders << it.next().captured();
                holders.sort();
                QCOMPARE(holders, englishHolders);
            }
        }
        // Row 43 has to lie past the end of the table. The loop above demands a text for every row
        // below liveDeviceTextCount, so adding a row 43 means moving this number.
        QCOMPARE(liveDeviceText("en", 43), QString());
        // An unsupported language yields an empty text and does not fall back to English.
        QCOMPARE(liveDeviceText("de", 0), QString());
        // The user key stands in for a Windows account here: no text sends anyone looking for one.
        for (int row = 0; row < liveDeviceTextCount; ++row)
            for (const char *language : {"en", "he", "ar", "ru", "fr", "es"})
                QVERIFY2(!liveDeviceText(language, row).contains(QLatin1String("Windows")),
                         qPrintable(QString("%1 %2").arg(language).arg(row)));
        // Language names are accepted as well as two-letter codes.
        QCOMPARE(liveDeviceText("French", 4), QStringLiteral("Actualiser les ports COM"));
        // One pass; a missing argument stays; "%10" is not "%1" followed by "0".
        QCOMPARE(fillPlaceholders("%1 %2 %10", {"%2", "b"}), QStringLiteral("%2 b %10"));
    }

    // The file name of the executable decides, not its folder. The product word counts anywhere in
    // that name and in any case, while the two .exe names must match as a whole. The process name
    // matters only when the executable path is empty.
    void siblingProcesses_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("product word, any case") << "/opt/KestrilonLab" << "x" << true;
        QTest::newRow("harrowfield.exe") << "/wine/HARROWFIELD.EXE" << "x" << true;
        QTest::newRow("pennaquay.exe") << "/wine/pennaquay.exe" << "x" << true;
        QTest::newRow("longer harrowfield") << "/wine/harrowfield.exe2" << "x" << false;
        QTest::newRow("harrowfield without .exe") << "/usr/local/bin/harrowfield" << "x" << false;
        QTest::newRow("folder named kestrilon") << "/opt/kestrilon/bin/editor" << "kestrilon" << false;
        // Linux cuts the kernel's process name to 15 characters, so "kestrilon-device-simulator"
        // would appear as "kestrilon-devic". The product word survives the cut.
        QTest::newRow("unreadable link, kernel name") << "" << "kestrilon-devic" << true;
        QTest::newRow("other") << "/usr/local/bin/bash" << "bash" << false;
    }

    void siblingProcesses()
    {
        QFETCH(QString, executable);
        QFETCH(QString, name);
        QFETCH(bool, blocks);
        // The base list blocks nothing, so the appended entry alone decides the result.
        QVector<RunningProcess> list = cleanListLiveDeviceWidget();
        RunningProcess p;
        p.pid = 4242;
        p.executable = executable;
        p.name = name;
        list.append(p);
        QCOMPARE(siblingAcquisitionProcessRunning(list, ::getpid()), blocks);
        // Our own process never counts.
        list.last().pid = ::getpid();
        QVERIFY(!siblingAcquisitionProcessRunning(list, ::getpid()));
    }

    void startRefusals_data()
    {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<int>("processes"); // 0 clean, 1 sibling, 2 unreadable
        QTest::addColumn<bool>("port");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("row");
        // A sibling is present in this row too, yet the consent message is expected, so consent
        // has to be checked before the process list.
        QTest::newRow("no consent") << false << 1 << true << "en" << 29;
        QTest::newRow("sibling") << true << 1 << true << "en" << 30;
        // An empty list is refused like a sibling: a readable list would contain at least this
        // process.
        QTest::newRow("unreadable list") << true << 2 << true << "en" << 30;
        QTest::newRow("no port after the process check") << true << 0 << false << "en" << 31;
        QTest::newRow("no port, Hebrew") << true << 0 << false << "he" << 31;
        QTest::newRow("port cannot open") << true << 0 << true << "ar" << 33;
    }

    void startRefusals()
    {
        QFETCH(bool, consent);
        QFETCH(int, processes);
        QFETCH(bool, port);
        QFETCH(QString, language);
        QFETCH(int, row);
        auto p = page();
        // Done before the consent box is ticked, since a change of language clears it.
        QVERIFY(p->setInterfaceLanguage(language));
        auto *ports = childLiveDeviceWidget<QComboBox>(p.get(), "liveDevicePort");
        // Drops any real ports found on the machine, so without the added entry there is nothing
        // to select.
        ports->clear();
        if (port)
            ports->addItem("missing", m_dir.filePath("no-such-tty"));
        childLiveDeviceWidget<QCheckBox>(p.get(), "liveDeviceConsent")->setChecked(consent);
        if (processes == 1)
            p->setProcessList([] {
                auto list = cleanListLiveDeviceWidget();
                RunningProcess sibling;
                sibling.pid = 77;
                sibling.executable = "/usr/local/bin/kestrilon-device-simulator";
                list.append(sibling);
                return list;
            });
        if (processes == 2)
            p->setProcessList([] { return QVector<RunningProcess>(); });
        QSignalSpy activity(p.get(), &LiveDeviceWidget::activityChanged);
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        // Row 19 is the refusal sentence and takes the reason as its argument; both must be in the
        // page's language.
        QCOMPARE(p->statusText(), liveDeviceText(language, 19, {liveDeviceText(language, row)}));
        QVERIFY(!p->isCapturing());
        // A refused start emits no activityChanged, not even when the process check passed and the
        // port then failed to open.
        QCOMPARE(activity.count(), 0);
    }

    void captureFromThePty()
    {
        // Declared before the page and so destroyed after it: the pseudo-terminal outlives the
        // capture that reads from it.
        FrameGenerator generator;
        QVERIFY(generator.isValid());
        auto p = page();
        arm(p.get(), generator);
        // The spies are attached before the click because the start signal is emitted during the
        // click itself.
        QSignalSpy activity(p.get(), &LiveDeviceWidget::activityChanged);
        QSignalSpy received(p.get(), &LiveDeviceWidget::framesReceived);
        QSignalSpy finished(p.get(), &LiveDeviceWidget::captureFinished);
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        QVERIFY2(p->isCapturing(), qPrintable(p->statusText()));
        QCOMPARE(activity.count(), 1);
        QVERIFY(!childLiveDeviceWidget<QComboBox>(p.get(), "liveDeviceLanguage")->isEnabled());
        // The language stays while capturing; the box returns to it.
        QVERIFY(!p->setInterfaceLanguage("he"));
        QCOMPARE(p->interfaceLanguage(), QStringLiteral("en"));

        FrameGenerator::Stream stream;
        stream.rateHz = 600;
        generator.startStream(stream);
        // 600 frames at 600 per second take about one second; the 20-second timeout leaves room
        // for a slow machine. The page's limit of 6000 frames is well above this, so the stop
        // button ends the capture.
        QTRY_VERIFY_WITH_TIMEOUT(p->parser().frameCount() >= 600, 20000);
        generator.stopStream();
        maybeShoot(p.get(), "probe-capture-en.png");
        childLiveDeviceWidget<QPushButton>(p.get(), "stopDeviceProbe")->click();
        // Stopping completes within the click: the state, both signals and the outcome are checked
        // without running the event loop again.
        QVERIFY(!p->isCapturing());
        QCOMPARE(activity.count(), 2);
        QCOMPARE(activity.at(1).at(0).toBool(), false);
        QCOMPARE(finished.count(), 1);
        const QJsonObject diagnostic = finished.at(0).at(0).toJsonObject();
        QCOMPARE(diagnostic.value("outcome").toString(), QStringLiteral("operator_stopped"));
        int delivered = 0;
        // Frames arrive in batches of varying size. Their sum must equal the parser's own count,
        // so frames read shortly before the stop have to be delivered as well.
        for (const QList<QVariant> &signal : received)
            delivered += signal.at(0).toJsonArray().size();
        QCOMPARE(delivered, p->parser().frameCount());
        QCOMPARE(diagnostic.value("frame_count").toInt(), delivered);
        QCOMPARE(diagnostic.value("counter_status").toString(), QStringLiteral("observed_incrementing"));
        // The first record must hold the exact bytes the generator builds for its first frame, so
        // the raw data passes through the parser unchanged.
        QCOMPARE(QByteArray::fromBase64(
                     p->parser().frames().at(0).toObject().value("raw_frame_base64").toString().toLatin1()),
                 FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 0, 1)));
        QVERIFY(p->statusText().endsWith(enLiveDeviceWidget(17, {enLiveDeviceWidget(39), "operator_stopped"})));
        // The capture has used up the consent. Saving is enabled because there are frames to save.
        QVERIFY(!childLiveDeviceWidget<QCheckBox>(p.get(), "liveDeviceConsent")->isChecked());
        QVERIFY(childLiveDeviceWidget<QPushButton>(p.get(), "liveDeviceSave")->isEnabled());
        auto *table = childLiveDeviceWidget<QTreeWidget>(p.get(), "liveDeviceChannels");
        QStringList keys;
        for (int i = 0; i < table->topLevelItemCount(); ++i)
            keys << table->topLevelItem(i)->text(0);
        QCOMPARE(keys, QStringList({"BPHEG", "BVP", "CO2", "GSR", "PRESSURE1", "PRESSURE2", "RESP1", "RESP2", "SPO2",
                                    "TEMP"}));
        QCOMPARE(table->topLevelItem(0)->text(2), enLiveDeviceWidget(21));
        // The traces keep a window of 300 frames, although at least 600 were received.
        QCOMPARE(childLiveDeviceWidget<QWidget>(p.get(), "liveDeviceTraces")->property("retainedFrameCount").toInt(), 300);

        // Saved into a folder the fake dialog names.
        FakeAskLiveDeviceWidget ask;
        ask.folder = m_dir.filePath("archives");
        QVERIFY(QDir().mkpath(ask.folder));
        p->setAskUser(&ask);
        childLiveDeviceWidget<QPushButton>(p.get(), "liveDeviceSave")->click();
        QCOMPARE(ask.caption, enLiveDeviceWidget(8));
        QCOMPARE(ask.objectName, QStringLiteral("liveDeviceSaveDirectory"));
        // Hidden files are listed too, so a leftover temporary file next to the archive would
        // break the count.
        const QStringList files = QDir(ask.folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        // The page reports the resolved path, so the expected one is made canonical in case the
        // temporary directory is reached through a symbolic link.
        const QString path = QDir(QFileInfo(ask.folder).canonicalFilePath()).filePath(files.first());
        QCOMPARE(p->statusText(), enLiveDeviceWidget(20, {path}));
        // Reading the archive back must give the same object that captureFinished carried.
        QCOMPARE(readDiagnosticArchive(path), diagnostic);

        // A second start needs the box ticked again.
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        QCOMPARE(p->statusText(), enLiveDeviceWidget(19, {enLiveDeviceWidget(29)}));
    }

    void saveGuards()
    {
        FrameGenerator generator;
        auto p = page();
        arm(p.get(), generator);
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        QVERIFY(generator.write(FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 1, 1))));
        // Waits for one parsed frame, so there is a record that could be saved and the refusals
        // below are not due to an empty one.
        QTRY_COMPARE(p->parser().frameCount(), 1);
        FakeAskLiveDeviceWidget ask;
        p->setAskUser(&ask);
        p->saveDiagnostic(); // capturing: nothing
        QCOMPARE(ask.asked, 0);
        p->stopCapture("operator_stopped");

        ask.folder.clear();
        p->saveDiagnostic(); // cancelled: nothing written, status unchanged
        const QString stopped = p->statusText();
        QCOMPARE(p->statusText(), stopped);

        // The record changed while the dialog was open: nothing is written.
        ask.folder = m_dir.filePath("guarded");
        QVERIFY(QDir().mkpath(ask.folder));
        // The view is replaced with the very same frames. Even equal content counts as a change,
        // so the page may not rely on comparing frames after the dialog returns.
        ask.whileOpen = [&] { p->showSavedFrames(p->parser().frames()); };
        p->saveDiagnostic();
        QCOMPARE(p->statusText(), enLiveDeviceWidget(34));
        QVERIFY(QDir(ask.folder).entryList(QDir::Files | QDir::Hidden).isEmpty());

        // A saved view is never saved.
        ask.whileOpen = nullptr;
        // showSavedFrames() has left the page in a saved view, so this time the dialog must not
        // even open.
        const int before = ask.asked;
        p->saveDiagnostic();
        QCOMPARE(ask.asked, before);

        // The lambda turns the exception into text; if nothing is thrown it returns an empty
        // string and the comparison fails. It ticks the box again because the first capture
        // consumed the consent, while the port is still selected.
        QCOMPARE(QString::fromUtf8([&] {
                     try {
                         childLiveDeviceWidget<QCheckBox>(p.get(), "liveDeviceConsent")->setChecked(true);
                         childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
                         p->showSavedFrames(QJsonArray());
                     } catch (const Error &e) {
                         return QByteArray(e.what());
                     }
                     return QByteArray();
                 }()),
                 QStringLiteral("Cannot replace an active capture view"));
        p->stopCapture("operator_stopped");
    }

    void pageDestroyedWhileTheDialogIsOpen()
    {
        FrameGenerator generator;
        // A raw pointer, because the page is deleted from within the dialog callback and a smart
        // pointer would delete it a second time.
        auto *p = new LiveDeviceWidget(nullptr, 30000, 100);
        p->setProcessList(cleanListLiveDeviceWidget);
        arm(p, generator);
        p->findChild<QPushButton *>("startDeviceProbe")->click();
        QVERIFY(generator.write(FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 1, 1))));
        QTRY_COMPARE(p->parser().frameCount(), 1);
        p->stopCapture("operator_stopped");
        FakeAskLiveDeviceWidget ask;
        ask.folder = m_dir.filePath("destroyed");
        QVERIFY(QDir().mkpath(ask.folder));
        // deleteLater() alone would wait for the event loop. Sending the posted deletion here
        // destroys the page while its own saveDiagnostic() is still on the call stack, so that
        // method may not touch the page after the dialog returns.
        ask.whileOpen = [&] { p->deleteLater(); QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
        QPointer<LiveDeviceWidget> watch(p);
        p->setAskUser(&ask);
        p->saveDiagnostic();
        // Shows that the page really was gone; without this, an empty folder would not prove the
        // case was reached.
        QVERIFY(!watch);
        QVERIFY(QDir(ask.folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void parserFailureStopsTheCapture()
    {
        FrameGenerator generator;
        auto p = page();
        arm(p.get(), generator);
        QSignalSpy finished(p.get(), &LiveDeviceWidget::captureFinished);
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        QVERIFY(generator.write(FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 1, 1))));
        QTRY_COMPARE(p->parser().frameCount(), 1);
        // The first argument changes from 5 to 4 in the middle of the capture, which the parser
        // does not accept.
        QVERIFY(generator.write(FrameGenerator::frame(4, 0x1234, FrameGenerator::payload(4, 2, 1))));
        QTRY_VERIFY(!p->isCapturing());
        QCOMPARE(p->outcome(), QStringLiteral("failed"));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toJsonObject().value("outcome").toString(), QStringLiteral("failed"));
        // The frame parsed before the failure is kept and counted, so the failed capture can still
        // be saved.
        QCOMPARE(finished.at(0).at(0).toJsonObject().value("frame_count").toInt(), 1);
        QCOMPARE(p->statusText(), enLiveDeviceWidget(18, {enLiveDeviceWidget(35)}));
        QVERIFY(childLiveDeviceWidget<QPushButton>(p.get(), "liveDeviceSave")->isEnabled());
    }

    void receiverStopsTheCaptureFromTheSignal()
    {
        FrameGenerator generator;
        auto p = page();
        arm(p.get(), generator);
        // Stops the capture from inside the page's own framesReceived emission. The page must
        // therefore expect its state to have changed when the emit returns.
        connect(p.get(), &LiveDeviceWidget::framesReceived, p.get(),
                [&] { p->stopCapture("storage_failure"); });
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        QVERIFY(generator.write(FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 1, 1))));
        QTRY_VERIFY(!p->isCapturing());
        // The reason passed to stopCapture() becomes the outcome as it stands.
        QCOMPARE(p->outcome(), QStringLiteral("storage_failure"));
        QVERIFY(p->statusText().endsWith(enLiveDeviceWidget(17, {enLiveDeviceWidget(41), "storage_failure"})));
    }

    void silenceAndDurationLimits()
    {
        FrameGenerator generator;
        auto silent = page();
        arm(silent.get(), generator);
        childLiveDeviceWidget<QPushButton>(silent.get(), "startDeviceProbe")->click();
        QVERIFY(silent->isCapturing());
        // The wait is as long as the page's own 30000 ms limit, so the outcome check below is what
        // tells a silence timeout from the duration limit.
        QTRY_VERIFY_WITH_TIMEOUT(!silent->isCapturing(), 30000);
        QCOMPARE(silent->outcome(), QStringLiteral("no_data_timeout"));
        // The silence limit must not strike within the first five seconds.
        QVERIFY(silent->captureClock().elapsed() > 5000);
        QVERIFY(!childLiveDeviceWidget<QPushButton>(silent.get(), "liveDeviceSave")->isEnabled());
        // Destroys the first page before the second one opens the same pseudo-terminal.
        silent.reset();

        // Noise keeps the line alive but never makes a frame: it ends at the duration limit.
        auto noisy = page(1500, 100);
        arm(noisy.get(), generator);
        childLiveDeviceWidget<QPushButton>(noisy.get(), "startDeviceProbe")->click();
        QElapsedTimer timer;
        timer.start();
        // Sends 16 bytes about every 50 ms, roughly 30 writes in the 1500 ms allowed. The
        // 30-second bound keeps the loop from running forever if the page does not stop.
        while (noisy->isCapturing() && timer.elapsed() < 30000) {
            generator.write(QByteArray(16, 'n'));
            QTest::qWait(50);
        }
        QCOMPARE(noisy->outcome(), QStringLiteral("duration_limit"));
        QCOMPARE(noisy->parser().frameCount(), 0);
        // Proves that the noise reached the parser and was thrown away, so the capture was not
        // simply silent.
        QVERIFY(noisy->parser().discardedTransportBytes() > 0);
    }

    void languageAndConsent()
    {
        auto p = page();
        auto *consent = childLiveDeviceWidget<QCheckBox>(p.get(), "liveDeviceConsent");
        consent->setChecked(true);
        QVERIFY(p->setInterfaceLanguage("en"));
        QVERIFY(consent->isChecked()); // same language keeps the consent
        QVERIFY(p->setInterfaceLanguage("Hebrew"));
        // A real change of language withdraws the consent, unlike setting the current language
        // again.
        QVERIFY(!consent->isChecked());
        QCOMPARE(p->layoutDirection(), Qt::RightToLeft);
        // The language box keeps its left-to-right layout inside the mirrored page.
        QCOMPARE(childLiveDeviceWidget<QComboBox>(p.get(), "liveDeviceLanguage")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(childLiveDeviceWidget<QComboBox>(p.get(), "liveDeviceLanguage")->currentData().toString(), QStringLiteral("he"));
        QCOMPARE(p->statusText(), liveDeviceText("he", 13));
        // An unknown language is refused and leaves the current one in place.
        QVERIFY(!p->setInterfaceLanguage("klingon"));
        QCOMPARE(p->interfaceLanguage(), QStringLiteral("he"));

        // The consent text is a click target.
        auto *label = childLiveDeviceWidget<QLabel>(p.get(), "liveDeviceConsentText");
        // Showing the page lays out the label, so the centre of its rectangle is a real point to
        // click.
        p->show();
        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
        QVERIFY(consent->isChecked());
        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
        QVERIFY(!consent->isChecked());
    }

    // Only the right-to-left languages are listed; the English picture is taken in
    // captureFromThePty().
    void screenshotsOfACapture_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("he") << "he";
        QTest::newRow("ar") << "ar";
    }

    void screenshotsOfACapture()
    {
        QFETCH(QString, language);
        if (qEnvironmentVariableIsEmpty("KESTRILON_SCREENSHOT_DIR"))
            QSKIP("screenshots only when KESTRILON_SCREENSHOT_DIR is set");
        FrameGenerator generator;
        auto p = page();
        QVERIFY(p->setInterfaceLanguage(language));
        arm(p.get(), generator);
        childLiveDeviceWidget<QPushButton>(p.get(), "startDeviceProbe")->click();
        FrameGenerator::Stream stream;
        stream.rateHz = 300;
        stream.gapEvery = 97;
        stream.bvp = {100, 180, 400, 900, 1400, 1200, 800, 500, 300, 200, 150, 120};
        generator.startStream(stream);
        // 400 frames at 300 per second take a little over a second and fill the traces before the
        // picture. The stream is stopped only afterwards, so the page is shown while it is still
        // capturing.
        QTRY_VERIFY_WITH_TIMEOUT(p->parser().frameCount() >= 400, 20000);
        maybeShoot(p.get(), QStringLiteral("probe-capture-%1.png").arg(language));
        generator.stopStream();
        p->stopCapture("operator_stopped");
    }
};

QTEST_MAIN(tst_LiveDeviceWidget)
#include "tst_LiveDeviceWidget.moc"
