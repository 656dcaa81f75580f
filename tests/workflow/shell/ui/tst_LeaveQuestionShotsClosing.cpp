#include "LeaveQuestionCase.h"

#include <QtTest>

// The leave question in English when the incident is reloaded or the office closed.
// With KESTRILON_SCREENSHOT_DIR set the screen with the question is saved for every case.
class LeaveQuestionShotsClosingTest : public QObject
{
    Q_OBJECT

private slots:
    void questionOverEachTab_data()
    {
        LeaveQuestionCase::addRows({QStringLiteral("en")}, {QStringLiteral("reload"), QStringLiteral("close")});
    }
    void questionOverEachTab() { LeaveQuestionCase::run(); }
};

QTEST_MAIN(LeaveQuestionShotsClosingTest)
#include "tst_LeaveQuestionShotsClosing.moc"
