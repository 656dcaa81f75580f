/*
 * Drives the office guide dialog and the management center page through their child widgets, which
 * are found by object name, so renaming a widget breaks these tests even if nothing else changes.
 * Routes are gathered by a callback into a string list, and most checks compare that list with the
 * topic ids expected. Tests that would open a modal dialog pass in a RecordingAskUser, whose
 * dialogAnswer function inspects or clicks the live dialog and returns its result code. The
 * interface language is an application-wide property, which has to be cleared between tests.
 */
#include "UiTestSupport.h"
#include "tests/workflow/shell/RecordingAskUser.h"

#include "app/ApplicationUiTranslator.h"
#include "workflow/shell/ui/ManagementCenterPage.h"
#include "workflow/shell/ui/OfficeGuideDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

namespace {

// The search covers nested children too, and gives null when no child has both that name and type
// T. Most callers use the result straight away, so a missing widget shows up as a crash rather
// than a failed check.
template <typename T>
T *childOfficeGuideDialog(QWidget *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

// Returns an empty string when no row is current, which is how the search test recognises a list
// with no matches.
QString currentTopic(QWidget *dialog)
{
    const QListWidgetItem *item = childOfficeGuideDialog<QListWidget>(dialog, "officeGuideTopics")->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Ids come back in row order. count() includes hidden rows, so comparing this list with the
// expected one requires the search to take rows out of the list, not merely hide them.
QStringList listedTopics(QWidget *dialog)
{
    QStringList ids;
    const auto *list = childOfficeGuideDialog<QListWidget>(dialog, "officeGuideTopics");
    for (int row = 0; row < list->count(); ++row)
        ids << list->item(row)->data(Qt::UserRole).toString();
    return ids;
}

}

// QtTest pairs each slot with the one of the same name ending in _data and runs it once per row,
// with a fresh dialog or page for every row.
class tst_OfficeGuideDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after every test function and data row, including failed ones. Setting an
    // invalid QVariant removes the dynamic property, so a Hebrew run of managementCenter cannot
    // change the language later tests start in.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    void opensAtTheGivenTopic_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("selected");
        QTest::newRow("people") << "people" << "people";
        QTest::newRow("last topic") << "backup" << "backup";
        QTest::newRow("unknown topic: the first") << "nothing" << "company";
        QTest::newRow("empty: the first") << "" << "company";
    }

    void opensAtTheGivenTopic()
    {
        QFETCH(QString, topic);
        QFETCH(QString, selected);
        OfficeGuide::Dialog dialog(topic, nullptr, ManagementRouteCallback());
        QCOMPARE(dialog.objectName(), QString("officeGuideDialog"));
        QCOMPARE(dialog.windowTitle(), QString("Office guide"));
        QCOMPARE(listedTopics(&dialog).size(), 9);
        QCOMPARE(currentTopic(&dialog), selected);
        const QString text = childOfficeGuideDialog<QTextBrowser>(&dialog, "officeGuideBody")->toPlainText();
        // The body opens with the same title the list shows, followed by one empty line, so the
        // list and the text must take their titles from the same wording.
        QVERIFY(text.startsWith(childOfficeGuideDialog<QListWidget>(&dialog, "officeGuideTopics")->currentItem()->text() + "\n\n"));
        QCOMPARE(childOfficeGuideDialog<QComboBox>(&dialog, "officeGuideLanguage")->currentData().toString(), QString("en"));
        // Without a callback no screen can be opened.
        QVERIFY(!childOfficeGuideDialog<QPushButton>(&dialog, "officeGuideOpen")->isEnabled());
    }

