/*
 * Clicks the buttons of a ManualsPage and compares the addresses a UrlCatcher recorded with ones
 * built by composeHelpUrl, so the expected links follow the shown language. Each link case creates
 * its catcher before it presses anything. The guide folder lies beside the test executable and
 * would outlast a case, so it is removed before and after each one. The remaining cases need no
 * catcher: one answers a dialog through RecordingAskUser, one finds the status label by a colour
 * in its style sheet, and one takes pictures.
 */
#include "RecordingAskUser.h"
#include "UrlCatcher.h"
#include "UiTestSupport.h"

#include "workflow/admin/ManualsGuide.h"
#include "workflow/admin/ui/ManualsPage.h"
#include "workflow/shell/OnlineHelp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class tst_ManualsPage : public QObject
{
    Q_OBJECT

    QPushButton *button(QWidget &page, const QString &text)
    {
        // The match is on the shown text, so a caller passing an English label needs the page in
        // English; no match gives null.
        for (QPushButton *b : page.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    void removeGuideFolder()
    {
        const QString path = QCoreApplication::applicationDirPath() + "/docs";
        QDir(path).removeRecursively();
        // Covers a plain file named docs, which removing a directory tree does not delete. When
        // nothing is left at the path the call just returns false, which is ignored.
        QFile::remove(path);
    }

private slots:
    // Qt Test runs this before each data row too, so the folder made for one row cannot decide the
    // result of the next.
    void init() { removeGuideFolder(); }
    void cleanup() { removeGuideFolder(); }

    void chaptersOpenTheirOnlineSection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QString>("anchor");
        const QList<QPair<QString, QString>> chapters = {
            {"Manual Index", "contents"},        {"Quick Start", "daily"},
            {"Full User Manual", "contents"},    {"End-to-End Workflow", "example"},
            {"Page Reference", "queues"},        {"Operator / Supervisor Guide", "plan"},
            {"Reviewer Guide", "analytics"},     {"Admin Guide", "settings"},
            {"Troubleshooting", "troubleshooting"},
        };
        // Nine chapters in two languages give 18 rows; the language goes into the row name because
        // the chapter names repeat.
        for (const QString language : {"en", "he"})
            for (const auto &chapter : chapters)
                QTest::newRow(qPrintable(language + ' ' + chapter.first)) << language << chapter.first << chapter.second;
    }
    void chaptersOpenTheirOnlineSection()
    {
        QFETCH(QString, language);
        QFETCH(QString, buttonText);
        QFETCH(QString, anchor);
        // Must come before the page is built: the direction and the button texts checked below
        // depend on the language at that time.
        const ScopedInterfaceLanguage shownLanguage(language);
        // The file scheme is listed with the web ones so that opening a local copy would also land
        // in the list and fail the comparison.
        UrlCatcher catcher({"http", "https", "file"});
        {
            ManualsPage page;
            QCOMPARE(page.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
            QPushButton *chapter = nullptr;
            // The English text is the translation key. Without a translation, translate returns
            // the key itself, so the English rows can use the same lookup.
            for (QPushButton *b : page.findChildren<QPushButton *>())
                if (b->text() == QCoreApplication::translate("KestrilonInterface", qPrintable(buttonText)))
                    chapter = b;
            QVERIFY(chapter);
            chapter->click();
        }
        const QUrl expected = composeHelpUrl(QString(), "index.html#" + anchor, language);
        // Guards the comparison below: an empty expected address could otherwise equal an empty
        // one that was opened.
        QVERIFY(expected.isValid() && !expected.isEmpty());
        QCOMPARE(catcher.opened, QList<QUrl>{expected});
    }

    void anUnknownChapterOpensTheContents()
    {
        QCOMPARE(manualGuideAnchor("TechnicalRunbook.md"), QStringLiteral("contents"));
        // A path gets the same fallback as an unknown chapter name; nothing of it reaches the
        // anchor.
        QCOMPARE(manualGuideAnchor("../../etc/passwd"), QStringLiteral("contents"));
        UrlCatcher catcher({"http", "https", "file"});
        ManualsPage page;
        page.openGuideSection("NoSuchChapter.md");
        QCOMPARE(catcher.opened, QList<QUrl>{composeHelpUrl(QString(), "index.html#contents", "en")});
    }

    void manualsFolderOpensTheFolderOrTheStartPage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("none") << "none";
        QTest::newRow("folder") << "folder";
        // A plain file in the folder's place must count as no folder, so a test for mere existence
        // would fail this row.
        QTest::newRow("file of that name") << "file";
    }
    void manualsFolderOpensTheFolderOrTheStartPage()
    {
        QFETCH(QString, kind);
        const QString guide = QCoreApplication::applicationDirPath() + "/docs/kestrilon-guide";
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(guide));
        } else if (kind == "file") {
            QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/docs"));
            QFile file(guide);
            // Opening for writing creates the empty file; it is closed at the end of this block,
            // before the page looks at the path.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        UrlCatcher catcher({"http", "https", "file"});
        ManualsPage page;
        button(page, "Open Manuals Folder")->click();
        // Only a real directory is opened locally; the other two rows expect the start page
        // without an anchor.
        const QUrl expected = kind == "folder" ? QUrl::fromLocalFile(QDir(guide).absolutePath())
                                               : composeHelpUrl(QString(), "index.html", "en");
        QCOMPARE(catcher.opened, QList<QUrl>{expected});
        QCOMPARE(manualsFolderPath(QCoreApplication::applicationDirPath()).isEmpty(), kind != "folder");
    }

    void officeGuideOpensOnItsCompanyTopic()
    {
        RecordingAskUser ask;
        QString topic;
        // Runs while the dialog exists, so the topic is copied out here. A missing list or current
        // item leaves it empty, which fails the comparison with "company".
        ask.dialogAnswer = [&topic](QDialog &dialog) {
            auto *list = dialog.findChild<QListWidget *>();
            topic = list && list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
            return 0;
        };
        ManualsPage page(nullptr, &ask);
        auto *guide = page.findChild<QPushButton *>("manualsOfficeGuide");
        QVERIFY(guide);
        guide->click();
        QCOMPARE(ask.asked, QStringList{"dialog||"});
        QCOMPARE(topic, QStringLiteral("company"));
    }

    void statusKeepsItsTextUntilSet()
    {
        ManualsPage page;
        QLabel *status = nullptr;
        // The colour only serves to find the label. The pointer is kept, so the later checks reach
        // the same label after setStatus has changed its style.
        for (QLabel *label : page.findChildren<QLabel *>())
            if (label->styleSheet().contains("#b8c6d2"))
                status = label;
        QVERIFY(status);
        QVERIFY(status->text().startsWith("The current operating guide is available online."));
        page.setStatus("Check the folder", true);
        QCOMPARE(status->text(), QStringLiteral("Check the folder"));
        QVERIFY(status->styleSheet().contains("#fff6de"));
        page.setStatus("Fine", false);
        QVERIFY(status->styleSheet().contains("#f6f9fc"));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }
    void screenshots()
    {
        QFETCH(QString, language);
        const ScopedInterfaceLanguage shownLanguage(language);
        ManualsPage page;
        page.resize(900, 600);
        page.show();
        // show() only requests the window, so the picture waits until it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        saveScreenshot(&page, "manuals-" + language);
    }
};

QTEST_MAIN(tst_ManualsPage)
#include "tst_ManualsPage.moc"
