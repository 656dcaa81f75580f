/*
 * Checks how a stored session is brought back for review: whether it may open at all, then its
 * question and answer marks, its channel, event and camera samples, and the label that also names
 * exported files. Each test or data row gets its own database and sessions folder from init, below
 * one temporary folder. Apart from the decisions and the gap texts, the tests first record a
 * session there, change its files or rows where the case calls for it, then load it and compare
 * with what was recorded.
 */
#include "classic/window/ClassicReviewLoader.h"

#include "RecordedSessionFixture.h"

#include "app/ClassicDatabase.h"
#include "classic/window/SessionCsvExport.h"
#include "tests/FifoCall.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

class tst_ClassicReviewLoader : public QObject {
    Q_OBJECT
private:
    // Removed with everything in it when the test object goes. It is declared before m_db and so
    // outlives it.
    QTemporaryDir m_dir;
    QString m_sessions;
    std::unique_ptr<ClassicDatabase> m_db;
    // Counted up by init and used as the folder name, so no row sees the files of an earlier one.
    int m_case = 0;

private slots:
    void initTestCase()
    {
        // Qt Test runs this once, ahead of the first init, so both variables already point into
        // the temporary folder when the first ClassicDatabase is made.
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
    }

    void init()
    {
        const QString root = m_dir.filePath(QString::number(++m_case));
        m_sessions = root + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        m_db = std::make_unique<ClassicDatabase>(root + QStringLiteral("/Kestrilon.db"));
        QVERIFY(m_db->isOpen());
    }

    // Closes the database after each row, also after a failed one, before init opens the next.
    void cleanup() { m_db.reset(); }

