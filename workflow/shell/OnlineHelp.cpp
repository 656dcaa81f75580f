/*
 * Turns a help target, a manual page with an optional anchor, into a web address and hands it to
 * the system browser. The title tables pick the target; openOnlineHelpTarget then reads the stored
 * base, checks it, composes the address and tries it, with one retry on the start page. Two
 * address forms exist: the default site has one page per language with a topic as fragment, while
 * an office's own site keeps the target's page and anchor. An empty result from
 * normalizeHelpBaseUrl or composeHelpUrl means refusal, but an empty base setting going in selects
 * the default site.
 */
#include "workflow/shell/OnlineHelp.h"

#include "classic/AskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowService.h"

#include <QDesktopServices>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <utility>

namespace {

// Ours; the one place the default manual's host is named.
const char kDefaultHelpHost[] = "kestrilon.org";
// A reserved example domain (RFC 2606): it can never be somebody's real manual.
const char kExampleHelpHost[] = "example.com";
// Stands in for an empty target and serves as the retry page. It carries no anchor, so on the
// default site it becomes the topic "contents".
const char kStartPage[] = "index.html";

using HelpRow = std::pair<const char *, const char *>;

// Scans the rows in order and returns the first match. The title must equal the row's whole text
// after QObject::tr; an unlisted title gets the fallback, so callers always receive a usable
// target.
QString lookUp(const QString &title, std::initializer_list<HelpRow> rows, const char *fallback)
{
    for (const HelpRow &row : rows) {
        if (title == QObject::tr(row.first))
            return QString::fromLatin1(row.second);
    }
    return QString::fromLatin1(fallback);
}

// Maps the manual's anchors to the default site's coarser topics, so several anchors share one:
// "facts" and "incident-details" both give "cases". An anchor added to the title tables needs a
// row here unless it is itself a topic name; otherwise the default site shows the page's fallback
// topic.
const QHash<QString, QString> &anchorTopics()
{
    // Built on the first call and kept until the program ends, so iterators and references taken
    // from it stay valid between calls.
    static const QHash<QString, QString> map = [] {
        const HelpRow rows[] = {
            {"top-level-navigation", "queues"},
            {"incident-workspace", "cases"},
            {"incident-details", "cases"},
            {"linked-persons", "people"},
            {"facts", "cases"},
            {"issues", "issues"},
            {"question-design", "questions"},
            {"pretest-review", "pretest"},
            {"suitability", "pretest"},
            {"consent-compliance", "pretest"},
            {"exam-plan", "plan"},
            {"exam-preparation", "identity"},
            {"exams-tab", "identity"},
            {"exams-shell-page", "identity"},
            {"findings-tab", "findings"},
            {"findings-shell-page", "findings"},
            {"report-tab", "reports"},
            {"reports-shell-page", "reports"},
            {"attachments-tab", "cases"},
            {"audit-tab", "queues"},
            {"review-queue-governance-dashboard", "queues"},
            {"operational-analytics", "queues"},
            {"question-rules", "questions"},
            {"workflow-policy-controls", "settings"},
            {"reviewed-change-escalations", "settings"},
            {"issue-templates-and-question-templates", "issues"},
            {"workflow-users-roles", "accounts"},
            {"examiner-system-settings", "settings"},
            {"system-health-backup-sync", "recovery"},
            {"machine-analytics-review", "analytics"},
        };
        QHash<QString, QString> built;
        for (const HelpRow &row : rows)
            built.insert(QString::fromLatin1(row.first), QString::fromLatin1(row.second));
        return built;
    }();
    return map;
}

// Topic names that a target may use directly as its fragment. They are consulted after the anchor
// map, so a name found in both, such as "issues", follows the map.
const QStringList &helpTopics()
{
    static const QStringList topics = {
        "scope", "startup", "company", "accounts", "people", "personalfields", "cases", "issues",
        "questions", "preparation", "pretest", "plan", "identity", "hardware", "recording",
        "controls", "media", "review", "analytics", "signals", "findings", "reports", "queues",
        "settings", "recovery", "ai", "example", "troubleshooting", "release", "daily", "contents"};
    return topics;
}

}

// composeHelpUrl compares a base with this exact text to choose the address form, so
// normalizeHelpBaseUrl must return this same string for every accepted spelling of the default
// site.
QString defaultHelpBaseUrl()
{
    return QStringLiteral("https://%1/help/kestrilon/").arg(QLatin1String(kDefaultHelpHost));
}

QString exampleHelpBaseUrl()
{
    return QStringLiteral("https://%1/help/").arg(QLatin1String(kExampleHelpHost));
}

QString exampleHelpHost()
{
    return QString::fromLatin1(kExampleHelpHost);
}

