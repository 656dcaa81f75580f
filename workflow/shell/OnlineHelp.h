#pragma once

#include <QString>
#include <QUrl>

class AskUser;
class QWidget;
class WorkflowService;

// Routing of the workflow screens' help to the online manual. A help target is a manual page
// with an optional anchor ("page-reference.html#facts"), relative to the help base address.

// The default help site's base address; always ends with "/".
QString defaultHelpBaseUrl();
// The address shown in the "not configured" message; its host stands for "not set up".
QString exampleHelpBaseUrl();
// The placeholder host of that example address.
QString exampleHelpHost();

// Help targets of the shell pages, administration sections and incident workspace tabs, by
// their English titles (exact, case-sensitive); each table has a default row.
QString shellPageHelpPage(const QString &title);
QString adminSectionHelpPage(const QString &title);
QString incidentTabHelpPage(const QString &title);

// One of "en", "he", "ar", "ru", "fr", "es"; "en" for anything else.
QString helpLanguageCode(const QString &languageCode);
// The default help site's topic for a target (anchor map, topic names, page fallbacks).
QString helpTopicForTarget(const QString &target);

// The usable base ending in "/", the default base, or empty when the setting is unusable.
QString normalizeHelpBaseUrl(const QString &rawBase);
// False for unusable settings and any on the placeholder host; an empty setting is the default.
bool isOnlineHelpConfigured(const QString &rawBase);
bool isDefaultHelpSiteUrl(const QUrl &url);
// An empty URL when no URL can be composed (unusable base, or a target that would leave the
// office's own site).
QUrl composeHelpUrl(const QString &rawBase, const QString &target, const QString &languageCode);

// The stored online_help_base_url, or empty when the settings cannot be read.
QString configuredHelpBaseUrl(WorkflowService *service);
// Hands a valid URL with a scheme to the system browser; true when it was accepted.
bool openHelpUrl(const QUrl &url);

// Opens the target (empty: the start page), falls back once on the start page, and tells the
// user through `ask` when nothing could be opened. True when a URL was handed to the browser.
bool openOnlineHelpTarget(WorkflowService *service, QWidget *parent, const QString &target,
                          AskUser &ask);
