// Replays corpus files through a fuzz target without libFuzzer, so that the ordinary build and
// CTest run every committed input on every test run.
//   fuzz_<Reader> FOLDER|FILE...        feeds each file (folders: their files, sorted)
//   fuzz_<Reader> --write-seeds FOLDER  writes the seeds made by the project's writers
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    Fuzz::workFolder();
    if (argc == 3 && QByteArray(argv[1]) == "--write-seeds") {
        const QString folder = QFile::decodeName(argv[2]);
        QDir().mkpath(folder);
        for (const auto& seed : Fuzz::seeds()) {
            if (!Fuzz::writeFile(folder + QLatin1Char('/') + seed.first, seed.second)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(seed.first));
                return 1;
            }
        }
        return 0;
    }
    QStringList files;
    bool wholeCorpus = true;
    for (int i = 1; i < argc; ++i) {
        const QString path = QFile::decodeName(argv[i]);
        wholeCorpus = wholeCorpus && QFileInfo(path).isDir();
        if (QFileInfo(path).isDir()) {
            for (const QString& name : QDir(path).entryList(QDir::Files, QDir::Name))
                files << QDir(path).filePath(name);
        } else {
            files << path;
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "no corpus files given\n");
        return 2;
    }
    for (const QString& file : files) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 1;
        }
        const QByteArray input = f.readAll();
        Fuzz::currentInput = file;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.constData()),
                               static_cast<std::size_t>(input.size()));
    }
    // A deliberately broken input that a target pins must still be in its corpus.
    const QStringList missing = Fuzz::pinnedInputsNotReplayed();
    if (wholeCorpus && !missing.isEmpty()) {
        std::fprintf(stderr, "pinned inputs missing from the corpus: %s\n", qPrintable(missing.join(QLatin1String(", "))));
        return 1;
    }
    std::printf("%d inputs replayed\n", int(files.size()));
    return 0;
}
