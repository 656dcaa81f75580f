// interface-language.ini as the start-up reads the saved interface language.
#include "FuzzSupport.h"

#include "app/InterfaceLanguagePreference.h"
#include "evidence/InterfaceLanguage.h"

#include <QDir>
#include <QFile>

namespace {

// The folder is created on the first call and the same path is returned for the rest of the
// process.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/language");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QString path = folder() + QStringLiteral("/seed.ini");
    // A file left from an earlier run goes first, so the seed holds only what the writer produces
    // now.
    QFile::remove(path);
    saveInterfaceLanguage(QStringLiteral("he"), path);
    return {{QStringLiteral("written.ini"), Fuzz::readFile(path)},
            {QStringLiteral("region.ini"), "[Interface]\nlanguage=es-419\n"},
            {QStringLiteral("name.ini"), "[Interface]\r\nlanguage = \"HEBREW\"\r\n"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dir = folder();
    const QString path = dir + QStringLiteral("/interface-language.ini");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, Fuzz::bytes(data, size)));
    const QStringList before = Fuzz::listing(dir);
    const QString code = readSavedInterfaceLanguage(path);
    // Reading a preference must not add, drop or alter files, whatever the bytes were.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    // An empty code is an accepted answer for unusable content, and there is nothing to save
    // again.
    if (code.isEmpty()) {
        QFile::remove(path);
        return 0;
    }
    bool supported = false;
    for (const InterfaceLanguage& language : supportedInterfaceLanguages())
        supported = supported || language.code == code;
    // Text from the file may not leak through: a non-empty answer has to equal a listed code
    // exactly.
    FUZZ_REQUIRE(supported);
    // Saved again by the writer, the same code reads back.
    const QString copy = dir + QStringLiteral("/copy.ini");
    FUZZ_REQUIRE(saveInterfaceLanguage(code, copy));
    FUZZ_REQUIRE(readSavedInterfaceLanguage(copy) == code);
    QFile::remove(copy);
    QFile::remove(path);
    return 0;
}
