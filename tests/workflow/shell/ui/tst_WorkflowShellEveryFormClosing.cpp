#include "ShellWindowOffice.h"

// Every form of the incident tabs that holds typed input asks before the incident is reloaded, the
// user signs out or the office closes, and Cancel keeps the input.
class tst_WorkflowShellEveryFormClosing : public QObject, public ShellWindowOffice
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpSuite(); }
    void cleanupTestCase() { tearDownSuite(); }
    void init() { setUpOffice(); }
    void cleanup() { tearDownOffice(); }

    void everyFormAsksOnEveryExit_data() { typedFormRows({"reload", "sign out", "close"}); }
    void everyFormAsksOnEveryExit() { checkFormAsksOnTheWayOut(); }
};

QTEST_MAIN(tst_WorkflowShellEveryFormClosing)
#include "tst_WorkflowShellEveryFormClosing.moc"
