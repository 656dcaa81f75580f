// KESTRILON_SERIAL_PORTS as device discovery reads it from the environment.
#include "FuzzSupport.h"

#include "acquisition/DeviceLink.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("one.txt"), "/dev/null"},
            {QStringLiteral("several.txt"), "/dev/null:/dev/zero::/dev/null:relative/tty:/tmp"},
            {QStringLiteral("missing.txt"), "/dev/does-not-exist:/dev/tty:/dev/../dev/null"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString list = QString::fromUtf8(Fuzz::bytes(data, size));
    const QStringList paths = extraSerialPorts(list);
    QSet<QString> seen;
    for (const QString& path : paths) {
        // Only absolute paths of character devices, each once, and only ones the text named.
        FUZZ_REQUIRE(path.startsWith(QLatin1Char('/')));
        FUZZ_REQUIRE(!seen.contains(path));
        seen.insert(path);
        FUZZ_REQUIRE(list.split(QLatin1Char(':')).contains(path));
        struct stat info {};
        FUZZ_REQUIRE(::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode));
    }
    // Reading the same text again answers the same list.
    FUZZ_REQUIRE(extraSerialPorts(list) == paths);
    return 0;
}
