#include "LeaveQuestionCase.h"

#include <QtTest>

// The leave question in English when another page or incident is chosen.
// With KESTRILON_SCREENSHOT_DIR set the screen with the question is saved for every case.
class LeaveQuestionShotsTest : public QObject
{
    Q_OBJECT

private slots:
    void questionOverEachTab_data()
    {
        LeaveQuestionCase::addRows({QStringLiteral("en")}, {QStringLiteral("rail"), QStringLiteral("other incident")});
    }
    void questionOverEachTab() { LeaveQuestionCase::run(); }
};

QTEST_MAIN(LeaveQuestionShotsTest)
#include "tst_LeaveQuestionShots.moc"