    // The refusals come in their order, each before anything is read.
    void decisions_data()
    {
        QTest::addColumn<bool>("fileWork");
        QTest::addColumn<bool>("audioClose");
        QTest::addColumn<bool>("audioSetup");
        QTest::addColumn<bool>("recording");
        // The option and the receipt are two separate traces of a prepared session. The rows below
        // pair them in each way, since the decision depends on which of them is there.
        QTest::addColumn<int>("option");     // -1: no option row
        QTest::addColumn<QString>("receipt"); // "", "file" or "link"
        QTest::addColumn<int>("session");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        const QString busy = QStringLiteral("Room audio preservation is finishing in the background. Keep all session "
                                            "files; no complete recording is certified yet.");
        const QString setup = QStringLiteral("Close audio setup before opening Review.");
        const QString stop = QStringLiteral("Stop recording before opening Review");
        const QString missing = QStringLiteral("Prepared session receipt is missing. Restore the exact receipt and event "
                                               "journal; no fallback to current master wording is allowed.");
        const QString invalid = QStringLiteral("Invalid legacy session selected.");
        const int refused = int(ClassicReviewLoader::Kind::Refused);
        const int plain = int(ClassicReviewLoader::Kind::Plain);
        const int prepared = int(ClassicReviewLoader::Kind::Prepared);
        // Each later reason to refuse holds here too, down to an option without a receipt, so the
        // busy text shows that file work is asked about first. The next three rows drop the
        // reasons one at a time.
        QTest::newRow("file work first") << true << false << true << true << 1 << "" << 4 << refused << busy;
        QTest::newRow("audio close") << false << true << true << true << -1 << "" << 4 << refused << busy;
        QTest::newRow("audio setup") << false << false << true << true << 1 << "" << 4 << refused << setup;
        QTest::newRow("recording") << false << false << false << true << 1 << "" << 4 << refused << stop;
        // An option set to 1 says the session was prepared. Without its receipt it is refused
        // rather than opened as a plain one.
        QTest::newRow("option without receipt") << false << false << false << false << 1 << "" << 4 << refused
                                                << missing;
        QTest::newRow("option 0 is absent") << false << false << false << false << 0 << "" << 4 << plain << "";
        QTest::newRow("plain") << false << false << false << false << -1 << "" << 4 << plain << "";
        QTest::newRow("receipt") << false << false << false << false << 1 << "file" << 4 << prepared << "";
        QTest::newRow("receipt without option") << false << false << false << false << -1 << "file" << 4 << prepared
                                                << "";
        // The link points to nothing, yet it counts as a receipt. The check has to look at the
        // link itself, as QFile::exists follows it and would answer false.
        QTest::newRow("dangling link as receipt") << false << false << false << false << -1 << "link" << 4
                                                  << prepared << "";
        QTest::newRow("session 0") << false << false << false << false << -1 << "" << 0 << refused << invalid;
        QTest::newRow("negative session") << false << false << false << false << -1 << "" << -7 << refused
                                          << invalid;
    }
    void decisions()
    {
        QFETCH(int, option);
        QFETCH(QString, receipt);
        QFETCH(int, session);
        // With -1 no row is written at all, which is a different case from a stored 0.
        if (option >= 0)
            QVERIFY(m_db->writeOption(QStringLiteral("native-prepared-session-%1").arg(session), option));
        const QString receiptPath = m_sessions + QStringLiteral("session-%1.native-prepared").arg(session);
        if (receipt == QLatin1String("file")) {
            // The file stays empty: the decision goes by its presence, and its contents are not
            // looked at here.
            QFile f(receiptPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (receipt == QLatin1String("link")) {
            QVERIFY(QFile::link(m_sessions + QStringLiteral("nowhere"), receiptPath));
        }
        ClassicReviewLoader::Busy busy;
        QFETCH(bool, fileWork);
        QFETCH(bool, audioClose);
        QFETCH(bool, audioSetup);
        QFETCH(bool, recording);
        busy.fileWorkActive = fileWork;
        busy.audioCloseRunning = audioClose;
        busy.audioSetupOpen = audioSetup;
        busy.sessionActive = recording;
        const auto d = ClassicReviewLoader::decide(busy, m_db.get(), m_sessions, session);
        QFETCH(int, kind);
        QCOMPARE(int(d.kind), kind);
        QFETCH(QString, error);
        QCOMPARE(d.error, error);
        // The path is filled in for a plain session as well, although no receipt exists there.
        if (d.kind != ClassicReviewLoader::Kind::Refused)
            QCOMPARE(d.receiptPath, receiptPath);
    }

    void markersOfARecordedSession()
    {
        RecordingPlan plan;
        plan.rows = 300;
        // The third question holds commas and Hebrew letters, which must come back unchanged.
        plan.questions = QStringList{QStringLiteral("Did you take the money?"), QStringLiteral("Is today Monday?"),
                          QString::fromUtf8("האם, לפני 2020, לקחת?")};
        plan.askedAt = {30, 120, 200};
        plan.answeredAt = {60, 150};
        // The recorded answers are no, then yes, the opposite of the suffixes expected below. The
        // suffix therefore shows the answer a question expects, not the one given.
        plan.answers = {false, true};
        const RecordedSession s = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(s.id > 0);
        ReviewMarkers markers;
        // The empty lookup means the question rows of the database are used.
        QVERIFY(ClassicReviewLoader::loadReviewMarkers(*m_db, s.id, {}, QStringLiteral(" (Yes)"),
                                                       QStringLiteral(" (No)"), markers));
        QCOMPARE(markers.entries.size(), 3);
        QCOMPARE(markers.entries[0].text, QStringLiteral("Did you take the money? (Yes)"));
        QCOMPARE(markers.entries[1].text, QStringLiteral("Is today Monday? (No)"));
        QCOMPARE(markers.entries[2].text, QString::fromUtf8("האם, לפני 2020, לקחת? (Yes)"));
        // The first entry is the current one and not yet answered, although an answer to it was
        // recorded.
        QVERIFY(markers.entries[0].current);
        QVERIFY(!markers.entries[1].current && !markers.entries[2].current);
        QVERIFY(!markers.entries[0].answered);
        QCOMPARE(markers.questionMarks.size(), 3);
        const ReviewMark& second = markers.questionMarks[1];
        QCOMPARE(second.sample, 120);
        QCOMPARE(second.label, QStringLiteral("C2"));
        QCOMPARE(second.color, QStringLiteral("yellow"));
        QCOMPARE(second.timeText, QStringLiteral("3"));
        // 65 seconds in the form gapText gives; the third question's 02:10 is 130 seconds.
        QCOMPARE(second.gapText, QStringLiteral("01:05"));
        QCOMPARE(second.flag, false);
        QCOMPARE(second.questionIndex, 1);
        QCOMPARE(markers.questionMarks[2].gapText, QStringLiteral("02:10"));
        QCOMPARE(markers.answerMarks.size(), 2);
        QCOMPARE(markers.answerMarks[1].sample, 150);
        // For an answer mark the flag carries the recorded answer, here the second one, true. An
        // answer has no gap text.
        QCOMPARE(markers.answerMarks[1].flag, true);
        QCOMPARE(markers.answerMarks[1].timeText, QStringLiteral("2"));
        QCOMPARE(markers.answerMarks[1].gapText, QString());
        QCOMPARE(markers.answerMarks[0].label, QStringLiteral("R1"));

        // The lookup given replaces the classic rows (a prepared receipt's mapping, for instance).
        ReviewMarkers mapped;
        QVERIFY(ClassicReviewLoader::loadReviewMarkers(
            *m_db, s.id,
            [](int, QString& text, bool& expected, QString& color, QString& type, int& sn, int& timernext) {
                // It returns false, and its values are used all the same: expected = false gives
                // the (No) suffix, and type and sn together make the label ?0.
                text = QStringLiteral("Unverified prepared question");
                expected = false;
                color = QStringLiteral("gray");
                type = QStringLiteral("?");
                sn = 0;
                timernext = 0;
                return false;
            },
            QStringLiteral(" (Yes)"), QStringLiteral(" (No)"), mapped));
        QCOMPARE(mapped.entries[2].text, QStringLiteral("Unverified prepared question (No)"));
        QCOMPARE(mapped.questionMarks[0].label, QStringLiteral("?0"));
    }

    void gapTexts_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "00:00";
        QTest::newRow("65") << 65 << "01:05";
        // Only minutes and seconds are shown, so 3661 seconds lose their hour and leave 01:01.
        QTest::newRow("an hour wraps") << 3600 + 61 << "01:01";
        // One second before the epoch is 23:59:59, of which the last two parts remain.
        QTest::newRow("negative as the C library shows it") << -1 << "59:59";
    }
    void gapTexts()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(ClassicReviewLoader::gapText(seconds), text);
    }

