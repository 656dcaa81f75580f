// /proc/<pid>/stat as the process list reads it (the sibling-process check at acquisition start).
// Each input is fed twice: as the whole stat file of one process in a prepared proc tree, and as
// the command name inside an otherwise well-formed stat line, since any process may name itself
// with blanks, parentheses and line feeds. The list holds the process exactly when its stat text
// parses, with the parsed fields, and a name is always taken whole.
#include "FuzzSupport.h"

#include "platform/RunningProcesses.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

bool sameEntry(const RunningProcess &a, const RunningProcess &b)
{
    return a.pid == b.pid && a.parentPid == b.parentPid && a.processGroup == b.processGroup && a.name == b.name;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QFile self(QStringLiteral("/proc/self/stat"));
    if (!self.open(QIODevice::ReadOnly))
        Fuzz::fail("/proc/self/stat can be read");
    const QByteArray own = self.readAll();
    return {{QStringLiteral("self.stat"), own},
            {QStringLiteral("blanks-and-parentheses.stat"),
             QByteArray("314 (a) b (c) ) R 1 314 314 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0\n")},
            {QStringLiteral("line-feed-in-name.stat"), QByteArray("77 (two\nlines) S 2 0 0 0\n")},
            {QStringLiteral("empty.stat"), QByteArray()},
            {QStringLiteral("cut.stat"), own.left(own.indexOf(')') + 4)},
            {QStringLiteral("negative-parent.stat"), QByteArray("9 (x) S -1 9 9 0\n")},
            {QStringLiteral("no-name.stat"), QByteArray("9 S 1 9 9 0\n")},
            {QStringLiteral("garbage.stat"), QByteArray("\xff\xfe(\x00)\x01 ) )", 10)},
            {QStringLiteral("over-bound.stat"), QByteArray("12 (") + QByteArray(5000, 'n') + QByteArray(") S 1 12 12 0\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString root = Fuzz::workFolder() + QStringLiteral("/proc");
    QDir(root).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/4242"));
    QDir().mkpath(root + QStringLiteral("/self"));
    const QString target = QStringLiteral("/opt/kestrilon-fuzz/target");
    FUZZ_REQUIRE(::symlink(QFile::encodeName(target).constData(),
                           QFile::encodeName(root + QStringLiteral("/4242/exe")).constData()) == 0);

    // The whole stat file: the list agrees with the parser over the bytes the list reads.
    FUZZ_REQUIRE(Fuzz::writeFile(root + QStringLiteral("/4242/stat"), input));
    FUZZ_REQUIRE(Fuzz::writeFile(root + QStringLiteral("/self/stat"), QByteArray("1 (init) S 0 1 1 0\n")));
    RunningProcess parsed;
    const bool parses = parseProcStat(input.left(4096), &parsed);
    const QVector<RunningProcess> list = runningProcesses(root);
    FUZZ_REQUIRE(list.size() == (parses ? 1 : 0));
    if (parses) {
        FUZZ_REQUIRE(sameEntry(list.at(0), parsed));
        FUZZ_REQUIRE(list.at(0).executable == target);
        FUZZ_REQUIRE(parsed.pid >= 0 && parsed.parentPid >= 0 && parsed.processGroup >= 0);
        // What is taken is what the line says: written back in the kernel's form, it parses the same.
        RunningProcess again;
        const QByteArray line = QByteArray::number(parsed.pid) + " (" + parsed.name.toUtf8() + ") S "
                                + QByteArray::number(parsed.parentPid) + ' '
                                + QByteArray::number(parsed.processGroup) + " 0 0\n";
        FUZZ_REQUIRE(parseProcStat(line, &again) && sameEntry(again, parsed));
    }
    if (Fuzz::replaying("over-bound.stat") || Fuzz::replaying("no-name.stat")
        || Fuzz::replaying("negative-parent.stat") || Fuzz::replaying("empty.stat"))
        FUZZ_REQUIRE(!parses);
    if (Fuzz::replaying("blanks-and-parentheses.stat"))
        FUZZ_REQUIRE(parses && parsed.name == QLatin1String("a) b (c) ") && parsed.parentPid == 1);

    // The same bytes as a process's own name (at most a page of them).
    const QByteArray name = input.left(256);
    const QByteArray stat = "4242 (" + name + ") S 17 4242 4242 34816 4242 4194560 0 0 0 0 0 0 0 0 20 0 1 0\n";
    RunningProcess named;
    FUZZ_REQUIRE(parseProcStat(stat, &named));
    FUZZ_REQUIRE(named.pid == 4242 && named.parentPid == 17 && named.processGroup == 4242);
    FUZZ_REQUIRE(named.name == QString::fromUtf8(name));
    FUZZ_REQUIRE(Fuzz::writeFile(root + QStringLiteral("/4242/stat"), stat));
    const QVector<RunningProcess> namedList = runningProcesses(root);
    FUZZ_REQUIRE(namedList.size() == 1 && sameEntry(namedList.at(0), named));

    QDir(root).removeRecursively();
    return 0;
}
