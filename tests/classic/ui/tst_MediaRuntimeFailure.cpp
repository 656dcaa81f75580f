/*
 * Checks the panel shown when media playback cannot start, placed inside a plain QDialog as its
 * host. The panel takes a language on construction, fills its texts and layout direction from it,
 * sets the host's window title, and redoes all of this when another language is picked in its
 * combo box. Expected texts come from mediaRuntimeFailureText(code, n), where 0 is the title, 1
 * the explanation, 2 the language label and 3 the close button. An unknown language makes the
 * constructor throw.
 */
#include "UiTestSupport.h"

#include "app/MediaRuntimeFailureText.h"
#include "classic/ui/MediaRuntimeFailure.h"
#include "classic/ui/PlayerDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>


namespace {

// Pointers to widgets that the panel owns: they are valid as long as the panel lives, and null
// where nothing was found.
struct Panel
{
    QComboBox* language = nullptr;
    QLabel* explanation = nullptr;
    QPushButton* close = nullptr;
    QLabel* languageLabel = nullptr;
};

Panel partsOf(QWidget* panel)
{
    Panel p;
    p.language = panel->findChild<QComboBox*>(QStringLiteral("mediaRuntimeFailureLanguage"));
    p.explanation = panel->findChild<QLabel*>(QStringLiteral("mediaRuntimeFailureExplanation"));
    p.close = panel->findChild<QPushButton*>(QStringLiteral("mediaRuntimeFailureClose"));
    // The language label is looked up by elimination: it is the label that isn't the explanation.
    // With a third label in the panel the last one found would win, so this has to change if one
    // is added.
    for (QLabel* label : panel->findChildren<QLabel*>()) {
        if (label != p.explanation)
            p.languageLabel = label;
    }
    return p;
}

}

class tst_MediaRuntimeFailure : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useTemporaryDataFolders(m_dir.path());
    }

    void builtInTheGivenLanguage_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("code");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        // The first column is what the caller passes, the second the code it must resolve to: 'HE'
        // and 'hebrew' both become 'he', and an empty string becomes 'en'.
        QTest::newRow("he") << "he" << "he" << Qt::RightToLeft;
        QTest::newRow("HE") << "HE" << "he" << Qt::RightToLeft;
        QTest::newRow("hebrew") << "hebrew" << "he" << Qt::RightToLeft;
        QTest::newRow("ar") << "ar" << "ar" << Qt::RightToLeft;
        QTest::newRow("ru") << "ru" << "ru" << Qt::LeftToRight;
        QTest::newRow("empty means English") << "" << "en" << Qt::LeftToRight;
    }

    void builtInTheGivenLanguage()
    {
        QFETCH(QString, given);
        QFETCH(QString, code);
        QFETCH(Qt::LayoutDirection, direction);
        QDialog dialog;
        auto* panel = new MediaRuntimeFailure(&dialog, given);
        (new QVBoxLayout(&dialog))->addWidget(panel);
        const Panel p = partsOf(panel);
        // Stops here if a part was not found, before the pointers are used below.
        QVERIFY(p.language && p.explanation && p.close && p.languageLabel);
        QCOMPARE(panel->objectName(), QStringLiteral("mediaRuntimeFailurePanel"));
        QCOMPARE(p.language->currentData().toString(), code);
        QCOMPARE(p.language->count(), 6);
        QCOMPARE(p.language->itemText(0), QStringLiteral("English"));
        QCOMPARE(panel->layoutDirection(), direction);
        QCOMPARE(p.explanation->text(), mediaRuntimeFailureText(code, 1));
        // Plain text keeps Qt from reading anything in the explanation as markup.
        QCOMPARE(p.explanation->textFormat(), Qt::PlainText);
        QVERIFY(p.explanation->wordWrap());
        QCOMPARE(p.languageLabel->text(), mediaRuntimeFailureText(code, 2));
        QCOMPARE(p.languageLabel->buddy(), p.language);
        QCOMPARE(p.language->accessibleName(), mediaRuntimeFailureText(code, 2));
        QCOMPARE(p.close->text(), mediaRuntimeFailureText(code, 3));
        // Push buttons inside a QDialog are auto-default unless told otherwise, which would let
        // Enter press Close.
        QVERIFY(!p.close->autoDefault());
        QCOMPARE(dialog.windowTitle(), mediaRuntimeFailureText(code, 0));
    }

    void readerSwitchesTheLanguageOnThePanel()
    {
        QDialog dialog;
        auto* panel = new MediaRuntimeFailure(&dialog, QStringLiteral("he"));
        (new QVBoxLayout(&dialog))->addWidget(panel);
        // A fixed width makes the left and right halves clearly distinct for the position checks
        // below.
        dialog.resize(650, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Panel p = partsOf(panel);
        // Right to left: the language row sits at the left edge, the explanation is right-aligned.
        QVERIFY(p.language->mapTo(&dialog, QPoint()).x() < dialog.width() / 2);
        saveScreenshot(&dialog, QStringLiteral("media-failure-he"));
        // The entry is found by its language code, so the order of the list doesn't matter.
        p.language->setCurrentIndex(p.language->findData(QStringLiteral("es")));
        QCOMPARE(panel->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(p.explanation->text(), mediaRuntimeFailureText(QStringLiteral("es"), 1));
        QCOMPARE(p.close->text(), QStringLiteral("Cerrar"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Reproducción multimedia no disponible"));
        // The new direction moves the widgets in a later layout pass, so events must run before
        // positions are read.
        QApplication::processEvents();
        QVERIFY(p.language->mapTo(&dialog, QPoint()).x() > dialog.width() / 2);
        saveScreenshot(&dialog, QStringLiteral("media-failure-es"));
        p.language->setCurrentIndex(p.language->findData(QStringLiteral("ar")));
        QApplication::processEvents();
        saveScreenshot(&dialog, QStringLiteral("media-failure-ar"));
        QCOMPARE(panel->layoutDirection(), Qt::RightToLeft);
    }

    void closeButtonClosesTheWholeDialog()
    {
        QDialog dialog;
        auto* panel = new MediaRuntimeFailure(&dialog, QStringLiteral("fr"));
        (new QVBoxLayout(&dialog))->addWidget(panel);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The click closes the window around the panel before it returns, so no waiting is needed.
        partsOf(panel).close->click();
        QVERIFY(!dialog.isVisible());
    }

    void unknownLanguageIsRefused()
    {
        QWidget parent;
        try {
            new MediaRuntimeFailure(&parent, QStringLiteral("xx"));
            QFAIL("no exception");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("media_failure_locale"));
        }
        // When a constructor throws, C++ destroys the QWidget base already built, and that takes
        // it off its parent. No half-made panel may stay behind as a child.
        QVERIFY(parent.findChildren<QWidget*>().isEmpty());
    }
};

QTEST_MAIN(tst_MediaRuntimeFailure)
#include "tst_MediaRuntimeFailure.moc"