// "Exams" gives "page-reference.html#exams-shell-page", which the default site then shows as the
// topic "identity". An unlisted title opens the start page.
QString shellPageHelpPage(const QString &title)
{
    return lookUp(title,
                  {{"Dashboard", "index.html"},
                   {"Incidents", "user-manual.html#top-level-navigation"},
                   {"Exams", "page-reference.html#exams-shell-page"},
                   {"Findings", "page-reference.html#findings-shell-page"},
                   {"Reports", "page-reference.html#reports-shell-page"},
                   {"Review Queue", "page-reference.html#review-queue-governance-dashboard"},
                   {"Admin", "admin-guide.html"}},
                  "index.html");
}

// Sections may share an anchor: both template sections open the same one, and "Jurisdiction Rules"
// opens the question rules. An unlisted title opens the administration guide without an anchor,
// which the default site shows as "settings".
QString adminSectionHelpPage(const QString &title)
{
    return lookUp(title,
                  {{"Manuals", "index.html"},
                   {"Governance Dashboard", "page-reference.html#review-queue-governance-dashboard"},
                   {"Operational Analytics", "admin-guide.html#operational-analytics"},
                   {"Question Rules", "admin-guide.html#question-rules"},
                   {"Workflow Policy Controls", "admin-guide.html#workflow-policy-controls"},
                   {"Reviewed Change Escalations", "admin-guide.html#reviewed-change-escalations"},
                   {"Issue Templates", "admin-guide.html#issue-templates-and-question-templates"},
                   {"Question Templates", "admin-guide.html#issue-templates-and-question-templates"},
                   {"Jurisdiction Rules", "admin-guide.html#question-rules"},
                   {"Workflow Users / Roles", "admin-guide.html#workflow-users-roles"},
                   {"Examiner / System Settings", "admin-guide.html#examiner-system-settings"},
                   {"System Health / Backup / Sync", "admin-guide.html#system-health-backup-sync"}},
                  "admin-guide.html");
}

// An unlisted tab falls back on the incident workspace anchor, which the default site maps to
// "cases".
QString incidentTabHelpPage(const QString &title)
{
    return lookUp(title,
                  {{"Incident Details", "page-reference.html#incident-details"},
                   {"Linked Persons", "page-reference.html#linked-persons"},
                   {"Facts", "page-reference.html#facts"},
                   {"Issues", "page-reference.html#issues"},
                   {"Question Design", "page-reference.html#question-design"},
                   {"Pretest Review", "page-reference.html#pretest-review"},
                   {"Suitability", "page-reference.html#suitability"},
                   {"Consent / Compliance", "page-reference.html#consent-compliance"},
                   {"Exam Plan", "page-reference.html#exam-plan"},
                   {"Exam Preparation", "page-reference.html#exam-preparation"},
                   {"Exams", "page-reference.html#exams-tab"},
                   {"Findings", "page-reference.html#findings-tab"},
                   {"Post-Exam Analytics", "reviewer-guide.html#machine-analytics-review"},
                   {"Report", "page-reference.html#report-tab"},
                   {"Attachments", "page-reference.html#attachments-tab"},
                   {"Audit", "page-reference.html#audit-tab"}},
                  "user-manual.html#incident-workspace");
}

// The whole code must match after trimming and lower-casing: " HE " gives "he", while a regional
// code such as "fr-CA" is not shortened and gives "en". The result is used as a page name on the
// default site, so it has to stay within this list.
QString helpLanguageCode(const QString &languageCode)
{
    const QString code = languageCode.trimmed().toLower();
    static const QStringList languages = {"en", "he", "ar", "ru", "fr", "es"};
    return languages.contains(code) ? code : QStringLiteral("en");
}

// The fragment decides first and the page only when the fragment is unknown or missing.
// "page-reference.html#facts" gives "cases", "admin-guide.html" alone gives "settings", and
// "index.html" gives "contents".
QString helpTopicForTarget(const QString &target)
{
    const QUrl url(target, QUrl::TolerantMode);
    const QString fragment = url.fragment(QUrl::FullyDecoded);
    const auto found = anchorTopics().constFind(fragment);
    if (found != anchorTopics().constEnd())
        return found.value();
    if (helpTopics().contains(fragment))
        return fragment;
    const QString path = url.path(QUrl::FullyDecoded);
    if (path == QLatin1String("admin-guide.html"))
        return QStringLiteral("settings");
    if (path == QLatin1String("reviewer-guide.html"))
        return QStringLiteral("analytics");
    return QStringLiteral("contents");
}

// The scheme is not compared, so an http form of the default address is recognised too.
bool isDefaultHelpSiteUrl(const QUrl &url)
{
    const QString host = url.host(QUrl::FullyDecoded).toLower();
    const QString ours = QString::fromLatin1(kDefaultHelpHost);
    if (host != ours && host != QLatin1String("www.") + ours)
        return false;
    // Whole paths are compared, with and without the final slash. A deeper path on the same host
    // is therefore not the default site and is treated as an office's own base.
    static const QStringList paths = {"/help/", "/help", "/help/kestrilon/", "/help/kestrilon"};
    return paths.contains(url.path(QUrl::FullyDecoded));
}

