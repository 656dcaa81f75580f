#include "ShellWindowOffice.h"

// Every form of the incident tabs that holds typed input asks before the office shows another
// section or incident, and Cancel keeps the input.
class tst_WorkflowShellEveryForm : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    void everyFormAsksOnEveryExit_data() { typedFormRows({"rail", "rail, current row", "other incident"}); }
    void everyFormAsksOnEveryExit() { checkFormAsksOnTheWayOut(); }
};

QTEST_MAIN(tst_WorkflowShellEveryForm)
#include "tst_WorkflowShellEveryForm.moc"
