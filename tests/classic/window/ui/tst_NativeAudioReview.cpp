/*
 * Tests the room audio playback and export window at two levels. The panel tests build the widget
 * alone, feed it the signals a media player would send, and check the status index, the labels and
 * which actions it calls back. The dialog tests open the whole window on one recorded and closed
 * session, made once in initTestCase() and shared by them, so they must leave it unchanged.
 * Expected wording comes from the same numbered text table the window uses, which makes the index
 * the thing under test. Export questions are answered by callbacks, so no modal window waits for a
 * user.
 */
#include "classic/window/ui/NativeAudioReviewDialog.h"
#include "tests/app/ui/UiTestSupport.h"
#include "classic/window/ui/NativeAudioReviewPanel.h"

#include "AudioTestSupport.h"
#include "PreparedSessionFixture.h"
#include "RoomAudioSessionFixture.h"
#include "audio/NativeAudioPreparedReview.h"
#include "classic/window/AudioReviewText.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <limits>

using namespace PreparedFixture;

namespace {

// Searches all descendants of w by object name and returns null if none has both that name and
// type T. Callers dereference the result directly, so the names and widget classes used below must
// stay in step with the panel.
template <typename T>
T* childNativeAudioReview(QWidget* w, const char* name)
{
    return w->findChild<T*>(QString::fromLatin1(name));
}

// Records which panel actions ran, in order. The callbacks capture this, so a Calls object must
// stay in place and outlive its panel; the tests ensure it by declaring it before the panel.
struct Calls {
    QStringList names;
    QList<qint64> seeks;
    NativeAudioReviewPanel::Actions actions()
    {
        NativeAudioReviewPanel::Actions a;
        a.togglePlayback = [this] { names << "toggle"; };
        a.stop = [this] { names << "stop"; };
        a.exportWav = [this] { names << "export"; };
        a.close = [this] { names << "close"; };
        a.beginSeek = [this] { names << "begin"; };
        // A seek leaves two traces, its name for the order of calls and its target for the value.
        a.seekTo = [this](qint64 ms) {
            names << "seek";
            seeks << ms;
        };
        // Volume and mute drop their arguments, so tests can check that the callback ran but not
        // the value it received.
        a.setVolume = [this](int) { names << "volume"; };
        a.setMuted = [this](bool) { names << "mute"; };
        return a;
    }
};

// English wording for a text index; status labels, button captions and export questions are all
// compared through it.
QString text(int i)
{
    return audioReviewText(QStringLiteral("en"), unsigned(i));
}

}

class tst_NativeAudioReview : public QObject {
    Q_OBJECT
private:
    TransferredExam m_exam;
    Session m_closed; // one session with closed room audio, shared by the dialog tests

private slots:
    // Qt Test runs this before the first init(), so the folders have to be selected here as well
    // before a session can be reserved.
    void initTestCase()
    {
        m_exam.make(2);
        m_exam.useFolders();
        m_closed = m_exam.reserved(allRequirements());
        RoomAudioSessionFixture::recordAndClose(m_closed, 48000);
    }
    // Runs before each test function and each data row, so every one starts with the exam's
    // folders selected.
    void init() { m_exam.useFolders(); }
    void cleanupTestCase() { m_exam.release(); }

