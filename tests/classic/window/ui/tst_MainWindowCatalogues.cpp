// The customer and question catalogues opened from the examination window hold the charts while
// they run and leave the window as they found it: a loaded review stays closed to live packets,
// an idle window goes back to drawing. A real recorded session under a temporary data folder.
#include "classic/window/ui/MainWindow.h"
#include "LiveWindowSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "RecordedSessionFixture.h"

#include "acquisition/DevicePacket.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/EditSessions.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindowForm.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Opens the first session of the session list; closes every catalogue at once, noting whether
// the charts were held while it was open.
class DialogsMainWindowCatalogues : public DialogRunner {
public:
    // Null until a test points it at the window's state; while null, exec() adds no " held" suffix
    // to the names it notes.
    const ClassicWindowState* state = nullptr;
    // One entry per exec() call, in call order, such as "Customers held". A session list that
    // times out adds a further text, which breaks the exact comparison in the test.
    QStringList seen;
    // Stands in for the modal loop: the dialog is never run here, only inspected and answered. A
    // dialog with a sessionsTable gets its first row chosen and returns Accepted; another dialog
    // returns Rejected at once.
    int exec(QDialog& dialog) override
    {
        seen << dialog.objectName() + (state && state->paused ? QStringLiteral(" held") : QString());
        if (auto* table = dialog.findChild<QTableView*>(QStringLiteral("sessionsTable"))) {
            // The list's rows come from its worker.
            if (auto* sessions = qobject_cast<EditSessions*>(&dialog)) {
                // qWaitFor keeps processing events, so the worker's answer can arrive. A time-out
                // is noted in seen because QVERIFY cannot be used in a function that returns a
                // value.
                if (!QTest::qWaitFor([sessions] { return !sessions->isSearching(); }, 120000))
                    seen << QStringLiteral("the session list never answered");
            }
            // With an empty list nothing is clicked, yet Accepted is still returned.
            if (table->model()->rowCount() > 0) {
                table->setCurrentIndex(table->model()->index(0, 0));
                if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton")))
                    ok->click();
            }
            return QDialog::Accepted;
        }
        return QDialog::Rejected;
    }
    void show(QWidget&) override {}
};

// Seven 16-bit values, 1000 to 1006, at offsets 0, 4, 8 up to 24.
DevicePacket livePacket()
{
    DevicePacket packet;
    for (int w = 0; w < 7; ++w)
        packet.setU16At(4 * w, std::uint16_t(1000 + w));
    return packet;
}

}

class tst_MainWindowCatalogues : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_sessions;
    // The windows get raw pointers to the database and both engines, so these must outlive each
    // window made by makeWindow().
    std::unique_ptr<ClassicDatabase> m_db;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    RecordedSession m_session;
    NotingAsk m_ask;
    DialogsMainWindowCatalogues m_dialogs;

    std::unique_ptr<QMainWindow> makeWindow()
    {
        return createClassicMainWindow(
            liveWindowInputs(nullptr, m_saver.get(), m_hrv.get(), m_db.get(), m_sessions, &m_ask, &m_dialogs));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        // Redirects the data folders before the database and the engines are created.
        useTemporaryDataFolders(m_dir.path());
        m_db = std::make_unique<ClassicDatabase>(data + QStringLiteral("/Kestrilon.db"));
        QVERIFY(m_db->isOpen());
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(nullptr);
        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        // The row count comes back as m_session.rows, the number of samples a review must load.
        plan.rows = 600;
        m_session = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_session.id > 0);
    }

    // Engines go before the database, and all of them before m_dir, whose destructor removes the
    // folder holding their files.
    void cleanupTestCase()
    {
        m_hrv.reset();
        m_saver.reset();
        m_db.reset();
    }

    void init()
    {
        m_ask.said.clear();
        m_dialogs.seen.clear();
        // The window of the previous row is gone by now, so its state pointer would dangle.
        m_dialogs.state = nullptr;
    }

    void catalogueLeavesTheWindowAsItFoundIt_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("review");
        const QString customers = QStringLiteral("actionUpdate_Customers");
        const QString questions = QStringLiteral("actionUpdate_Questions_List");
        QTest::newRow("customers, review") << customers << QStringLiteral("Customers") << true;
        QTest::newRow("questions, review") << questions << QStringLiteral("Questions") << true;
        QTest::newRow("customers, idle") << customers << QStringLiteral("Customers") << false;
        QTest::newRow("questions, idle") << questions << QStringLiteral("Questions") << false;
    }
    void catalogueLeavesTheWindowAsItFoundIt()
    {
        QFETCH(QString, action);
        QFETCH(QString, dialog);
        QFETCH(bool, review);
        // Hashes of the recorded chart and camera files, compared again at the end to show that
        // neither was rewritten.
        const QStringList before = {sha256sum(m_session.chartPath), sha256sum(m_session.cameraPath)};
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        QVERIFY(main);
        window->show();
        if (review) {
            // Opens the session list through m_dialogs, which picks the first row: the session
            // recorded in initTestCase().
            main->form()->actionReview_Session->trigger();
            QVERIFY2(m_ask.said.isEmpty(), qPrintable(m_ask.said.join('\n')));
            QVERIFY(main->state().reviewMode);
            QCOMPARE(main->state().sessionId, m_session.id);
        }
        const bool pausedBefore = main->state().paused;
        // A review starts out paused and an idle window does not, so the later comparison covers
        // both values.
        QCOMPARE(pausedBefore, review);
        LiveIntake* intake = main->liveIntake();
        const int loaded = intake->cameraChannelData[0].size();
        QCOMPARE(loaded, review ? m_session.rows : 0);

        // Set only after the review is loaded, and seen is emptied, so just the catalogue's own
        // dialog is recorded and checked for the hold.
        m_dialogs.state = &main->state();
        m_dialogs.seen.clear();
        QAction* catalogue = window->findChild<QAction*>(action);
        QVERIFY(catalogue);
        catalogue->trigger();
        // Exactly one dialog may have run, with paused set at that moment, even in the idle rows
        // where it was false before.
        QCOMPARE(m_dialogs.seen, QStringList{dialog + QStringLiteral(" held")});
        QCOMPARE(bool(main->state().paused), pausedBefore);

        // A packet of the connected device after the catalogue closed: a review keeps only what
        // was recorded, the idle live view takes it.
        intake->onKind5Packet(livePacket(), nullptr);
        // In review the count stays at 600; in an idle window it goes from 0 to 1.
        QCOMPARE(intake->cameraChannelData[0].size(), review ? loaded : loaded + 1);
        QVERIFY2(m_ask.said.isEmpty(), qPrintable(m_ask.said.join('\n')));
        QCOMPARE((QStringList{sha256sum(m_session.chartPath), sha256sum(m_session.cameraPath)}), before);
    }
};

QTEST_MAIN(tst_MainWindowCatalogues)
#include "tst_MainWindowCatalogues.moc"
