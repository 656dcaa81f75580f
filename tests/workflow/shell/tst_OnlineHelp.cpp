/*
 * Checks how a stored help address, a page target and an interface language become the address
 * handed to the browser, and what the user is told when none can be opened. The first tests call
 * the composing and lookup functions directly with tables of values. The later ones store a
 * setting in a fresh database, build a WorkflowService on it and call openOnlineHelpTarget, while
 * UrlCatcher collects the opened addresses and RecordingAskUser the message boxes. URL handlers
 * and the locale property belong to the whole process, so cleanup has to reset them between tests.
 */
#include "RecordingAskUser.h"
#include "UrlCatcher.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "app/ApplicationUiTranslator.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/OnlineHelp.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QtTest>

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name without that ending, which then runs once for each row.
class tst_OnlineHelp : public QObject
{
    Q_OBJECT

    static QString base() { return defaultHelpBaseUrl(); }

    // Writes the address into app_settings by SQL instead of going through the service. It adds a
    // row and does not update one, so callers use it once on a fresh database, before they build
    // the WorkflowService that reads it.
    static void setHelpBase(const QString &path, const QString &value)
    {
        QString quoted = value;
        // Inside an SQL literal a quote is written twice, so a'b has to become a''b. Without this
        // a quote in the value would end the literal early and the statement would fail.
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        const QString error = ServiceTestSupport::exec(
            path, QStringLiteral("INSERT INTO app_settings(online_help_base_url) VALUES('%1');").arg(quoted));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private slots:
    // Runs once, before the other tests, and checks what their tables take for granted. Expected
    // values are made by appending a page name to base(), so the default address has to end with a
    // slash.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        QVERIFY(base().startsWith(QLatin1String("https://")));
        QVERIFY(base().endsWith(QLatin1String("/help/kestrilon/")));
        // The two hosts have to differ, or the rows in which the example address turns into the
        // default site would no longer show a change of host.
        QVERIFY(!base().contains(exampleHelpHost()));
        QCOMPARE(QUrl(exampleHelpBaseUrl()).path(), QStringLiteral("/help/"));
    }

