#include "ShellWindowOffice.h"

// Every form of the incident tabs that holds typed input asks when the rail's current row is
// clicked again, and Cancel keeps the input.
// One way out per program: each finishes well inside its time on a busy machine.
class tst_WorkflowShellEveryFormRailCurrentRow : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    void everyFormAsksOnTheWayOut_data() { typedFormRows({"rail, current row"}); }
    void everyFormAsksOnTheWayOut() { checkFormAsksOnTheWayOut(); }
};

QTEST_MAIN(tst_WorkflowShellEveryFormRailCurrentRow)
#include "tst_WorkflowShellEveryFormRailCurrentRow.moc"