QString normalizeHelpBaseUrl(const QString &rawBase)
{
    const QString text = rawBase.trimmed();
    const QString example = exampleHelpBaseUrl();
    // The example address counts as "not filled in", with or without its final slash, and selects
    // the default site just as an empty setting does.
    if (text.isEmpty() || text == example || text == example.left(example.size() - 1))
        return defaultHelpBaseUrl();
    const QUrl url(text, QUrl::TolerantMode);
    // A query or fragment is refused because page names are resolved against the base as a folder,
    // and the slash appended below would land inside the query or fragment. A base with a user
    // name or password is refused as well.
    if (!url.isValid() || url.host(QUrl::FullyDecoded).isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return QString();
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return QString();
    if (isDefaultHelpSiteUrl(url))
        return defaultHelpBaseUrl();
    // The slash matters to QUrl::resolved, which replaces everything after the last one: without
    // it, a base folder "help" would be swapped for the page name instead of containing it.
    return text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
}

bool isOnlineHelpConfigured(const QString &rawBase)
{
    const QString base = normalizeHelpBaseUrl(rawBase);
    // Other addresses on the example host pass normalizeHelpBaseUrl unchanged, so they are turned
    // away here.
    if (base.isEmpty() || base.contains(exampleHelpHost(), Qt::CaseInsensitive))
        return false;
    const QUrl url(base, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl composeHelpUrl(const QString &rawBase, const QString &target, const QString &languageCode)
{
    const QString base = normalizeHelpBaseUrl(rawBase);
    if (base.isEmpty())
        return QUrl();
    // The default site's form, for example "he.html#cases" after the base for language "he" and
    // target "page-reference.html#facts". The target only selects a topic here and never becomes
    // part of the path, so the checks below are not needed.
    if (base == defaultHelpBaseUrl())
        return QUrl(base + helpLanguageCode(languageCode) + QStringLiteral(".html#")
                        + helpTopicForTarget(target),
                    QUrl::TolerantMode);

    // On an office's own site the language code plays no part; the target is resolved as it
    // stands.
    const QUrl relative(target.isEmpty() ? QString::fromLatin1(kStartPage) : target,
                        QUrl::TolerantMode);
    // Decoded before the checks, so that percent-encoded dots are seen as "..".
    const QString path = relative.path(QUrl::FullyDecoded);
    // A target with an authority ("//host") would resolve onto another site; it is refused
    // with the other targets that could leave the office's folder.
    if (!relative.isValid() || !relative.isRelative() || path.startsWith(QLatin1Char('/'))
        || path.contains(QLatin1String("..")) || relative.hasQuery() || !relative.authority().isEmpty())
        return QUrl();
    const QUrl root(base, QUrl::TolerantMode);
    // For a base folder "help", the target "page-reference.html#facts" becomes
    // "help/page-reference.html#facts" on the same host.
    const QUrl url = root.resolved(relative);
    // An empty authority ("//#x") also replaces the host; whatever lands off the site is refused.
    if (!url.isValid() || url.scheme() != root.scheme() || url.host() != root.host()
        || url.port() != root.port() || !url.userInfo().isEmpty())
        return QUrl();
    return url;
}

QString configuredHelpBaseUrl(WorkflowService *service)
{
    // An empty result here, as when the settings fail to load, is read by normalizeHelpBaseUrl as
    // the default site, so help still opens without a service.
    if (!service)
        return QString();
    WorkflowAppSettings settings;
    if (!service->loadAppSettings(settings).ok)
        return QString();
    return settings.online_help_base_url;
}

bool openHelpUrl(const QUrl &url)
{
    // Also stops the empty URL with which composeHelpUrl reports a refusal, which lets
    // openOnlineHelpTarget chain the two calls.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // True means that the desktop accepted the request, not that the page was found or loaded.
    return QDesktopServices::openUrl(url);
}

bool openOnlineHelpTarget(WorkflowService *service, QWidget *parent, const QString &target,
                          AskUser &ask)
{
    const QString base = configuredHelpBaseUrl(service);
    if (!isOnlineHelpConfigured(base)) {
        ask.informOver(parent, trInterface("Online Help"),
                       fillPlaceholders(trInterface("Online help is not configured yet.\n\nSet the "
                                                    "Online Help Base URL in Admin > Examiner / "
                                                    "System Settings.\nExample: %1"),
                                        {exampleHelpBaseUrl()}));
        return false;
    }
    const QString start = QString::fromLatin1(kStartPage);
    const QString wanted = target.isEmpty() ? start : target;
    const QString language = uiLanguageCode();
    if (openHelpUrl(composeHelpUrl(base, wanted, language)))
        return true;
    // The second try covers a refused target as well as a browser that did not accept the address.
    // It is skipped when the start page was the first try, since the same address would only be
    // repeated.
    if (wanted != start && openHelpUrl(composeHelpUrl(base, start, language)))
        return true;
    ask.warnOver(parent, trInterface("Online Help"),
                 trInterface("The online help URL could not be opened.\n\nCheck the Online Help "
                             "Base URL in Admin > Examiner / System Settings."));
    return false;
}