    void search_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("selected");
        QTest::newRow("BACKUP in capitals, selection kept")
            << "backup" << "BACKUP" << QStringList{"backup"} << "backup";
        // The start topic "company" does not match "snapshot", so the selection has to move. The
        // matches are exams and reports, in that order, and exams becomes current.
        QTest::newRow("selection not listed: the first listed")
            << "company" << "snapshot" << QStringList{"exams", "reports"} << "exams";
        QTest::newRow("surrounding blanks ignored") << "people" << "  person directory  "
                                                    << QStringList{"people", "cases"} << "people";
        QTest::newRow("nothing matches") << "people" << "zzzz-no-topic" << QStringList{} << "";
    }

    void search()
    {
        QFETCH(QString, start);
        QFETCH(QString, needle);
        QFETCH(QStringList, listed);
        QFETCH(QString, selected);
        QStringList routed;
        OfficeGuide::Dialog dialog(start, nullptr, [&routed](const QString &route) { routed << route; });
        // setText emits textChanged before it returns, so the filtered list can be checked on the
        // next line without running the event loop.
        childOfficeGuideDialog<QLineEdit>(&dialog, "officeGuideSearch")->setText(needle);
        QCOMPARE(listedTopics(&dialog), listed);
        QCOMPARE(currentTopic(&dialog), selected);
        auto *open = childOfficeGuideDialog<QPushButton>(&dialog, "officeGuideOpen");
        QCOMPARE(open->isEnabled(), !listed.isEmpty());
        if (listed.isEmpty()) {
            QCOMPARE(childOfficeGuideDialog<QTextBrowser>(&dialog, "officeGuideBody")->toPlainText(),
                     QString("No matching help topics."));
            open->click(); // disabled: nothing happens even when forced
            // Calling the method directly bypasses the disabled button, so the dialog itself must
            // refuse to route when no topic is current.
            dialog.openRelatedScreen();
            QVERIFY(routed.isEmpty());
        }
        // Clearing the search must bring back all nine topics, even after a search that emptied
        // the list.
        childOfficeGuideDialog<QLineEdit>(&dialog, "officeGuideSearch")->clear();
        QCOMPARE(listedTopics(&dialog).size(), 9);
    }

    // The guide's own language turns the dialog right-to-left and re-titles it, and leaves the
    // program's interface language alone.
    void arabicGuide()
    {
        QStringList routed;
        OfficeGuide::Dialog dialog("people", nullptr, [&routed](const QString &route) { routed << route; });
        auto *language = childOfficeGuideDialog<QComboBox>(&dialog, "officeGuideLanguage");
        QCOMPARE(language->count(), 6);
        QCOMPARE(language->itemText(2), QString::fromUtf8("العربية"));
        language->setCurrentIndex(language->findData("ar"));
        QCOMPARE(dialog.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(childOfficeGuideDialog<QTextBrowser>(&dialog, "officeGuideBody")->layoutDirection(), Qt::RightToLeft);
        // The language box stays left-to-right although the dialog around it is mirrored.
        QCOMPARE(language->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("دليل المكتب"));
        QCOMPARE(childOfficeGuideDialog<QPushButton>(&dialog, "officeGuideOpen")->text(), QString::fromUtf8("فتح الشاشة المرتبطة"));
        QCOMPARE(childOfficeGuideDialog<QListWidget>(&dialog, "officeGuideTopics")->item(2)->text(),
                 QString::fromUtf8("3. الأشخاص وبيانات المفحوصين"));
        // Switching language rewrites the titles but keeps the selected topic, which is followed
        // by its id and not by its text.
        QCOMPARE(currentTopic(&dialog), QString("people"));
        QVERIFY(!qApp->property("kestrilonUiLocale").isValid());
        // Searching works in the guide's language.
        childOfficeGuideDialog<QLineEdit>(&dialog, "officeGuideSearch")->setText(QString::fromUtf8("النسخ الاحتياطي"));
        QCOMPARE(listedTopics(&dialog), QStringList{"backup"});
        childOfficeGuideDialog<QLineEdit>(&dialog, "officeGuideSearch")->clear();
        dialog.show();
        QApplication::processEvents();
        saveScreenshot(&dialog, "office-guide-ar");
        language->setCurrentIndex(language->findData("en"));
        QCOMPARE(dialog.layoutDirection(), Qt::LeftToRight);
        QCOMPARE(dialog.windowTitle(), QString("Office guide"));
    }

    void openRelatedScreen()
    {
        QStringList routed;
        // Starts at -1, which is neither Rejected (0) nor Accepted (1), so a callback that never
        // ran cannot pass for a closed dialog.
        int resultWhenRouted = -1;
        OfficeGuide::Dialog *seen = nullptr;
        OfficeGuide::Dialog dialog("users", nullptr, [&](const QString &route) {
            routed << route;
            resultWhenRouted = seen->result();
        });
        // The callback reaches the dialog through this pointer, so it must be set before the click
        // below.
        seen = &dialog;
        auto *open = childOfficeGuideDialog<QPushButton>(&dialog, "officeGuideOpen");
        QVERIFY(open->isEnabled());
        open->click();
        QCOMPARE(routed, QStringList{"users"});
        // The guide was closed before the screen was asked for.
        QCOMPARE(resultWhenRouted, int(QDialog::Accepted));
    }

    // The route callback may destroy whatever owns the guide; the dialog does not touch its
    // own callback after handing over the route.
    void callbackMayDestroyTheDialog()
    {
        QStringList routed;
        OfficeGuide::Dialog *dialog = nullptr;
        // The lambda captures the pointer by reference because it is still null when the lambda is
        // created. By the time of the click it holds the dialog, and the callback sets it back to
        // null after deleting it.
        dialog = new OfficeGuide::Dialog("people", nullptr, [&routed, &dialog](const QString &route) {
            routed << route;
            delete dialog;
            dialog = nullptr;
        });
        childOfficeGuideDialog<QPushButton>(dialog, "officeGuideOpen")->click();
        QCOMPARE(routed, QStringList{"people"});
        QVERIFY(!dialog);
    }

    void openOfficeGuideDialogGoesThroughAsk()
    {
        RecordingAskUser ask;
        QString topic;
        // The topic is read inside the function, while the dialog is open, and checked after the
        // call returns.
        ask.dialogAnswer = [&topic](QDialog &dialog) {
            topic = currentTopic(&dialog);
            return int(QDialog::Rejected);
        };
        openOfficeGuideDialog("reports", nullptr, ManagementRouteCallback(), &ask);
        QCOMPARE(ask.asked, QStringList{"dialog||"});
        QCOMPARE(topic, QString("reports"));
    }

    void managementCenter_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }

    void managementCenter()
    {
        // Recorded in the dialog function and checked afterwards: a failing QtTest check does a
        // plain return, which a lambda returning int cannot contain.
        bool guideMirrored = false;
        QFETCH(QString, language);
        // The property and the translator are both in place before the page is built, so its texts
        // and direction are in the chosen language from the start.
        qApp->setProperty("kestrilonUiLocale", language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        qApp->installTranslator(&translator);

        QStringList routed;
        RecordingAskUser ask;
        QStringList guideTopics;
        ask.dialogAnswer = [&guideTopics, &language, &guideMirrored](QDialog &dialog) {
            guideTopics << currentTopic(&dialog);
            // The function runs twice in this test, once for each guide opened below. Only the
            // first dialog is shown and saved, so the second does not overwrite the picture.
            if (guideTopics.size() == 1) {
                dialog.show();
                QApplication::processEvents();
                saveScreenshot(&dialog, "office-guide-" + language);
                // The guide opens in the interface language.
                guideMirrored = dialog.layoutDirection() == Qt::RightToLeft;
                dialog.hide();
            }
            return int(QDialog::Rejected);
        };
        ManagementCenterPage page([&routed](const QString &route) { routed << route; }, nullptr, &ask);
        QCOMPARE(page.objectName(), QString("managementCenter"));
        QCOMPARE(page.layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);

        const QStringList ids = {"company", "users", "people", "cases", "exams",
                                 "review", "reports", "settings", "backup"};
        // Only the section buttons are clicked here, so the routes must equal the ids in the same
        // order, one route per click. The help buttons are merely looked up.
        for (const QString &id : ids) {
            auto *section = childOfficeGuideDialog<QPushButton>(&page, "management_" + id);
            auto *help = childOfficeGuideDialog<QPushButton>(&page, "managementHelp_" + id);
            QVERIFY2(section && help, qPrintable(id));
            QVERIFY(section->minimumHeight() >= 38);
            section->click();
        }
        QCOMPARE(routed, ids);
        if (language == "he") {
            QCOMPARE(childOfficeGuideDialog<QPushButton>(&page, "management_people")->text(), QString::fromUtf8("3. אנשים ופרטי נבדקים"));
            QCOMPARE(childOfficeGuideDialog<QPushButton>(&page, "managementHelp_people")->text(), QString::fromUtf8("עזרה"));
            QCOMPARE(childOfficeGuideDialog<QPushButton>(&page, "managementGuide")->text(), QString::fromUtf8("מדריך המשרד"));
        } else {
            QCOMPARE(childOfficeGuideDialog<QPushButton>(&page, "management_people")->text(), QString("3. People and examinee details"));
            QCOMPARE(childOfficeGuideDialog<QPushButton>(&page, "managementHelp_people")->text(), QString("Help"));
        }

        childOfficeGuideDialog<QPushButton>(&page, "managementHelp_people")->click();
        childOfficeGuideDialog<QPushButton>(&page, "managementGuide")->click();
        // The help button opens the guide at its own section, people, while the general guide
        // button opens it at the first topic, company.
        QCOMPARE(guideTopics, (QStringList{"people", "company"}));
        QCOMPARE(guideMirrored, language == "he");

        page.resize(900, 700);
        page.show();
        QApplication::processEvents();
        saveScreenshot(&page, "management-center-" + language);
        page.hide();
        qApp->removeTranslator(&translator);
    }

    // A page given no callback has buttons that do nothing, and a guide that opens no screen.
    void managementCenterWithoutCallback()
    {
        RecordingAskUser ask;
        // Starts as true so that the check at the end fails if the guide never opened.
        bool openEnabled = true;
        ask.dialogAnswer = [&openEnabled](QDialog &dialog) {
            openEnabled = childOfficeGuideDialog<QPushButton>(&dialog, "officeGuideOpen")->isEnabled();
            return int(QDialog::Rejected);
        };
        ManagementCenterPage page(ManagementRouteCallback(), nullptr, &ask);
        childOfficeGuideDialog<QPushButton>(&page, "management_company")->click();
        childOfficeGuideDialog<QPushButton>(&page, "managementHelp_company")->click();
        QVERIFY(!openEnabled);
    }

    // Choosing "Open related screen" in a guide opened from the page hands the route to the
    // page's callback after the guide has closed.
    void guideFromThePageOpensTheScreen()
    {
        QStringList routed;
        RecordingAskUser ask;
        ask.dialogAnswer = [](QDialog &dialog) {
            auto *list = childOfficeGuideDialog<QListWidget>(&dialog, "officeGuideTopics");
            // Rows count from zero: company is 0, reports is 6 and settings is 7, which gives the
            // route expected below. Adding or reordering topics before it changes this number.
            list->setCurrentRow(7);
            childOfficeGuideDialog<QPushButton>(&dialog, "officeGuideOpen")->click();
            // The click has already closed the dialog, so its own result is returned, as a real
            // modal run would do.
            return dialog.result();
        };
        ManagementCenterPage page([&routed](const QString &route) { routed << route; }, nullptr, &ask);
        childOfficeGuideDialog<QPushButton>(&page, "managementGuide")->click();
        QCOMPARE(routed, QStringList{"settings"});
    }
};

QTEST_MAIN(tst_OfficeGuideDialog)
#include "tst_OfficeGuideDialog.moc"
