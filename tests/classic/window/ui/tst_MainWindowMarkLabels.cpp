// The labels the examination window draws over a reviewed recording, as the chart shows them: a
// question saved without a colour, or with a dark one, still has a label that reads, and the
// labels of gaps close together (a device outage and frames lost) stand apart. The real window
// over a session the recording writer made, with its outage and gap rows in the migrated database.
#include "classic/window/ui/MainWindow.h"
#include "LiveWindowSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "RecordedSessionFixture.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"
#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "app/MigrationRunner.h"
#include "app/RecordingGap.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/ui/MainWindowForm.h"
#include "tests/SqliteShell.h"

#include <qwt_plot.h>
#include <qwt_plot_marker.h>
#include <qwt_plot_shapeitem.h>
#include <qwt_text.h>

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class DialogsMainWindowMarkLabels : public DialogRunner {
public:
    int exec(QDialog&) override { return 0; }
    void show(QWidget&) override {}
};

struct ShownLabel {
    QString text;
    QRectF box;
    QColor textColour;
    QBrush background;
};

// The chart's visible labels with the box each covers: the scene draws a label from its point to
// the right and downwards, in the view's font.
QVector<ShownLabel> shownLabelsMainWindowMarkLabels(MainWindow* main)
{
    QVector<ShownLabel> labels;
    const QFont font = main->form()->mainGraphics->font();
    for (QwtPlotItem* item : main->mainScene()->plot()->itemList(QwtPlotItem::Rtti_PlotMarker)) {
        if (!item->isVisible())
            continue;
        const auto* marker = static_cast<QwtPlotMarker*>(item);
        QwtText text = marker->label();
        text.setFont(font);
        labels.append({text.text(), QRectF(marker->value(), text.textSize(font)), text.color(),
                       text.backgroundBrush()});
    }
    return labels;
}

QString sqliteMainWindowMarkLabels(const QString& database, const QString& sql)
{
    return sqliteshell::query(database, sql);
}

double brightnessMainWindowMarkLabels(const QColor& c)
{
    return 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
}

}

