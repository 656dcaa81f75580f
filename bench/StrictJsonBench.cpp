// Strict evidence JSON reader against Qt's lenient parse alone, on documents at the
// reader's 1 MiB bound. Prints the median of several runs and the ratio (target: <= 3).
#include "BenchTarget.h"
#include "evidence/StrictEvidenceJson.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Both generators fill their documents up to this size, so the timings follow the reader's own
// limit.
constexpr int bound = StrictEvidenceJson::maximumInputBytes;

// Rows of numbers as journals and chart exports hold them: integers, fractions, exponents
// (or integers only, as the room-audio journal rows, read with integers required).
QByteArray numberDocument(bool integersOnly)
{
    QByteArray document("{\"contract\":\"bench-numbers-1\",\"rows\":[");
    const QByteArray tail("]}");
    for (quint64 i = 0;; ++i) {
        // With i = 2, value and gain are -31250 and 3 in the integer form, 0.46875 and
        // 3.000000e-03 in the other. The fractions are multiples of 1/64, which a double holds
        // exactly.
        QByteArray row = "{\"sequence\":" + QByteArray::number(i)
                + ",\"ticks\":" + QByteArray::number(1000000007ULL * i + 123456789ULL)
                + ",\"value\":"
                + (integersOnly ? QByteArray::number(qint64(i % 9973) * -15625)
                                : QByteArray::number(double(i % 9973) * -0.015625 + 0.5, 'g', 17))
                + ",\"gain\":"
                + (integersOnly ? QByteArray::number(i % 37 + 1)
                                : QByteArray::number(1.0e-3 * double(i % 37 + 1), 'e', 6))
                + ",\"samples\":[" + QByteArray::number(i % 4096) + "," + QByteArray::number(i % 255)
                + "," + QByteArray::number(-qint64(i % 100000)) + "]}";
        if (i != 0)
            row.prepend(',');
        // The row already carries its comma, and the tail is counted too, so the closed document
        // never exceeds the bound and falls short of it by less than one row.
        if (document.size() + row.size() + tail.size() > bound)
            break;
        document += row;
    }
    return document + tail;
}

// Notes, names and paths: mostly ASCII text with escapes and some Hebrew, accented and
// astral characters.
QByteArray stringDocument()
{
    // These are pieces of JSON source: a doubled backslash leaves an escape for the parser to
    // decode, while the \x bytes are raw UTF-8. A \x escape takes in every hex digit after it, so
    // a letter from a to f must not follow one directly. Fragments are joined whole, which keeps
    // the surrogate pair together.
    const QList<QByteArray> fragments{
        "Subject answered the relevant question after a long pause; ",
        "operator note: \\\"repeat\\\" requested\\n",
        "C:\\\\Evidence\\\\session-17\\\\audio.wav ",
        "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 ",
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D ",
        "\\u00e9\\u20ac\\ud83d\\ude00 ",
        "tab\\tseparated\\tcolumns ",
        "\xF0\x9F\x98\x80 \xE2\x82\xAC 12.5 ",
    };
    QByteArray document("{\"contract\":\"bench-strings-1\",\"notes\":[");
    const QByteArray tail("]}");
    for (int i = 0;; ++i) {
        QByteArray text;
        // Takes one to five fragments in steps of 3. As 3 and 8 share no factor, none repeats
        // within a text: i = 4 takes 4, 7, 2, 5 and 0.
        for (int j = 0; j <= i % 5; ++j)
            text += fragments[(i + j * 3) % fragments.size()];
        QByteArray row = "{\"id\":\"note-" + QByteArray::number(i) + "\",\"author\":\"examiner "
                + QByteArray::number(i % 7) + "\",\"text\":\"" + text + "\"}";
        if (i != 0)
            row.prepend(',');
        if (document.size() + row.size() + tail.size() > bound)
            break;
        document += row;
    }
    return document + tail;
}

// The median keeps a few interrupted runs from moving the result. It needs at least one run, which
// main ensures.
double medianMilliseconds(int runs, const std::function<void()> &call)
{
    call();  // warm caches and allocators
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        call();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // The middle of an odd count, index 20 of 41; for an even count, the upper of the two middle
    // values.
    return times[times.size() / 2];
}

// False when the document does not parse, when the two readers disagree, or when the ratio is
// above 3.
bool measure(const char *name, const QByteArray &document, bool integersEverywhere, int runs)
{
    QJsonParseError error;
    const QJsonObject lenient = QJsonDocument::fromJson(document, &error).object();
    if (error.error != QJsonParseError::NoError) {
        std::printf("%s: generated document does not parse: %s\n", name, qPrintable(error.errorString()));
        return false;
    }
    // Checked before any timing, so the ratio compares two readers that gave the same object.
    if (StrictEvidenceJson::parseObject(document, integersEverywhere) != lenient) {
        std::printf("%s: strict and lenient results differ\n", name);
        return false;
    }
    const double qt = medianMilliseconds(runs, [&] {
        // The volatile store uses the result, so the compiler cannot treat the parse as dead work;
        // the strict call below does the same.
        volatile bool ok = QJsonDocument::fromJson(document).isObject();
        (void)ok;
    });
    const double strict = medianMilliseconds(runs, [&] {
        volatile int n = StrictEvidenceJson::parseObject(document, integersEverywhere).size();
        (void)n;
    });
    // This and the validating pass are timed on their own and only printed; the verdict rests on
    // strict / qt alone.
    const double prescan = medianMilliseconds(runs, [&] { StrictEvidenceJson::prescan(document); });
    const double validating = medianMilliseconds(runs, [&] {
        StrictEvidenceJson::Parser(document, integersEverywhere, QSet<QString>(), QSet<QString>())
                .parseWhole();
    });
    std::printf("%-15s %8d bytes  fromJson %7.3f ms  parseObject %7.3f ms  ratio %.2f (target <= 3)%s"
                "  (prescan %.3f ms, validating pass %.3f ms)\n",
                name, int(document.size()), qt, strict, strict / qt, BenchTarget::missed(strict / qt <= 3.0), prescan,
                validating);
    return strict / qt <= 3.0;
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number, and max raises that to one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 41;
    std::printf("strict evidence JSON vs QJsonDocument::fromJson, median of %d runs\n", runs);
    bool withinTarget = true;
    // &= evaluates its right side even after a miss, so all three documents are measured; && would
    // skip the rest.
    withinTarget &= measure("number-heavy", numberDocument(false), false, runs);
    withinTarget &= measure("integers only", numberDocument(true), true, runs);
    withinTarget &= measure("string-heavy", stringDocument(), false, runs);
    std::printf("every target met: %s\n", withinTarget ? "yes" : "no");
    // A missed target is printed; the exit says only that every document was measured.
    return 0;
}
