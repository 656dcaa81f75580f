#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The entry every fuzz target defines; libFuzzer calls it, and so does the corpus replay program.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace Fuzz {

// Valid inputs made by the project's own writers, by file name; the replay program writes them
// into a folder with --write-seeds, so that the committed corpus can be remade.
using Seeds = std::vector<std::pair<QString, QByteArray>>;
Seeds seeds(); // defined by each target

// Ends the process after naming the broken promise (and the replayed file, if any).
[[noreturn]] void fail(const char* promise);

// A folder made once per process, with KESTRILON_DATA_DIR and KESTRILON_KEY_DIR pointing inside it
// and a QCoreApplication in place; readers that need files get them here.
QString workFolder();

// Every entry below the folder (relative path, size and contents digest), for "nothing left behind".
QStringList listing(const QString& folder);

QByteArray bytes(const std::uint8_t* data, std::size_t size);
bool writeFile(const QString& path, const QByteArray& contents);
QByteArray readFile(const QString& path);

// Set by the replay program to the file it feeds.
extern QString currentInput;

// True while the replay program feeds the committed corpus file of this name (never under
// libFuzzer): a target pins there what its deliberately broken inputs must end in.
bool replaying(const char* fileName);
// The names given to replaying() that no replayed file had: a pinned input gone from the corpus.
QStringList pinnedInputsNotReplayed();

}

#define FUZZ_REQUIRE(condition) \
    do { \
        if (!(condition)) \
            Fuzz::fail(#condition " at " __FILE__ ":" QT_STRINGIFY(__LINE__)); \
    } while (0)

namespace Fuzz {
// Whether a JSON value read back after Qt wrote it is the value: Qt keeps an integer literal beyond
// 2^53 exactly but writes it as the nearest double, so there only the doubles must agree.
bool readsBackAs(const QJsonValue& read, const QJsonValue& again);

// Writes the file with a modification time of its own: QSettings keeps a parsed file while its
// size and millisecond time stay the same, and runs come faster than that.
bool writeFreshFile(const QString& path, const QByteArray& contents);
}