    void samplesOfARecordedSession_data()
    {
        QTest::addColumn<bool>("kind4");
        QTest::newRow("kind 5") << false;
        QTest::newRow("kind 4") << true;
    }
    void samplesOfARecordedSession()
    {
        QFETCH(bool, kind4);
        RecordingPlan plan;
        plan.rows = 1000;
        plan.kind4 = kind4;
        // The key is held from row 100 up to but not including 160, so events 100 to 159 carry it
        // and 99 and 160 do not.
        plan.keyFrom = 100;
        plan.keyTo = 160;
        const RecordedSession s = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(s.id > 0);
        // Digests taken before loading are compared again at the end. The one of the chart must
        // hold something, as two empty ones would be equal too.
        const QString chartDigest = sha256sum(s.chartPath);
        const QString cameraDigest = sha256sum(s.cameraPath);
        QVERIFY(!chartDigest.isEmpty());

        ReviewSamples samples;
        // With invalidHandle for both, the loader finds and opens the files itself from the folder
        // and the session id.
        ClassicReviewLoader::loadReviewSamples(m_sessions, s.id, ClassicReviewLoader::invalidHandle,
                                               ClassicReviewLoader::invalidHandle, samples);
        QCOMPARE(samples.channels[0].size(), 1000);
        QCOMPARE(samples.twelveChannelKind, kind4);
        for (int slot = 0; slot < 12; ++slot) {
            QCOMPARE(samples.channels[std::size_t(slot)].size(), 1000);
            // First, second, middle and last row: a wrong record size or offset would show at the
            // later ones even if row 0 were right.
            for (int i : {0, 1, 499, 999})
                QCOMPARE(samples.channels[std::size_t(slot)][i], float(fixtureChannelWord(i, slot, kind4)));
        }
        QCOMPARE(int(samples.events.size()), 1000);
        QCOMPARE(int(samples.events[99]), 0);
        QCOMPARE(int(samples.events[100]), int('A'));
        QCOMPARE(int(samples.events[159]), int('A'));
        QCOMPARE(int(samples.events[160]), 0);
        for (int k = 0; k < 20; ++k) {
            QCOMPARE(samples.camera[std::size_t(k)].size(), 1000);
            for (int i : {0, 7, 998}) {
                const float want = fixtureCameraValue(i, k);
                const float got = samples.camera[std::size_t(k)][i];
                // The bytes are compared because some camera values are NaN, which is not equal
                // even to itself.
                QCOMPARE(std::memcmp(&want, &got, sizeof want), 0); // bit for bit, NaN too
            }
        }
        QVERIFY(std::isnan(samples.camera[19][7]));
        // Reading changes nothing.
        QCOMPARE(sha256sum(s.chartPath), chartDigest);
        QCOMPARE(sha256sum(s.cameraPath), cameraDigest);
    }

