// The online help address from the office's setting: base, target and language in one input,
// separated by newlines. Whatever the setting says, help never opens anything but the default
// manual or a page inside the office's own manual folder.
#include "FuzzSupport.h"

#include "workflow/shell/OnlineHelp.h"

#include <QUrl>

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("default.txt"), QByteArray("\npage-reference.html#facts\nhe")},
            {QStringLiteral("office.txt"), QByteArray("https://intranet.office.test/manual\nadmin-guide.html#x\nfr")},
            {QStringLiteral("escape.txt"), QByteArray("http://intranet.office.test/a/\n..%2f..%2fetc/passwd\nen")},
            {QStringLiteral("authority.txt"), QByteArray("https://intranet.office.test/a/\n//evil.test/x\nar")},
            {QStringLiteral("placeholder.txt"), QByteArray("https://EXAMPLE.com/help/x\nindex.html\nru")},
            {QStringLiteral("credentials.txt"), QByteArray("https://u:p@intranet.office.test/\nindex.html\nes")},
            {QStringLiteral("empty-authority.txt"), QByteArray("https://h/a b/\n//#facts..\nhe")},
            {QStringLiteral("invalid-host.txt"), QByteArray("https://h/%2e%2e/\n//%00\nen")},
            {QStringLiteral("encoded-base.txt"), QByteArray("http://h.test/..%2F/\n\nar")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QStringList parts = QString::fromUtf8(Fuzz::bytes(data, size)).split(QLatin1Char('\n'));
    const QString base = parts.value(0);
    const QString target = parts.value(1);
    const QString language = parts.value(2);

    const QString normalized = normalizeHelpBaseUrl(base);
    const bool configured = isOnlineHelpConfigured(base);
    FUZZ_REQUIRE(!configured || !normalized.isEmpty());
    FUZZ_REQUIRE(!configured || !normalized.contains(exampleHelpHost(), Qt::CaseInsensitive));
    FUZZ_REQUIRE(normalized.isEmpty() || normalized.endsWith(QLatin1Char('/')));

    const QUrl url = composeHelpUrl(base, target, language);
    if (url.isEmpty())
        return 0;
    FUZZ_REQUIRE(url.isValid());
    FUZZ_REQUIRE(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    FUZZ_REQUIRE(url.userInfo().isEmpty());
    FUZZ_REQUIRE(!url.hasQuery());
    const QUrl root(normalized, QUrl::TolerantMode);
    FUZZ_REQUIRE(url.scheme() == root.scheme());
    FUZZ_REQUIRE(url.host() == root.host());
    FUZZ_REQUIRE(url.port() == root.port());
    // The folder the base names once its own dot segments are resolved.
    const QUrl folder = root.resolved(QUrl(QStringLiteral(".")));
    const QString folderPath = folder.path(QUrl::FullyDecoded);
    FUZZ_REQUIRE(url.path(QUrl::FullyDecoded).startsWith(folderPath));
    // The target adds no parent step of its own (the office's base may hold anything).
    FUZZ_REQUIRE(!url.path(QUrl::FullyDecoded).mid(folderPath.size()).contains(QLatin1String("..")));
    if (normalized == defaultHelpBaseUrl())
        FUZZ_REQUIRE(url.toString() == defaultHelpBaseUrl() + helpLanguageCode(language)
                         + QStringLiteral(".html#") + helpTopicForTarget(target));
    return 0;
}
