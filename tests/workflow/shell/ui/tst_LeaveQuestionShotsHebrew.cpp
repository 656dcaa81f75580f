#include "LeaveQuestionCase.h"

#include <QtTest>

// The leave question in Hebrew when another page or incident is chosen.
// With KESTRILON_SCREENSHOT_DIR set the screen with the question is saved for every case.
class LeaveQuestionShotsHebrewTest : public QObject
{
    Q_OBJECT

private slots:
    void questionOverEachTab_data()
    {
        LeaveQuestionCase::addRows({QStringLiteral("he")}, {QStringLiteral("rail"), QStringLiteral("other incident")});
    }
    void questionOverEachTab() { LeaveQuestionCase::run(); }
};

QTEST_MAIN(LeaveQuestionShotsHebrewTest)
#include "tst_LeaveQuestionShotsHebrew.moc"
