#include "ShellWindowOffice.h"

// Every form of the incident tabs that holds typed input asks before the office window closes, and
// Cancel keeps the input.
// One way out per program: each finishes well inside its time on a busy machine.
class tst_WorkflowShellEveryFormClose : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    void everyFormAsksOnTheWayOut_data() { typedFormRows({"close"}); }
    void everyFormAsksOnTheWayOut() { checkFormAsksOnTheWayOut(); }
};

QTEST_MAIN(tst_WorkflowShellEveryFormClose)
#include "tst_WorkflowShellEveryFormClose.moc"
