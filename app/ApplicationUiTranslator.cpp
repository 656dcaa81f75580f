/*
 * Answers translation requests from two sources: the interface text table, chosen by context and
 * marker, and Qt's own catalogue for the rest. The constructor settles the language once and loads
 * the catalogue for it. translate() then works down a fixed order of cases: an interface or marked
 * form request gets the table's answer even when that is null, while a button text missing from
 * the table goes on to the catalogue. isEmpty() tells whether there is anything to serve.
 */
#include "app/ApplicationUiTranslator.h"

#include "app/InterfaceTextTable.h"
#include "evidence/InterfaceLanguage.h"

#include <QLibraryInfo>

#include <cstring>

namespace KestrilonNext {

namespace {

const char interfaceContext[] = "KestrilonInterface";
const char formMarker[] = "kestrilon-interface-1";

}

ApplicationUiTranslator::ApplicationUiTranslator(const QString& languageCode, QObject* parent)
    : QTranslator(parent)
{
    // The resolved code, not the text passed in, names the catalogue file: a language resolved as
    // de loads qtbase_de. English is the source language, so no catalogue is loaded for it.
    InterfaceLanguage language;
    if (resolveInterfaceLanguage(languageCode, &language))
        m_language = language.code;
    if (!m_language.isEmpty() && m_language != QLatin1String("en"))
        m_qtCatalogue.load(QStringLiteral("qtbase_") + m_language, qtCatalogueFolder());
}

QString ApplicationUiTranslator::qtCatalogueFolder()
{
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
}

ApplicationUiTranslator::~ApplicationUiTranslator() = default;

const QStringList& ApplicationUiTranslator::markedContexts()
{
    // The classic forms, and the background-work dialog, which requests its texts the same
    // way so that they are served rather than always shown in English.
    static const QStringList contexts = {
        QStringLiteral("AddAndEditQuestion"), QStringLiteral("AddOrEditUser"),
        QStringLiteral("AddQuestionsSet"),    QStringLiteral("CameraDialog"),
        QStringLiteral("Customers"),          QStringLiteral("DevicesList"),
        QStringLiteral("EditQuestionTypes"),  QStringLiteral("EditSessions"),
        QStringLiteral("Export"),             QStringLiteral("LogoDialog"),
        QStringLiteral("MainWindow"),         QStringLiteral("PlayerDialog"),
        QStringLiteral("Questions"),          QStringLiteral("QuestionsDialog"),
        QStringLiteral("StartMedia"),         QStringLiteral("StartSession"),
        QStringLiteral("NativeAudioFileWork"),
    };
    return contexts;
}

const QList<QPair<QString, QString>>& ApplicationUiTranslator::standardButtonTexts()
{
    // The first text is the source Qt asks for, accelerator included; the second is the table's
    // key without it, so &Yes is looked up as Yes.
    static const QList<QPair<QString, QString>> texts = {
        {QStringLiteral("OK"), QStringLiteral("OK")},
        {QStringLiteral("&No"), QStringLiteral("No")},
        {QStringLiteral("&Yes"), QStringLiteral("Yes")},
        {QStringLiteral("Help"), QStringLiteral("Help")},
        {QStringLiteral("Open"), QStringLiteral("Open")},
        {QStringLiteral("Save"), QStringLiteral("Save")},
        {QStringLiteral("Abort"), QStringLiteral("Abort")},
        {QStringLiteral("Apply"), QStringLiteral("Apply")},
        {QStringLiteral("Close"), QStringLiteral("Close")},
        {QStringLiteral("Reset"), QStringLiteral("Reset")},
        {QStringLiteral("Retry"), QStringLiteral("Retry")},
        {QStringLiteral("Restore Defaults"), QStringLiteral("Restore Defaults")},
        {QStringLiteral("Cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("Ignore"), QStringLiteral("Ignore")},
        {QStringLiteral("N&o to All"), QStringLiteral("No to All")},
        {QStringLiteral("Save All"), QStringLiteral("Save All")},
        {QStringLiteral("Discard"), QStringLiteral("Discard")},
        {QStringLiteral("Yes to &All"), QStringLiteral("Yes to All")},
    };
    return texts;
}

QString ApplicationUiTranslator::translate(const char* context, const char* sourceText,
                                           const char* disambiguation, int n) const
{
    if (!context || !sourceText)
        return QString();
    const QString source = QString::fromUtf8(sourceText);
    // The dashboard's one format is requested in the page's own class context.
    if (std::strcmp(context, interfaceContext) == 0 || std::strcmp(context, "DashboardPage") == 0)
        return translatedInterfaceText(m_language, source);
    if (disambiguation && std::strcmp(disambiguation, formMarker) == 0) {
        // A marked request from a context outside the list ends here with a null answer; Qt's
        // catalogue is not tried.
        if (markedContexts().contains(QString::fromLatin1(context)))
            return translatedInterfaceText(m_language, source);
        return QString();
    }
    if (std::strcmp(context, "QPlatformTheme") == 0 || std::strcmp(context, "QDialogButtonBox") == 0) {
        // A button without a translation in the table does not return: the loop runs out and the
        // request falls to the catalogue below.
        for (const auto& button : standardButtonTexts()) {
            if (button.first == source) {
                const QString text = translatedInterfaceText(m_language, button.second);
                if (!text.isNull())
                    return text;
            }
        }
    }
    // Qt's catalogue also names the application's direction; each page sets its own direction
    // and some keep left to right, so the catalogue must not turn the whole application.
    if (m_qtCatalogue.isEmpty() || std::strcmp(sourceText, "QT_LAYOUT_DIRECTION") == 0)
        return QString();
    // The disambiguation and the count are passed on unchanged, so that the catalogue can pick a
    // plural form.
    return m_qtCatalogue.translate(context, sourceText, disambiguation, n);
}

bool ApplicationUiTranslator::isEmpty() const
{
    // English counts as empty. For another language one filled source is enough: the table alone
    // serves when no catalogue was loaded.
    return m_language.isEmpty() || m_language == QLatin1String("en")
        || (interfaceTextTable().isEmpty() && m_qtCatalogue.isEmpty());
}

}
