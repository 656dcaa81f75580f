#include "ShellWindowOffice.h"

// Every form of the incident tabs that holds typed input asks before the office shows another
// section chosen on the rail, and Cancel keeps the input.
// One way out per program: each finishes well inside its time on a busy machine.
class tst_WorkflowShellEveryFormRail : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    void everyFormAsksOnTheWayOut_data() { typedFormRows({"rail"}); }
    void everyFormAsksOnTheWayOut() { checkFormAsksOnTheWayOut(); }
};

QTEST_MAIN(tst_WorkflowShellEveryFormRail)
#include "tst_WorkflowShellEveryFormRail.moc"
