#include "ShellWindowOffice.h"

// Every form of the incident tabs that holds typed input asks before the office opens another
// incident, and Cancel keeps the input.
// One way out per program: each finishes well inside its time on a busy machine.
class tst_WorkflowShellEveryFormOtherIncident : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    void everyFormAsksOnTheWayOut_data() { typedFormRows({"other incident"}); }
    void everyFormAsksOnTheWayOut() { checkFormAsksOnTheWayOut(); }
};

QTEST_MAIN(tst_WorkflowShellEveryFormOtherIncident)
#include "tst_WorkflowShellEveryFormOtherIncident.moc"
