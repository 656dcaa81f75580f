// Types.ini in the data folder as the question-type editor reads it.
#include "FuzzSupport.h"

#include "classic/QuestionTypes.h"

#include <QFile>
#include <QFileInfo>

Fuzz::Seeds Fuzz::seeds()
{
    Fuzz::workFolder();
    QFile::remove(questionTypesFilePath());
    writeQuestionTypes({QStringLiteral("Relevant"), QStringLiteral("Control, \"comparison\""), QStringLiteral("\u05e9\u05d0\u05dc\u05d4")});
    const QByteArray written = Fuzz::readFile(questionTypesFilePath());
    QFile::remove(questionTypesFilePath());
    return {{QStringLiteral("written.ini"), written},
            {QStringLiteral("lower-key.ini"), "[General]\nqtypes=a, b,,a\n"},
            {QStringLiteral("both.ini"), "[General]\nqTypes=\"x,y\"\nqtypes=z\n"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dataFolder = Fuzz::workFolder() + QStringLiteral("/data");
    const QString path = questionTypesFilePath();
    FUZZ_REQUIRE(QFileInfo(path).absolutePath() == dataFolder);
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, Fuzz::bytes(data, size)));
    const QStringList before = Fuzz::listing(dataFolder);
    const QStringList types = readQuestionTypes();
    FUZZ_REQUIRE(Fuzz::listing(dataFolder) == before);
    FUZZ_REQUIRE(!types.contains(QString()));
    QStringList unique = types;
    FUZZ_REQUIRE(unique.removeDuplicates() == 0);
    // Written back by the editor's writer, the list reads as itself. (Over a file with lines QSettings
    // cannot parse, Qt rewrites the file without them and the writer answers false.)
    writeQuestionTypes(types);
    FUZZ_REQUIRE(readQuestionTypes() == types);
    QFile::remove(path);
    return 0;
}
