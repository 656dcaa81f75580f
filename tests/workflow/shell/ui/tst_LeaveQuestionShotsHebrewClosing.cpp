#include "LeaveQuestionCase.h"

#include <QtTest>

// The leave question in Hebrew when the incident is reloaded or the office closed.
// With KESTRILON_SCREENSHOT_DIR set the screen with the question is saved for every case.
class LeaveQuestionShotsHebrewClosingTest : public QObject
{
    Q_OBJECT

private slots:
    void questionOverEachTab_data()
    {
        LeaveQuestionCase::addRows({QStringLiteral("he")}, {QStringLiteral("reload"), QStringLiteral("close")});
    }
    void questionOverEachTab() { LeaveQuestionCase::run(); }
};

QTEST_MAIN(LeaveQuestionShotsHebrewClosingTest)
#include "tst_LeaveQuestionShotsHebrewClosing.moc"