class tst_MainWindowMarkLabels : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_data;
    QString m_sessions;
    QString m_database;
    std::unique_ptr<ClassicDatabase> m_db;
    std::unique_ptr<SaverEngine> m_saver;
    std::unique_ptr<HrvEngine> m_hrv;
    NotingAsk m_ask;
    DialogsMainWindowMarkLabels m_dialogs;
    RecordedSession m_session;

    std::unique_ptr<QMainWindow> makeWindow()
    {
        return createClassicMainWindow(
            liveWindowInputs(nullptr, m_saver.get(), m_hrv.get(), m_db.get(), m_sessions, &m_ask, &m_dialogs));
    }

    // The review drawn once with every row of the recording on the chart.
    std::unique_ptr<QMainWindow> reviewWindow(QVector<ShownLabel>& labels, double zoom = 0.5)
    {
        auto window = makeWindow();
        auto* main = qobject_cast<MainWindow*>(window.get());
        window->resize(1600, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return window;
        QString error;
        if (!main->openReview(m_session.id, &error)) {
            qWarning() << error;
            return window;
        }
        main->form()->zoomSpinBox->setValue(zoom);
        main->timer_overflow();
        labels = shownLabelsMainWindowMarkLabels(main);
        return window;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_data = m_dir.filePath(QStringLiteral("data"));
        m_sessions = m_data + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        useTemporaryDataFolders(m_dir.path());
        m_database = m_data + QStringLiteral("/Kestrilon.db");
        {
            LogFile migrationLog;
            MigrationRunner runner(m_database, &migrationLog);
            QVERIFY(runner.addStandardSources(m_data + QLatin1Char('/')));
            QVERIFY(runner.run().ok);
        }
        m_db = std::make_unique<ClassicDatabase>(m_database);
        QVERIFY(m_db->isOpen());
        QVERIFY(m_db->createTables());
        m_saver = std::make_unique<SaverEngine>(m_sessions);
        m_hrv = std::make_unique<HrvEngine>(nullptr);

        RecordingPlan plan;
        plan.customer = QStringLiteral("Dana Levi");
        plan.rows = 600;
        plan.questions = QStringList{QStringLiteral("Is your name Dana?"), QStringLiteral("Did you take the money?")};
        plan.askedAt = {120, 420};
        plan.answeredAt = {200, 500};
        plan.answers = {true, false};
        m_session = recordClassicSession(*m_db, m_sessions, plan);
        QVERIFY(m_session.id > 0);
        QCOMPARE(m_session.questionIds.size(), 2);

        // A device outage and, two rows later, frames lost: their marks stand almost on one line.
        const qint64 outage = m_db->insertDeviceOutage(m_session.id, 300);
        QVERIFY(outage > 0);
        QVERIFY(m_db->finishDeviceOutage(outage, 34000));
        RecordingGap gap;
        gap.chartRow = 302;
        gap.framesLost = 73;
        gap.lostMs = 1200;
        gap.cause = RecordingGap::Cause::CounterJump;
        QVERIFY(m_db->insertRecordingGap(m_session.id, gap));
    }

    void cleanupTestCase()
    {
        m_hrv.reset();
        m_saver.reset();
        m_db.reset();
    }

    // The question's label reads on its fill whatever colour the question was saved with; an
    // empty or unknown colour fills light, not black.
    void questionLabelReads_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("lightFill");
        QTest::newRow("no colour") << QString() << true;
        QTest::newRow("not a colour") << QStringLiteral("Nocolour") << true;
        QTest::newRow("yellow") << QStringLiteral("Yellow") << true;
        QTest::newRow("dark red") << QStringLiteral("DarkRed") << false;
    }

    void questionLabelReads()
    {
        QFETCH(QString, stored);
        QFETCH(bool, lightFill);
        QCOMPARE(sqliteMainWindowMarkLabels(m_database, QStringLiteral("UPDATE questions SET color='%1' WHERE id=%2; "
                                                                       "SELECT color FROM questions WHERE id=%2;")
                                                            .arg(stored)
                                                            .arg(m_session.questionIds.first())),
                 stored);
        QVector<ShownLabel> labels;
        auto window = reviewWindow(labels);
        QVERIFY(!labels.isEmpty());
        const QString name = qobject_cast<MainWindow*>(window.get())->reviewMarkers().questionMarks.value(0).label;
        QVERIFY(!name.isEmpty());
        const ShownLabel* found = nullptr;
        for (const ShownLabel& label : labels)
            if (label.text == name)
                found = &label;
        QVERIFY2(found, qPrintable(name));
        const QColor fill = found->background.color();
        QCOMPARE(found->background.style(), Qt::SolidPattern);
        QVERIFY(fill.isValid());
        QCOMPARE(brightnessMainWindowMarkLabels(fill) >= 0.5, lightFill);
        // Text and fill far apart in brightness.
        QVERIFY2(std::abs(brightnessMainWindowMarkLabels(fill) - brightnessMainWindowMarkLabels(found->textColour)) >= 0.4,
                 qPrintable(fill.name() + QLatin1Char('/') + found->textColour.name()));

        // The question strip's cell of that question: the same fill, its name in a colour that reads.
        auto* main = qobject_cast<MainWindow*>(window.get());
        main->form()->actionAsk_questions->setChecked(true);
        QTRY_VERIFY(main->form()->questionsView->isVisible());
        main->timer_overflow();
        auto* strip = dynamic_cast<KestrilonQwtScene*>(main->form()->questionsView->scene());
        QVERIFY(strip);
        QList<QColor> cells;
        for (QwtPlotItem* item : strip->plot()->itemList(QwtPlotItem::Rtti_PlotShape))
            if (item->isVisible())
                cells << static_cast<QwtPlotShapeItem*>(item)->brush().color();
        QCOMPARE(cells.size(), 2);
        QVERIFY(cells.first().isValid());
        QCOMPARE(cells.first().rgb(), fill.rgb());
        QColor cellText;
        for (QwtPlotItem* item : strip->plot()->itemList(QwtPlotItem::Rtti_PlotMarker))
            if (item->isVisible() && static_cast<QwtPlotMarker*>(item)->label().text() == name)
                cellText = static_cast<QwtPlotMarker*>(item)->label().color();
        QVERIFY(cellText.isValid());
        QCOMPARE(cellText.rgb(), found->textColour.rgb());
    }

    // Zoomed out until the marks stand a few pixels apart, every label on the chart stands clear of
    // every other: the questions' names, their times, the answers and the intervals between them
    // as much as the gaps'.
    void noLabelCoversAnother_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::newRow("0.5: marks far apart") << 0.5;
        QTest::newRow("2") << 2.0;
        QTest::newRow("5") << 5.0;
        QTest::newRow("10: marks a few pixels apart") << 10.0;
    }

    void noLabelCoversAnother()
    {
        QFETCH(double, zoom);
        QVector<ShownLabel> labels;
        auto window = reviewWindow(labels, zoom);
        QStringList texts;
        for (const ShownLabel& label : labels)
            texts << label.text;
        // Zoomed out, the whole recording is on the chart: both questions' names and both answers.
        if (zoom >= 2) {
            for (const QString& expected : {QStringLiteral("+"), QStringLiteral("-")})
                QVERIFY2(texts.contains(expected), qPrintable(texts.join(" | ")));
            QCOMPARE(texts.filter(QRegularExpression(QStringLiteral("^[A-Z]+\\d+$"))).size(), 2);
        }
        QVERIFY2(labels.size() >= 4, qPrintable(texts.join(" | ")));
        for (int i = 0; i < labels.size(); ++i)
            for (int j = i + 1; j < labels.size(); ++j)
                QVERIFY2(!labels[i].box.intersects(labels[j].box),
                         qPrintable(labels[i].text + QStringLiteral(" over ") + labels[j].text));
    }

    // The labels of gap marks close together stand apart: none covers another label.
    void gapLabelsStandApart()
    {
        QVector<ShownLabel> labels;
        auto window = reviewWindow(labels);
        QStringList gaps;
        for (int i = 0; i < labels.size(); ++i) {
            const QString& text = labels[i].text;
            if (!text.startsWith(QLatin1String("Device outage")) && !text.startsWith(QLatin1String("Frames lost")))
                continue;
            gaps << text;
            for (int j = 0; j < labels.size(); ++j)
                QVERIFY2(j == i || !labels[i].box.intersects(labels[j].box),
                         qPrintable(text + QStringLiteral(" over ") + labels[j].text));
        }
        gaps.sort();
        QCOMPARE(gaps, QStringList({QStringLiteral("Device outage 34.0 s"), QStringLiteral("Frames lost 73 (1.2 s)")}));
    }
};

QTEST_MAIN(tst_MainWindowMarkLabels)
#include "tst_MainWindowMarkLabels.moc"
