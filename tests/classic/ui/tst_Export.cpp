/*
 * Checks the export dialog, which hands back two results through pointers owned by the caller: the
 * target folder and a map from entry name to whether it is checked. Marking buttons change the
 * list alone; Export writes the map, and leaving any other way empties both results. The folder
 * can be changed through the folder chooser, which FakeAskUser answers, and not through the text
 * field.
 */
#include "classic/ui/Export.h"

#include "FakeAskUser.h"

#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

class tst_Export : public QObject
{
    Q_OBJECT

    static int countTrue(const std::map<std::string, bool> &selection)
    {
        int n = 0;
        for (const auto &entry : selection)
            n += entry.second ? 1 : 0;
        return n;
    }

private slots:
    void exportAllChecked_data()
    {
        QTest::addColumn<bool>("extended");
        QTest::addColumn<int>("entries");
        // The extended list has four more entries than the plain one, 'pres2' among them.
        QTest::newRow("plain") << false << 75;
        QTest::newRow("extended") << true << 79;
    }
    void exportAllChecked()
    {
        QFETCH(bool, extended);
        QFETCH(int, entries);
        QString folder = "/tmp/export/";
        // An entry the dialog doesn't know, put in beforehand: it has to be gone after the export,
        // which shows that the map is replaced and not merged into.
        std::map<std::string, bool> selection{{"stale", true}};
        Export dialog(&folder, &selection, extended);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export dialog"));
        QCOMPARE(dialog.findChild<QListWidget *>("listWidget")->count(), entries);
        QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit")->text(), folder);
        dialog.show();
        clickButton(&dialog, "exportButton");
        QTRY_VERIFY(!dialog.isVisible());
        // The map holds an entry for each list item, checked or not, so its size alone says
        // nothing about the choice; countTrue does.
        QCOMPARE(int(selection.size()), entries);
        QCOMPARE(countTrue(selection), entries);
        QCOMPARE(selection.count("pres2"), size_t(extended ? 1 : 0));
        QCOMPARE(selection.count("stale"), size_t(0));
        QCOMPARE(folder, QStringLiteral("/tmp/export/"));
    }

    void marking()
    {
        QString folder = "/f";
        std::map<std::string, bool> selection;
        Export dialog(&folder, &selection, false);
        clickButton(&dialog, "unmarkAllBtn");
        clickButton(&dialog, "markCameraBtn");
        QVERIFY(selection.empty()); // marking writes nothing
        // A partly checked entry must not add to the count: the result stays at the 20 entries
        // that the camera button marks.
        dialog.findChild<QListWidget *>("listWidget")->item(0)->setCheckState(Qt::PartiallyChecked);
        clickButton(&dialog, "exportButton");
        QCOMPARE(countTrue(selection), 20);
        QVERIFY(selection.at("hr_cam"));
        QVERIFY(!selection.at("event"));
        // The same dialog exports a second time, so the map has to be rewritten from the current
        // marks. Of 75 entries, 30 HRV and 20 camera ones are cleared, leaving 25; the subtraction
        // works because the two groups share no entry.
        clickButton(&dialog, "markAllBtn");
        clickButton(&dialog, "unmarkHrvBtn");
        clickButton(&dialog, "unmarkameraBtn");
        clickButton(&dialog, "exportButton");
        QCOMPARE(countTrue(selection), 75 - 30 - 20);
        QVERIFY(!selection.at("hf_power_nu_total"));
    }

    void exitWays_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("exit") << 0;
        QTest::newRow("escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void exitWays()
    {
        QFETCH(int, way);
        QString folder = "/chosen";
        // Folder and map both start filled, so finding them empty shows that the dialog cleared
        // them, whichever way it was left.
        std::map<std::string, bool> selection{{"bvp", true}};
        Export dialog(&folder, &selection, true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        clickButton(&dialog, "unmarkRawBtn");
        if (way == 0)
            clickButton(&dialog, "cancelButton");
        else if (way == 1)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
        QTRY_VERIFY(!dialog.isVisible());
        QVERIFY(selection.empty());
        QVERIFY(folder.isEmpty());
    }

    // The field shows the folder the export goes to and takes no typing: what it shows is what is
    // used, before and after the chooser.
    void folderFieldTakesNoTyping()
    {
        FakeAskUser ask;
        QString folder = "/start";
        std::map<std::string, bool> selection;
        Export dialog(&folder, &selection, false, nullptr, &ask);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *field = dialog.findChild<QLineEdit *>("lineEdit");
        QVERIFY(field->isReadOnly());
        field->setFocus();
        field->selectAll();
        // Key events are used here because setText() would get past the read-only setting, which
        // stops the user and not the program.
        QTest::keyClicks(field, "/typed");
        QCOMPARE(field->text(), QStringLiteral("/start"));
        ask.folderAnswer = "/picked dir";
        clickButton(&dialog, "exploreButton");
        QCOMPARE(field->text(), QStringLiteral("/picked dir"));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, "/elsewhere");
        QCOMPARE(field->text(), folder);
        clickButton(&dialog, "exportButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(folder, QStringLiteral("/picked dir"));
        QCOMPARE(field->text(), folder);
    }

    void folderOnlyFromChooser()
    {
        FakeAskUser ask;
        QString folder = "/start";
        std::map<std::string, bool> selection;
        Export dialog(&folder, &selection, false, nullptr, &ask);
        // Puts text into the field from code, to show that the dialog doesn't take the folder from
        // there: the chooser is still asked to start at '/start'.
        dialog.findChild<QLineEdit *>("lineEdit")->setText("/typed");
        // FakeAskUser has no folder answer yet, so this acts as a cancelled chooser and the folder
        // must stay.
        clickButton(&dialog, "exploreButton");
        QCOMPARE(ask.folderRequests, QStringList{"/start"});
        QCOMPARE(folder, QStringLiteral("/start"));
        ask.folderAnswer = "/picked dir";
        clickButton(&dialog, "exploreButton");
        QCOMPARE(folder, QStringLiteral("/picked dir"));
        QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit")->text(), QStringLiteral("/picked dir"));
        // The field is overwritten once more after the choice; the export must still go to the
        // folder picked.
        dialog.findChild<QLineEdit *>("lineEdit")->setText("/typed again");
        dialog.show();
        clickButton(&dialog, "exportButton");
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(folder, QStringLiteral("/picked dir"));
        QCOMPARE(int(selection.size()), 75);
    }
};

QTEST_MAIN(tst_Export)
#include "tst_Export.moc"