    void newPanel()
    {
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), QStringLiteral("EN"));
        // The language code is accepted in upper case and kept in lower case.
        QCOMPARE(panel.language(), QStringLiteral("en"));
        QCOMPARE(panel.statusIndex(), 10);
        QCOMPARE(childNativeAudioReview<QLabel>(&panel, "nativeAudioPlaybackStatus")->text(), text(10));
        QCOMPARE(childNativeAudioReview<QLabel>(&panel, "nativeAudioReviewTime")->text(), QStringLiteral("00:00:00.000 / 00:00:00.000"));
        // With no media ready, Play and Stop are off but export is on: saving the recording does
        // not depend on being able to play it.
        QVERIFY(!childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewPlay")->isEnabled());
        QVERIFY(!childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewStop")->isEnabled());
        QVERIFY(childNativeAudioReview<QPushButton>(&panel, "nativeAudioExport")->isEnabled());
        QSlider* position = childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewPosition");
        QVERIFY(!position->isEnabled());
        QCOMPARE(position->maximum(), 0);
        QCOMPARE(childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewVolume")->value(), 70);
        QCOMPARE(panel.windowTitle(), QStringLiteral("Room audio review"));
        // Play is ignored until the media is ready.
        childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewPlay")->click();
        // An empty list also shows that building the panel, including setting the volume slider to
        // 70, calls no action.
        QVERIFY(calls.names.isEmpty());
        // failureOf() gives the message of the failure raised inside the lambda. An unsupported
        // language is refused by the constructor itself, so no panel comes into being.
        QCOMPARE(failureOf([&] { NativeAudioReviewPanel other(calls.actions(), QStringLiteral("de")); }),
                 QStringLiteral("audio_review_locale"));
    }

    // The position slider holds an int, so 2147483647 ms is the longest duration it can represent;
    // one more would not fit. Zero is a valid empty length, while negative values are refused.
    void durationBound_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("largest") << qint64(2147483647) << true;
        QTest::newRow("one more") << qint64(2147483648LL) << false;
        QTest::newRow("-1") << qint64(-1) << false;
        QTest::newRow("0") << qint64(0) << true;
    }
    void durationBound()
    {
        QFETCH(qint64, ms);
        QFETCH(bool, accepted);
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), QStringLiteral("en"));
        // A known good duration goes in first, so a refused value can be seen to change nothing:
        // both the panel and its slider must still say 5000.
        panel.setDuration(5000);
        const QString error = failureOf([&] { panel.setDuration(ms); });
        QCOMPARE(error, accepted ? QStringLiteral("<no error>") : QStringLiteral("audio_review_duration_bound"));
        QCOMPARE(panel.duration(), accepted ? ms : qint64(5000));
        QCOMPARE(qint64(childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewPosition")->maximum()), accepted ? ms : qint64(5000));
    }

    void positionsAndSeeking()
    {
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), QStringLiteral("en"));
        // The slider needs a duration, loaded media and a seekable player before it can be used;
        // this sets up all three.
        panel.setDuration(10000);
        panel.onMediaStatusChanged(QMediaPlayer::LoadedMedia);
        panel.onSeekableChanged(true);
        QSlider* slider = childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewPosition");
        QVERIFY(slider->isEnabled());
        QCOMPARE(panel.statusIndex(), 11);
        panel.onPlayerPositionChanged(5000);
        // Shortening the duration pulls the current position along: 5000 no longer fits into 3000,
        // so the position becomes 3000.
        panel.setDuration(3000);
        QCOMPARE(panel.position(), qint64(3000));
        // Player positions are clamped to the range from 0 to the duration: 99999 becomes 3000,
        // and -5 below becomes 0.
        panel.onPlayerPositionChanged(99999);
        QCOMPARE(panel.position(), qint64(3000));
        QCOMPARE(childNativeAudioReview<QLabel>(&panel, "nativeAudioReviewTime")->text(), QStringLiteral("00:00:03.000 / 00:00:03.000"));
        panel.onPlayerPositionChanged(-5);
        QCOMPARE(panel.position(), qint64(0));
        // While the user holds the slider, player updates are ignored, otherwise the handle would
        // jump away during a drag. The position therefore stays at 0 and does not become 2000.
        slider->setSliderDown(true);
        panel.onPlayerPositionChanged(2000);
        QCOMPARE(panel.position(), qint64(0));
        slider->setSliderDown(false);
        // A page step seeks through begin, then seek to the slider's new position.
        calls.names.clear();
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(calls.names, (QStringList{"begin", "seek"}));
        // The seek list was not cleared with the names, so only its last entry belongs to the page
        // step. It is compared with the slider itself, which keeps the test independent of the
        // page size.
        QCOMPARE(calls.seeks.last(), qint64(slider->sliderPosition()));
    }

    // Once media has failed, later good news from the player must not revive the controls.
    // Playing, loaded and seekable signals all arrive after InvalidMedia here, yet status 15 stays
    // and Play and the slider remain off.
    void failureIsSticky()
    {
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), QStringLiteral("en"));
        panel.setDuration(1000);
        panel.onMediaStatusChanged(QMediaPlayer::InvalidMedia);
        QCOMPARE(panel.statusIndex(), 15);
        panel.onPlayerStateChanged(QMediaPlayer::PlayingState, QMediaPlayer::LoadedMedia);
        panel.onMediaStatusChanged(QMediaPlayer::LoadedMedia);
        panel.onSeekableChanged(true);
        QCOMPARE(panel.statusIndex(), 15);
        QCOMPARE(childNativeAudioReview<QLabel>(&panel, "nativeAudioPlaybackStatus")->text(), text(15));
        QVERIFY(!childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewPlay")->isEnabled());
        QVERIFY(!childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewPosition")->isEnabled());
        // An explicit status, such as an export result, may still replace the failure text.
        // NoError then leaves it alone, while a real error brings status 15 back.
        panel.showStatus(27);
        QCOMPARE(childNativeAudioReview<QLabel>(&panel, "nativeAudioPlaybackStatus")->text(), text(27));
        panel.onPlayerError(QMediaPlayer::NoError);
        QCOMPARE(panel.statusIndex(), 27);
        panel.onPlayerError(QMediaPlayer::FormatError);
        QCOMPARE(panel.statusIndex(), 15);
    }

    void endOfMedia()
    {
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), QStringLiteral("en"));
        panel.onMediaStatusChanged(QMediaPlayer::LoadedMedia);
        panel.onPlayerStateChanged(QMediaPlayer::PlayingState, QMediaPlayer::BufferedMedia);
        // The Play button's caption follows the state: text 3 while playing, and text 2 again once
        // playback has ended.
        QCOMPARE(childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewPlay")->text(), text(3));
        QCOMPARE(panel.statusIndex(), 12);
        panel.onMediaStatusChanged(QMediaPlayer::EndOfMedia);
        QCOMPARE(panel.statusIndex(), 14);
        // State 3 is the panel's own value for having reached the end; QMediaPlayer's states only
        // run from 0 to 2.
        QCOMPARE(panel.playbackState(), 3);
        // The player also reports that it stopped when the media ends. That must not overwrite the
        // end state, so the media status passed along decides the case.
        panel.onPlayerStateChanged(QMediaPlayer::StoppedState, QMediaPlayer::EndOfMedia);
        QCOMPARE(panel.playbackState(), 3);
        QCOMPARE(childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewPlay")->text(), text(2));
        // Play remains usable at the end, and the panel only forwards the click; what toggling
        // means there is left to the action.
        childNativeAudioReview<QPushButton>(&panel, "nativeAudioReviewPlay")->click();
        QCOMPARE(calls.names, QStringList{"toggle"});
    }

    // Changes coming from the player only update the controls. If they called the actions as well,
    // player and panel would keep setting each other.
    void playerVolumeDoesNotCallBack()
    {
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), QStringLiteral("en"));
        // 250 is beyond the slider's range and ends up as 100.
        panel.onPlayerVolumeChanged(250);
        panel.onPlayerMutedChanged(true);
        QCOMPARE(childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewVolume")->value(), 100);
        QVERIFY(childNativeAudioReview<QCheckBox>(&panel, "nativeAudioReviewMute")->isChecked());
        QVERIFY(calls.names.isEmpty());
        // The same two controls do call back when they are changed from the panel's side, once
        // each and in this order.
        childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewVolume")->setValue(40);
        childNativeAudioReview<QCheckBox>(&panel, "nativeAudioReviewMute")->setChecked(false);
        QCOMPARE(calls.names, (QStringList{"volume", "mute"}));
    }

    void rightToLeftKeepsTimeLeftToRight_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("he") << "he";
        QTest::newRow("ar") << "ar";
    }
    // Hebrew and Arabic mirror the panel, but the time axis, volume and time label keep running
    // left to right. Both inverted flags must be off too, since either one would reverse the
    // slider's look or its keys despite the layout direction.
    void rightToLeftKeepsTimeLeftToRight()
    {
        QFETCH(QString, language);
        Calls calls;
        NativeAudioReviewPanel panel(calls.actions(), language);
        QCOMPARE(panel.layoutDirection(), Qt::RightToLeft);
        QSlider* position = childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewPosition");
        QCOMPARE(position->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(childNativeAudioReview<QSlider>(&panel, "nativeAudioReviewVolume")->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(childNativeAudioReview<QLabel>(&panel, "nativeAudioReviewTime")->layoutDirection(), Qt::LeftToRight);
        QVERIFY(!position->invertedAppearance());
        QVERIFY(!position->invertedControls());
        QCOMPARE(panel.windowTitle(), audioReviewText(language, 0));
    }

    // Choosing a language retranslates the panel in place, accessible names included, and also
    // sets the title of the window that contains it.
    void languageBoxRetitlesOwner()
    {
        Calls calls;
        QWidget owner;
        auto* layout = new QVBoxLayout(&owner);
        auto* panel = new NativeAudioReviewPanel(calls.actions(), QStringLiteral("en"), &owner);
        layout->addWidget(panel);
        QComboBox* box = childNativeAudioReview<QComboBox>(panel, "nativeAudioReviewLanguage");
        QCOMPARE(box->count(), 6);
        // Entries are looked up by the language code stored as item data, because the visible
        // label is not the code.
        box->setCurrentIndex(box->findData(QStringLiteral("fr")));
        QCOMPARE(owner.windowTitle(), audioReviewText("fr", 0));
        QCOMPARE(childNativeAudioReview<QPushButton>(panel, "nativeAudioExport")->text(), audioReviewText("fr", 5));
        QCOMPARE(childNativeAudioReview<QSlider>(panel, "nativeAudioReviewPosition")->accessibleName(), audioReviewText("fr", 16));
        // Labels in the language box stay as they were after the switch: the French entry still
        // reads "French" in a French panel.
        QCOMPARE(box->itemText(box->currentIndex()), QStringLiteral("French"));
        QCOMPARE(panel->layoutDirection(), Qt::LeftToRight);
    }

    // An action may destroy the panel; nothing after it touches the panel.
    void actionDestroysPanel()
    {
        // QPointer turns null when the widget is deleted, which is how the test sees that the
        // close action really ran.
        QPointer<QWidget> owner = new QWidget;
        NativeAudioReviewPanel::Actions a;
        // Deleting the owner deletes the panel and the very button whose click is still being
        // handled. The other actions stay unset.
        a.close = [&] { delete owner.data(); };
        auto* panel = new NativeAudioReviewPanel(a, QStringLiteral("en"), owner);
        childNativeAudioReview<QPushButton>(panel, "nativeAudioReviewClose")->click();
        QVERIFY(owner.isNull());

    }

    void dialogOpensVerifiedOriginal()
    {
        NativeAudioReviewDialog dialog(m_closed.classicDatabase, m_closed.sessionsFolder, m_closed.receipt, nullptr,
                                       QStringLiteral("EN"));
        QCOMPARE(dialog.objectName(), QStringLiteral("nativeAudioReviewDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Room audio review"));
        // The length is known as soon as the constructor returns, before the player has loaded
        // anything, so it holds even where no media service exists.
        QCOMPARE(dialog.panel()->duration(), qint64(1000));
        QCOMPARE(dialog.player()->state(), QMediaPlayer::StoppedState);
        if (dialog.player()->availability() == QMultimedia::ServiceMissing) {
            // Without Qt Multimedia's back end (libqt5multimedia5-plugins) playback is reported
            // unavailable, and the review still opens for export.
            qWarning("no media service: playback reported unavailable");
            QCOMPARE(dialog.panel()->statusIndex(), 15);
        } else {
            QCOMPARE(dialog.player()->volume(), 70);
            // Media loads asynchronously, so readiness is polled through the event loop for up to
            // ten seconds.
            QTRY_VERIFY_WITH_TIMEOUT(dialog.panel()->mediaReady(), 10000);
            QCOMPARE(dialog.panel()->statusIndex(), 11);
        }
        const QString wav = roomAudioWavPath(m_closed.sessionsFolder, m_closed.receipt);
        QCOMPARE(dialog.source()->wavPath, wav);
        // The digest kept by the dialog is compared with one computed separately from the WAV on
        // disk.
        QCOMPARE(QString::fromLatin1(dialog.source()->wavSha256), AudioTestSupport::sha256sumOf(wav));
        QCOMPARE(dialog.player()->media().request().url(), QUrl::fromLocalFile(wav));
        // The original stays held while the review is open.
        QVERIFY(AudioTestSupport::lockedByAReader(wav));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        saveScreenGrab(&dialog, QStringLiteral("room-audio-review-en"));
        // Switches the open dialog to both right-to-left languages. The short wait lets pending
        // layout and paint events run before the picture is taken.
        for (const char* code : {"he", "ar"}) {
            QComboBox* box = childNativeAudioReview<QComboBox>(dialog.panel(), "nativeAudioReviewLanguage");
            box->setCurrentIndex(box->findData(QString::fromLatin1(code)));
            QCOMPARE(dialog.windowTitle(), audioReviewText(QString::fromLatin1(code), 0));
            QTest::qWait(100);
            saveScreenGrab(&dialog, QStringLiteral("room-audio-review-") + QString::fromLatin1(code));
        }
    }

    // Each row names one thing to spoil and the exact message the dialog's constructor must fail
    // with; the rest of the input stays valid.
    void refusedReviews_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown language") << "language" << QStringLiteral("audio_review_locale");
        QTest::newRow("record differs") << "record" << QStringLiteral("Room audio identity unavailable");
        QTest::newRow("no room audio") << "unrecorded" << text(24);
    }
    void refusedReviews()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        // Works on a copy, so the shared closed session keeps its receipt for the other tests.
        Session s = m_closed;
        // A newly reserved session has had no audio recorded, unlike the shared one.
        if (change == "unrecorded")
            s = m_exam.reserved(allRequirements());
        QJsonObject record = s.receipt;
        // Moving the time by 1 is enough: the receipt no longer matches the session, and the
        // dialog must refuse it.
        if (change == "record")
            record.insert("session_time", record.value("session_time").toDouble() + 1);
        const QString language = change == "language" ? QStringLiteral("de") : QStringLiteral("en");
        QCOMPARE(failureOf([&] { NativeAudioReviewDialog d(s.classicDatabase, s.sessionsFolder, record, nullptr, language); }),
                 error);
    }

    void exportNewCopy()
    {
        QTemporaryDir out;
        NativeAudioReviewDialog dialog(m_closed.classicDatabase, m_closed.sessionsFolder, m_closed.receipt, nullptr,
                                       QStringLiteral("en"));
        const QString target = out.filePath(QStringLiteral("copy.wav"));
        QStringList asked;
        NativeAudioReviewDialog::Questions q;
        // Collects the exact wording in the order it is shown: title, question, yes, no, and then
        // the file filter from the second callback. The callbacks capture locals by reference, so
        // those must live until exportWav() has returned.
        q.confirmExport = [&](QWidget*, const QString& title, const QString& question, const QString& yes,
                              const QString& no) {
            asked << title << question << yes << no;
            return true;
        };
        q.chooseDestination = [&](QWidget*, const QString&, const QString& filter) {
            asked << filter;
            return target;
        };
        dialog.setQuestions(q);
        dialog.exportWav();
        QCOMPARE(asked, (QStringList{text(19), text(20), text(18), text(17), text(22)}));
        // Status 27 reports a finished export; 26, further down, a refused one.
        QCOMPARE(dialog.panel()->statusIndex(), 27);
        const QString wav = roomAudioWavPath(m_closed.sessionsFolder, m_closed.receipt);
        const QJsonObject result = readSessionSidecar(preparedSessionFilePath(m_closed.sessionsFolder, m_closed.receipt)
                                                      + ".audio-result");
        // The copy must match the digest written beside the session when its audio was closed, and
        // below it is also compared byte by byte with the original WAV.
        QCOMPARE(AudioTestSupport::sha256sumOf(target), result.value("wav_sha256").toString());
        bool ok = false;
        AudioTestSupport::run("cmp", {wav, target}, &ok);
        QVERIFY(ok);
        // Mode 600 lets only the file's owner read and write the exported recording.
        QCOMPARE(QString::fromLatin1(AudioTestSupport::run("stat", {"-c", "%a", target})).trimmed(),
                 QStringLiteral("600"));

        // Onto an existing file: refused, the file byte-identical.
        const QString existing = out.filePath(QStringLiteral("existing.wav"));
        AudioTestSupport::writeFile(existing, QByteArray("keep me"));
        q.chooseDestination = [&](QWidget*, const QString&, const QString&) { return existing; };
        dialog.setQuestions(q);
        dialog.exportWav();
        QCOMPARE(dialog.panel()->statusIndex(), 26);
        QCOMPARE(AudioTestSupport::readAll(existing), QByteArray("keep me"));

        // Declined: nothing asked further, the status stays.
        int destinations = 0;
        q.confirmExport = [](QWidget*, const QString&, const QString&, const QString&, const QString&) { return false; };
        q.chooseDestination = [&](QWidget*, const QString&, const QString&) {
            ++destinations;
            return out.filePath(QStringLiteral("never.wav"));
        };
        dialog.setQuestions(q);
        dialog.exportWav();
        QCOMPARE(destinations, 0);
        // 26 is left over from the refused export just before; declining sets no status of its
        // own.
        QCOMPARE(dialog.panel()->statusIndex(), 26);
        QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("never.wav"))));
    }

    // The export folder is reached through a link (a home folder often is): the export goes to the
    // real folder.
    void exportThroughLinkedFolder()
    {
        QTemporaryDir out;
        QVERIFY(QDir().mkpath(out.filePath("real")));
        // Two paths now lead to one folder, so a file exported as linked/a.wav has to appear as
        // real/a.wav.
        QVERIFY(QFile::link(out.filePath("real"), out.filePath("linked")));
        NativeAudioReviewDialog dialog(m_closed.classicDatabase, m_closed.sessionsFolder, m_closed.receipt, nullptr,
                                       QStringLiteral("en"));
        NativeAudioReviewDialog::Questions q;
        q.confirmExport = [](QWidget*, const QString&, const QString&, const QString&, const QString&) { return true; };
        q.chooseDestination = [&](QWidget*, const QString&, const QString&) { return out.filePath("linked/a.wav"); };
        dialog.setQuestions(q);
        dialog.exportWav();
        QCOMPARE(dialog.panel()->statusIndex(), 27);
        QVERIFY(QFileInfo(out.filePath("real/a.wav")).isFile());
        // The expected folder is made canonical as well, because the temporary directory may
        // itself be reached through a link.
        QCOMPARE(realExportDestination(out.filePath("linked/a.wav")),
                 QFileInfo(out.filePath("real")).canonicalFilePath() + "/a.wav");
    }

    // The dialog destroyed while its confirmation is open: the export stops there.
    void dialogDestroyedDuringExport()
    {
        QTemporaryDir out;
        // Created on the heap because the confirmation callback deletes it; a dialog on the stack
        // would be destroyed twice.
        QPointer<NativeAudioReviewDialog> dialog = new NativeAudioReviewDialog(
            m_closed.classicDatabase, m_closed.sessionsFolder, m_closed.receipt, nullptr, QStringLiteral("en"));
        NativeAudioReviewDialog::Questions q;
        bool chosen = false;
        q.confirmExport = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
            // Deletes the dialog while its exportWav() is still running, then answers yes. The
            // export must therefore notice that the dialog is gone before it asks for a
            // destination, whatever the answer was.
            delete dialog.data();
            return true;
        };
        q.chooseDestination = [&](QWidget*, const QString&, const QString&) {
            chosen = true;
            return out.filePath("x.wav");
        };
        dialog->setQuestions(q);
        dialog->exportWav();
        QVERIFY(dialog.isNull());
        QVERIFY(!chosen);
        // Destroying the dialog must also give up its hold on the original WAV, even when that
        // happens in the middle of an export.
        QVERIFY(!AudioTestSupport::lockedByAReader(roomAudioWavPath(m_closed.sessionsFolder, m_closed.receipt)));
    }
};

// Supplies main() with an application object, which the widgets need. The moc output is included
// afterwards because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(tst_NativeAudioReview)
#include "tst_NativeAudioReview.moc"