    void damagedAndMissingFiles()
    {
        RecordingPlan plan;
        plan.rows = 50;
        plan.camera = false;
        const RecordedSession s = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(s.id > 0);
        // A torn last record is not read.
        {
            // The block ends the file's life, so the bytes are flushed to disk before the load. A
            // record is 26 bytes, so 25 fall one short and the count must stay at 50.
            QFile chart(s.chartPath);
            QVERIFY(chart.open(QIODevice::Append));
            chart.write(QByteArray(25, '\x11'));
        }
        // The result is not checked, as the plan asked for no camera file. The name has to be free
        // for the FIFO made further down.
        QFile::remove(s.cameraPath);
        ReviewSamples samples;
        ClassicReviewLoader::loadReviewSamples(m_sessions, s.id, ClassicReviewLoader::invalidHandle,
                                               ClassicReviewLoader::invalidHandle, samples);
        QCOMPARE(samples.channels[0].size(), 50);
        QCOMPARE(int(samples.events.size()), 50);
        QVERIFY(samples.camera[0].isEmpty());

        // A link in the chart file's place is not followed.
        const QString moved = s.chartPath + QStringLiteral(".kept");
        // The link leads to the intact chart, so an empty result can only mean that it was not
        // followed.
        QVERIFY(QFile::rename(s.chartPath, moved));
        QVERIFY(QFile::link(moved, s.chartPath));
        ReviewSamples linked;
        ClassicReviewLoader::loadReviewSamples(m_sessions, s.id, ClassicReviewLoader::invalidHandle,
                                               ClassicReviewLoader::invalidHandle, linked);
        QVERIFY(linked.channels[0].isEmpty());

        // A folder in its place gives nothing either.
        QVERIFY(QFile::remove(s.chartPath));
        QVERIFY(QDir().mkpath(s.chartPath));
        ReviewSamples folder;
        ClassicReviewLoader::loadReviewSamples(m_sessions, s.id, ClassicReviewLoader::invalidHandle,
                                               ClassicReviewLoader::invalidHandle, folder);
        QVERIFY(folder.channels[0].isEmpty());

        // A FIFO in the chart's or the camera file's place is refused before a read could wait for a writer.
        QVERIFY(QDir().rmdir(s.chartPath));
        QVERIFY(FifoCall::make(s.chartPath));
        QVERIFY(FifoCall::make(s.cameraPath));
        ReviewSamples fifo;
        // Opening a FIFO just for reading blocks until a writer comes, unless O_NONBLOCK is set.
        // So the first check is that the load returns at all, and the next ones that neither file
        // gave any data.
        QVERIFY(FifoCall::returnsWithin(QStringList{s.chartPath, s.cameraPath}, [&] {
            ClassicReviewLoader::loadReviewSamples(m_sessions, s.id, ClassicReviewLoader::invalidHandle,
                                                   ClassicReviewLoader::invalidHandle, fifo);
        }));
        QVERIFY(fifo.channels[0].isEmpty());
        QVERIFY(fifo.events.empty());
        QVERIFY(fifo.camera[0].isEmpty());
    }

    // Handles given by the caller stay open and are read from where they stand.
    void handlesGivenStayOpen()
    {
        RecordingPlan plan;
        plan.rows = 40;
        const RecordedSession s = recordClassicSession(*m_db, m_sessions, plan);
        const int chart = ::open(QFile::encodeName(s.chartPath).constData(), O_RDONLY);
        const int camera = ::open(QFile::encodeName(s.cameraPath).constData(), O_RDONLY);
        QVERIFY(chart >= 0 && camera >= 0);
        // Ten records of 26 bytes are skipped. Of the 40 rows 30 remain, the first being row 10,
        // while the camera handle still stands at its start and gives all 40.
        QCOMPARE(::lseek(chart, 26 * 10, SEEK_SET), off_t(260));
        ReviewSamples samples;
        ClassicReviewLoader::loadReviewSamples(m_sessions, s.id, chart, camera, samples);
        QCOMPARE(samples.channels[0].size(), 30);
        QCOMPARE(samples.channels[0][0], float(fixtureChannelWord(10, 0, false)));
        QCOMPARE(samples.camera[0].size(), 40);
        // F_GETFD fails on a closed descriptor, so this shows both are still open. Closing them is
        // left to the caller.
        QVERIFY(::fcntl(chart, F_GETFD) != -1);
        QVERIFY(::fcntl(camera, F_GETFD) != -1);
        ::close(chart);
        ::close(camera);
    }

