/*
 * Runs one data-driven Qt test twice, once for "en" and once for "he", against real widgets built
 * in the test process. Each run first switches the application's locale property, layout direction
 * and translator, then builds one widget at a time in its own block, checks its texts and hands it
 * to a shared helper that checks direction and optionally saves a picture. A temporary directory
 * holds the sessions and databases of both runs, so their names carry the language to keep them
 * apart.
 */
#include "FakeReviewWindow.h"
#include "HostReplayRecording.h"

#include "app/ApplicationUiTranslator.h"
#include "app/ClassicDatabase.h"
#include "classic/QuestionControl.h"
#include "classic/ui/QuestionsDialog.h"
#include "classic/ui/SubjectsHistoryDialog.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

namespace {
class NoControl : public QuestionControl
{
public:
    void recordQuestionOnset() override {}
    void recordQuestionAsked() override {}
    void markAnswerYes(bool) override {}
    void markAnswerNo(bool) override {}
    void updateChannelMaxima() override {}
};
}

// The review tool bar (host and 60 Hz timing), the subjects dialog and the question control
// dialog in English and Hebrew: direction and translated texts; with KESTRILON_SHOT_DIR set,
// a picture of each for a person to look at.
class tst_ReviewShots : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    void shoot(QWidget &widget, const QString &language, const QString &name)
    {
        // The widget must be exposed before its direction is checked and it is grabbed. A failed
        // check returns only from this helper: the caller carries on, with the test already marked
        // as failed.
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QCOMPARE(widget.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
        const QByteArray folder = qgetenv("KESTRILON_SHOT_DIR");
        // An unset or empty variable skips the pictures but keeps the checks. Names join both
        // arguments, for example "review-toolbar-host-he.png".
        if (!folder.isEmpty()) {
            QDir().mkpath(QString::fromLocal8Bit(folder));
            QVERIFY(widget.grab().save(QString::fromLocal8Bit(folder) + "/" + name + "-" + language + ".png"));
        }
        widget.hide();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before any data row runs, so that what is looked up through these variables lands in
        // the temporary directory.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.path().toUtf8());
    }

    void shots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void shots()
    {
        QFETCH(QString, language);
        qApp->setProperty("kestrilonUiLocale", language);
        qApp->setLayoutDirection(language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
        // Installed before any widget is built, since tr() translates at the moment it is called.
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);
        const bool hebrew = language == "he";

        // Host timing, in a gap after a replay step.
        const QString folder = m_dir.filePath("sessions-" + language) + "/";
        QVERIFY(QDir().mkpath(folder));
        QVector<std::uint64_t> ticks;
        // Ticks start 100000000 after the 2000000000 passed as the start below and are 16666667
        // apart, so the last of the 120 is 4083333373.
        for (int i = 0; i < 120; ++i)
            ticks << 2000000000ULL + 100000000ULL + std::uint64_t(i) * 16666667ULL;
        HostReplayRecording rec;
        const QString error = recordHostReplay(folder, 3, 2000000000ULL, ticks, ticks.last() + 1000000000ULL, rec);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            FakeReviewWindow window;
            window.setLayoutDirection(hebrew ? Qt::RightToLeft : Qt::LeftToRight);
            window.resize(1100, 160);
            window.samples = 120;
            RecordingReview &review = *window.review;
            review.createRecordingReviewToolbar();
            review.resetSampleSlider();
            // The count of 120 matches both the window's samples and the number of ticks recorded
            // above.
            review.setHostReplay(std::make_shared<const NativeHostReplay>(
                rec.sourceClock, rec.clockBytes, rec.report.source_gate_ticks, 120));
            review.placeInitialCursor();
            review.replayAction()->setChecked(true);
            review.advanceReplay(1000);
            review.replayAction()->setChecked(false);
            QVERIFY(!review.timingText().isEmpty());
            // Comparing "differs from English" with the language flag covers both runs in one
            // line: English must match the literal, Hebrew must not, and no Hebrew wording is
            // pinned here.
            QCOMPARE(review.replayAction()->text() != QStringLiteral("Replay"), hebrew);
            QCOMPARE(review.reviewToolbar()->windowTitle() != QStringLiteral("Recording review"), hebrew);
            QCOMPARE(review.timingText().endsWith(QStringLiteral("gap: held record")), !hebrew);
            shoot(window, language, "review-toolbar-host");
        }
        {
            FakeReviewWindow window;
            window.setLayoutDirection(hebrew ? Qt::RightToLeft : Qt::LeftToRight);
            window.resize(1100, 160);
            window.samples = 3600;
            RecordingReview &review = *window.review;
            review.createRecordingReviewToolbar();
            review.resetSampleSlider();
            review.placeInitialCursor();
            review.sampleSlider()->setValue(1234);
            // At 60 samples a second, 1234 / 60 rounds to 20.6 and 3600 samples give 60.0.
            QVERIFY(review.timingText().startsWith(QStringLiteral("20.6 / 60.0 ")));
            shoot(window, language, "review-toolbar-classic");
        }

        ClassicDatabase db(m_dir.filePath("Kestrilon-" + language + ".db"));
        QVERIFY(db.createTables());
        QVERIFY(db.insertCustomer("Dana Levi", "from Haifa"));
        QVERIFY(db.insertCustomer(QString::fromUtf8("\xd7\x93\xd7\xa0\xd7\x94 \xd7\x9b\xd7\x94\xd7\x9f"), "room 12"));
        // Two sessions for user 1 and one for user 2, an hour apart; the user ids rely on the
        // insertion order above.
        QVERIFY(db.execute("INSERT INTO sessions (id, userID, time) VALUES (1, 1, 1700000000), (2, 1, 1700003600), (3, 2, 1700007200)"));
        {
            SubjectsHistoryDialog dialog(db, SubjectsHistoryCalls{});
            dialog.refreshSubjects();
            QCOMPARE(dialog.windowTitle() != QStringLiteral("Subjects and recording history"), hebrew);
            QCOMPARE(dialog.findChild<QPushButton *>("reviewRecording")->text() != QStringLiteral("Review selected recording"), hebrew);
            shoot(dialog, language, "subjects-history");
        }
        {
            NoControl control;
            // The control is declared first, so it outlives the dialog that holds its address.
            QuestionsDialog dialog(nullptr, &control);
            dialog.questionsWidget()->addItems({"R1 Did you take the money? (Yes)", "I2 Is today Sunday? (No)"});
            QCOMPARE(dialog.windowTitle() != QStringLiteral("Questions"), hebrew);
            QCOMPARE(dialog.findChild<QPushButton *>("questionButton")->text() != QStringLiteral("Ask Question"), hebrew);
            shoot(dialog, language, "questions-dialog");
        }
        // The translator is a local object, so it is taken out of the application before it goes
        // out of scope.
        qApp->removeTranslator(&translator);
        qApp->setLayoutDirection(Qt::LeftToRight);
    }
};

QTEST_MAIN(tst_ReviewShots)
#include "tst_ReviewShots.moc"