    // Qt Test calls this after each test function and each data row, also when one has failed, so
    // a handler or a language set for one row cannot reach the next.
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Setting an invalid QVariant removes a dynamic property, so the next test starts with no
        // locale at all rather than with an empty one.
        qApp->setProperty("kestrilonUiLocale", QVariant());
    }

    // Each row gives a raw base, a target, a language and the expected address, where an empty
    // expected address means a refusal. When the base stands for the default site, the result is
    // one page per language with a topic as anchor. When it is an office site, the target is kept
    // as it is and the language plays no part.
    void composeHelpUrl_data()
    {
        QTest::addColumn<QString>("rawBase");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        // Taken from the default address, so the variants of it further down stay right if that
        // address changes.
        const QString host = QUrl(base()).host();

        // The anchor facts maps to the topic cases and the language picks the page, so the result
        // ends in he.html#cases.
        QTest::newRow("empty base, he, facts") << "" << "page-reference.html#facts" << "he"
                                               << base() + "he.html#cases";
        // There is no page for de, so the English one stands in.
        QTest::newRow("language outside the six") << "" << "page-reference.html#facts" << "de"
                                                  << base() + "en.html#cases";
        QTest::newRow("language trimmed and lowered") << "" << "index.html" << " AR " << base() + "ar.html#contents";
        QTest::newRow("start page") << "" << "index.html" << "en" << base() + "en.html#contents";
        QTest::newRow("topic as anchor") << "" << "index.html#daily" << "en" << base() + "en.html#daily";
        QTest::newRow("admin guide") << "" << "admin-guide.html" << "en" << base() + "en.html#settings";
        // An anchor without a topic falls back on the topic of its page: nothing is unknown, so
        // the reviewer guide decides and gives analytics.
        QTest::newRow("reviewer guide, unknown anchor") << "" << "reviewer-guide.html#nothing" << "fr"
                                                        << base() + "fr.html#analytics";
        // Here the anchor does have a topic. It gives accounts, although admin-guide.html alone
        // gives settings, as the plain admin guide row shows.
        QTest::newRow("mapped anchor wins over page") << "" << "admin-guide.html#workflow-users-roles"
                                                      << "en" << base() + "en.html#accounts";
        QTest::newRow("example address is the default site") << exampleHelpBaseUrl() << "index.html" << "ru"
                                                             << base() + "ru.html#contents";
        // chopped(1) drops the final slash, and the address must still be recognised as standing
        // for the default site.
        QTest::newRow("example address without slash")
            << exampleHelpBaseUrl().chopped(1) << "index.html" << "es" << base() + "es.html#contents";
        QTest::newRow("default site with www") << "https://www." + host + "/help/kestrilon" << "index.html"
                                               << "en" << base() + "en.html#contents";
        // The default site is recognised in spite of another scheme, a host in capitals and a path
        // that stops at /help. The result is built on base(), so it is https again.
        QTest::newRow("default site /help only") << "http://" + host.toUpper() + "/help" << "index.html" << "en"
                                                 << base() + "en.html#contents";
        // Resolving a relative target replaces the last path segment of the base. Without a slash
        // added first, the page would land beside docs and not inside it.
        QTest::newRow("office site without final slash")
            << "https://manual.office.test/docs" << "page-reference.html#facts" << "he"
            << "https://manual.office.test/docs/page-reference.html#facts";
        // Blanks around the base are trimmed, and an empty target means index.html.
        QTest::newRow("office site, empty target") << " https://manual.office.test/docs/ " << "" << "en"
                                                   << "https://manual.office.test/docs/index.html";
        // The path is that of the default site but the host is not, so this stays an office site
        // and admin-guide.html is not turned into a topic.
        QTest::newRow("office site, other host of ours' path")
            << "https://manual.office.test/help/kestrilon/" << "admin-guide.html" << "en"
            << "https://manual.office.test/help/kestrilon/admin-guide.html";
        // Targets that would leave the office's folder give no URL at all.
        QTest::newRow("target with ..") << "https://manual.office.test/docs/" << "../secret.html" << "en" << "";
        // %2E%2E is two dots in percent encoding, so looking for literal dots in the target would
        // not be enough.
        QTest::newRow("target with encoded ..") << "https://manual.office.test/docs/" << "%2E%2E/x.html" << "en" << "";
        QTest::newRow("rooted target") << "https://manual.office.test/docs/" << "/etc/passwd" << "en" << "";
        QTest::newRow("absolute target") << "https://manual.office.test/docs/" << "https://evil.test/x.html" << "en" << "";
        QTest::newRow("javascript target") << "https://manual.office.test/docs/" << "javascript:alert(1)" << "en" << "";
        QTest::newRow("target with query") << "https://manual.office.test/docs/" << "index.html?x=1" << "en" << "";
        // Two leading slashes start a host name in a relative reference. This target and the next
        // two would therefore replace the host of the base instead of naming a page below it.
        QTest::newRow("target with an empty authority") << "https://manual.office.test/docs/" << "//#facts" << "en" << "";
        QTest::newRow("target with an invalid host") << "https://manual.office.test/docs/" << "//%00" << "en" << "";
        QTest::newRow("target naming another host") << "https://manual.office.test/docs/" << "//evil.test" << "en" << "";
        // Unusable bases.
        QTest::newRow("ftp base") << "ftp://manual.office.test/docs/" << "index.html" << "en" << "";
        // A base serves as the folder to which a page is added, so user info, a query or a
        // fragment in it leads to a refusal.
        QTest::newRow("base with user info") << "https://user:pw@manual.office.test/" << "index.html" << "en" << "";
        QTest::newRow("base with query") << "https://manual.office.test/?a=1" << "index.html" << "en" << "";
        QTest::newRow("base with fragment") << "https://manual.office.test/#x" << "index.html" << "en" << "";
        QTest::newRow("base without host") << "https:///docs/" << "index.html" << "en" << "";
        QTest::newRow("relative base") << "docs/manual" << "index.html" << "en" << "";
    }

    void composeHelpUrl()
    {
        QFETCH(QString, rawBase);
        QFETCH(QString, target);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // The leading :: picks the free function; without it the name would mean this test slot.
        const QUrl url = ::composeHelpUrl(rawBase, target, language);
        QCOMPARE(url.toString(), expected);
        // toString gives an empty text for an invalid address too, so a refusal is also checked
        // with isEmpty.
        QCOMPARE(url.isEmpty(), expected.isEmpty());
    }

    // Empty, blank and the example address itself count as configured because they stand for the
    // default site. Any other page on the placeholder host does not, nor does an address that
    // composing would refuse.
    void configured_data()
    {
        QTest::addColumn<QString>("rawBase");
        QTest::addColumn<bool>("configured");
        QTest::newRow("empty means the default site") << "" << true;
        QTest::newRow("blank means the default site") << " \t" << true;
        QTest::newRow("the example address itself") << exampleHelpBaseUrl() << true;
        QTest::newRow("office site") << "http://intranet.office.test/manual" << true;
        QTest::newRow("other page on the placeholder host") << "https://example.com/manual/" << false;
        // Host names do not depend on case, so the placeholder host has to be recognised in
        // capitals as well.
        QTest::newRow("placeholder host in capitals") << "https://EXAMPLE.COM/help/x/" << false;
        QTest::newRow("ftp") << "ftp://intranet.office.test/" << false;
        QTest::newRow("file") << "file:///usr/share/doc/" << false;
        QTest::newRow("user info") << "https://admin@intranet.office.test/" << false;
        QTest::newRow("query") << "https://intranet.office.test/?lang=he" << false;
        QTest::newRow("fragment") << "https://intranet.office.test/#top" << false;
    }

    void configured()
    {
        QFETCH(QString, rawBase);
        QFETCH(bool, configured);
        QCOMPARE(isOnlineHelpConfigured(rawBase), configured);
    }

    // Each row names one of three tables, a title and the expected target. The tables have
    // different fallbacks for a title they do not hold: index.html for shell pages,
    // admin-guide.html for admin sections and the incident workspace topic for tabs.
    void pageTables_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("target");
        QTest::newRow("shell Dashboard") << "shell" << "Dashboard" << "index.html";
        QTest::newRow("shell Review Queue") << "shell" << "Review Queue"
                                            << "page-reference.html#review-queue-governance-dashboard";
        QTest::newRow("shell Admin") << "shell" << "Admin" << "admin-guide.html";
        // Titles are matched with their case: Incidents leads to the top-level navigation topic,
        // while incidents gets only the fallback.
        QTest::newRow("shell case differs") << "shell" << "incidents" << "index.html";
        QTest::newRow("shell unknown") << "shell" << "Management center" << "index.html";
        QTest::newRow("admin Question Templates") << "admin" << "Question Templates"
                                                  << "admin-guide.html#issue-templates-and-question-templates";
        QTest::newRow("admin Jurisdiction Rules") << "admin" << "Jurisdiction Rules"
                                                  << "admin-guide.html#question-rules";
        QTest::newRow("admin unknown") << "admin" << "Company" << "admin-guide.html";
        QTest::newRow("tab Exams") << "tab" << "Exams" << "page-reference.html#exams-tab";
        QTest::newRow("tab Post-Exam Analytics") << "tab" << "Post-Exam Analytics"
                                                 << "reviewer-guide.html#machine-analytics-review";
        QTest::newRow("tab unknown") << "tab" << "Notes" << "user-manual.html#incident-workspace";
        // The title is not trimmed, so the blank at its end makes it an unknown one.
        QTest::newRow("tab trailing blank") << "tab" << "Facts " << "user-manual.html#incident-workspace";
    }

    void pageTables()
    {
        QFETCH(QString, table);
        QFETCH(QString, title);
        QFETCH(QString, target);
        // Whatever is neither shell nor admin is looked up as a tab, so a new row with a misspelt
        // table name would be checked against the tab titles.
        const QString got = table == "shell" ? shellPageHelpPage(title)
            : table == "admin"               ? adminSectionHelpPage(title)
                                             : incidentTabHelpPage(title);
        QCOMPARE(got, target);
    }

    // The tables match English titles: the program's translator leaves the generic context
    // unanswered, so a Hebrew interface still finds its help pages.
    void tablesIgnoreTheInterfaceLanguage()
    {
        qApp->setProperty("kestrilonUiLocale", "he");
        KestrilonNext::ApplicationUiTranslator translator("he");
        qApp->installTranslator(&translator);
        // "Incidents" has a Hebrew row in the interface text table.
        QVERIFY(QCoreApplication::translate("KestrilonInterface", "Incidents") != QLatin1String("Incidents"));
        // QObject::tr asks in the context QObject, which the translator does not answer, so the
        // English text comes back. The check before it shows that the translator is active and
        // does translate the same word in its own context.
        QCOMPARE(QObject::tr("Incidents"), QString("Incidents"));
        QCOMPARE(shellPageHelpPage("Incidents"), QString("user-manual.html#top-level-navigation"));
        // Unknown admin sections give admin-guide.html, so index.html here shows that the title
        // was found and not just replaced by the fallback.
        QCOMPARE(adminSectionHelpPage("Manuals"), QString("index.html"));
        QCOMPARE(incidentTabHelpPage("Audit"), QString("page-reference.html#audit-tab"));
        qApp->removeTranslator(&translator);
    }

    // Every anchor the page tables use reaches a topic of the default site other than the
    // catch-all, so no help button lands on the contents page by a typing slip.
    void everyTableAnchorHasATopic()
    {
        // The tab titles are listed by hand, so a new tab is checked only once its title is added
        // here.
        const QStringList titles = {"Incident Details", "Linked Persons", "Facts", "Issues",
                                    "Question Design", "Pretest Review", "Suitability",
                                    "Consent / Compliance", "Exam Plan", "Exam Preparation", "Exams",
                                    "Findings", "Post-Exam Analytics", "Report", "Attachments", "Audit"};
        for (const QString &title : titles) {
            const QString target = incidentTabHelpPage(title);
            QVERIFY2(helpTopicForTarget(target) != QLatin1String("contents"), qPrintable(target));
        }
    }

    // Rows cover the whole call: the stored setting, the language and the target go in; the opened
    // addresses in order, the return value and the recorded box come out. An empty box means that
    // the user must not be told anything.
    void openingHelp_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("box");

        // A recorded box is its kind, title and text joined by bars, so the kind is checked as
        // well: inform for a setting that cannot be used, warn when the browser refuses.
        const QString notConfigured = QStringLiteral(
            "inform|Online Help|Online help is not configured yet.\n\nSet the Online Help Base URL in "
            "Admin > Examiner / System Settings.\nExample: ") + exampleHelpBaseUrl();
        QTest::newRow("empty setting, Hebrew") << "" << "he" << "page-reference.html#facts"
                                               << QStringList{base() + "he.html#cases"} << true << "";
        QTest::newRow("empty target is the start page") << "" << "en" << ""
                                                        << QStringList{base() + "en.html#contents"} << true << "";
        QTest::newRow("office site") << "https://intranet.office.test/manual" << "he" << "page-reference.html#facts"
                                     << QStringList{"https://intranet.office.test/manual/page-reference.html#facts"}
                                     << true << "";
        // No address can be composed for this target, so the start page of the same office site is
        // opened once, and no box appears.
        QTest::newRow("refused target falls back on the start page")
            << "https://intranet.office.test/manual/" << "en" << "../../etc/passwd"
            << QStringList{"https://intranet.office.test/manual/index.html"} << true << "";
        QTest::newRow("ftp setting") << "ftp://intranet.office.test/" << "en" << "index.html" << QStringList{}
                                     << false << notConfigured;
        QTest::newRow("placeholder host") << "https://example.com/manual/" << "en" << "index.html"
                                          << QStringList{} << false << notConfigured;
        QTest::newRow("user info") << "https://a:b@intranet.office.test/" << "en" << "index.html"
                                   << QStringList{} << false << notConfigured;
    }

    void openingHelp()
    {
        QFETCH(QString, setting);
        QFETCH(QString, language);
        QFETCH(QString, target);
        QFETCH(QStringList, opened);
        QFETCH(bool, result);
        QFETCH(QString, box);

        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The empty case stores nothing at all, so it also covers a fresh app_settings table.
        if (!setting.isEmpty())
            setHelpBase(db.path(), setting);
        WorkflowService service(db.path());
        qApp->setProperty("kestrilonUiLocale", language);
        // With a handler in place QDesktopServices passes the address to the catcher and reports
        // success, so no browser starts. Both schemes are taken over, so an http address would be
        // noticed too.
        UrlCatcher catcher({"https", "http"});
        RecordingAskUser ask;

        QCOMPARE(openOnlineHelpTarget(&service, nullptr, target, ask), result);
        QStringList got;
        for (const QUrl &url : catcher.opened)
            got << url.toString();
        QCOMPARE(got, opened);
        QCOMPARE(ask.asked, box.isEmpty() ? QStringList() : QStringList{box});
    }

    // Nothing accepts the URLs: one start-page retry, then the warning.
    void browserRefusesBoth()
    {
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QSKIP("only the offscreen platform is known to refuse every URL");
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        setHelpBase(db.path(), "https://intranet.office.test/manual/");
        // No UrlCatcher is made in this test: a handler would accept the address, and the refusal
        // could not be seen.
        WorkflowService service(db.path());
        RecordingAskUser ask;
        QVERIFY(!openOnlineHelpTarget(&service, nullptr, "page-reference.html#facts", ask));
        // The list holds a single box for two failed attempts, so the first failure has to pass
        // without a message.
        QCOMPARE(ask.asked, QStringList{QStringLiteral(
                                "warn|Online Help|The online help URL could not be opened.\n\nCheck the "
                                "Online Help Base URL in Admin > Examiner / System Settings.")});
    }

    // Settings that cannot be read count as an empty setting: the default site.
    void unreadableSettingsMeanTheDefaultSite()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        // The table is dropped after the service is built, so opening the database succeeds and
        // only the later read of the setting fails.
        QVERIFY(ServiceTestSupport::exec(db.path(), "DROP TABLE app_settings;").isEmpty());
        QCOMPARE(configuredHelpBaseUrl(&service), QString());
        UrlCatcher catcher({"https"});
        RecordingAskUser ask;
        QVERIFY(openOnlineHelpTarget(&service, nullptr, "admin-guide.html", ask));
        // No locale is set in this test, so the English page is expected; admin-guide.html maps to
        // the topic settings.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(base() + "en.html#settings")});
    }

    // An empty address and a relative one without a scheme both have to be refused before any
    // handler is asked, which the empty list at the end shows.
    void openHelpUrlRefusesWhatIsNotAUrl()
    {
        UrlCatcher catcher({"https"});
        QVERIFY(!openHelpUrl(QUrl()));
        QVERIFY(!openHelpUrl(QUrl(QStringLiteral("index.html"))));
        QVERIFY(catcher.opened.isEmpty());
    }
};

// Creates a GUI application object, which QDesktopServices and the platform name check need.
QTEST_MAIN(tst_OnlineHelp)
#include "tst_OnlineHelp.moc"