    void sessionLabel()
    {
        RecordingPlan plan;
        plan.customer = QString::fromUtf8("דנה Levi");
        plan.rows = 1;
        const RecordedSession s = recordClassicSession(*m_db, m_sessions, plan);
        int customer = 0, time = 0;
        QVERIFY(m_db->session(s.id, customer, time));
        // Start values that no session would produce, so a write to either shows.
        QString label = QStringLiteral("kept");
        std::uint32_t start = 7;
        QVERIFY(ClassicReviewLoader::composeSessionLabel(*m_db, s.id, label, start));
        QCOMPARE(start, std::uint32_t(time));
        // The label is the customer's name followed by the session's start in local time, down to
        // the second.
        QCOMPARE(label, plan.customer + QDateTime::fromSecsSinceEpoch(time).toString(
                                            QStringLiteral("-MM_dd_yyyy-HH_mm_ss")));
        // Without the session or its customer nothing changes.
        label = QStringLiteral("kept");
        start = 7;
        // No session has this id. The second failing call is for a session whose customer was
        // deleted; the outputs are checked once after both.
        QVERIFY(!ClassicReviewLoader::composeSessionLabel(*m_db, s.id + 100, label, start));
        QVERIFY(m_db->deleteCustomer(customer));
        QVERIFY(!ClassicReviewLoader::composeSessionLabel(*m_db, s.id, label, start));
        QCOMPARE(label, QStringLiteral("kept"));
        QCOMPARE(start, std::uint32_t(7));
    }

    // The stored name is anything an import or a person put there: the export's files land in
    // the chosen folder under a name made from it, and nowhere else.
    void exportOfAStoredNameStaysInTheFolder_data()
    {
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("namePart");
        // Each slash becomes an underscore, and so does a dot in first place; later dots stay.
        // That is why .. turns into _. in the row further down, which no longer names a parent
        // folder.
        QTest::newRow("traversal") << "../../planted/Dana" << "_._.._planted_Dana";
        QTest::newRow("slash") << "Smith/Jones" << "Smith_Jones";
        QTest::newRow("dot dot") << ".." << "_.";
        // Each control character is replaced by one underscore, so the newline and tab give two.
        QTest::newRow("controls") << QStringLiteral("Dana\n\tLevi\x01") << "Dana__Levi_";
        // The name is cut at 200 characters before the date is added, so the date is still
        // complete.
        QTest::newRow("300 characters") << QString(300, QLatin1Char('d')) << QString(200, QLatin1Char('d'));
    }

    void exportOfAStoredNameStaysInTheFolder()
    {
        QFETCH(QString, customer);
        QFETCH(QString, namePart);
        RecordingPlan plan;
        plan.customer = customer;
        plan.rows = 3;
        const RecordedSession s = recordClassicSession(*m_db, m_sessions, plan);
        QString label;
        std::uint32_t start = 0;
        QVERIFY(ClassicReviewLoader::composeSessionLabel(*m_db, s.id, label, start));
        // The dash is part of the check: it shows that the cleaned name ends there and the date
        // follows.
        QVERIFY(label.startsWith(namePart + QLatin1Char('-')));

        // The folder lies two levels down on purpose. Followed from here, ../../planted would lead
        // into this case's own tree, where the search below looks.
        const QString folder = m_dir.filePath(QStringLiteral("%1/out/export").arg(m_case));
        QVERIFY(QDir().mkpath(folder));
        const SessionCsvExport::Paths paths = SessionCsvExport::filePaths(folder, label);
        SessionCsvExport::Snapshot snapshot;
        snapshot.channels[0] = {1.0f, 2.0f, 3.0f};
        QString error;
        QVERIFY2(SessionCsvExport::writeFiles(snapshot, {{"bvp", true}}, paths, &error), qPrintable(error));
        // Hidden and system entries are counted too, so a file whose name starts with a dot would
        // not be missed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
        // find, as a user would look: no csv anywhere in this case's tree but in the chosen folder.
        QProcess find;
        find.start(QStringLiteral("find"), {m_dir.filePath(QString::number(m_case)), QStringLiteral("-name"), QStringLiteral("*.csv"),
                                            QStringLiteral("-not"), QStringLiteral("-path"), folder + QStringLiteral("/*")});
        // -1 waits without a time limit. It is also false if find could not be started, so empty
        // output cannot come from a search that never ran.
        QVERIFY(find.waitForFinished(-1));
        QCOMPARE(find.readAllStandardOutput(), QByteArray());
    }
};

// Gives the tests a QCoreApplication but no GUI, so nothing here may need a window or a font.
QTEST_GUILESS_MAIN(tst_ClassicReviewLoader)
#include "tst_ClassicReviewLoader.moc"
