// The built libhidtap.so as a user gets it: its exports, its dependencies, its unloading, and a
// search through hidapi on this machine.
#include <QtTest>

#include <chrono>
#include <dlfcn.h>

namespace {

const QString library = QStringLiteral(HIDTAP_LIBRARY);
const QString reader = QStringLiteral(HIDTAP_READ_PROGRAM);

// Returns the program's standard output, or an empty string if it could not be started or crashed.
// exitCode is then left as it was, so callers that start it at -1 see their comparison fail. There
// is no time limit.
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        p.waitForFinished();
        return QString();
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}

class tst_HidTapLibrary : public QObject
{
    Q_OBJECT

private slots:
    void exportsExactlyTheFourNames();
    void linksNoQtNorLibraryOfOurs();
    void unloadingStopsAndWaits();
    void searchThroughHidapi_data();
    void searchThroughHidapi();
    void readerRefusesBadArguments_data();
    void readerRefusesBadArguments();
};

void tst_HidTapLibrary::exportsExactlyTheFourNames()
{
    int code = -1;
    const QString out = run(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), library}, &code);
    QCOMPARE(code, 0);
    QStringList names;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Address, type letter and name are expected on each line. Any other form fails here with
        // the line shown, before fields[2] is used.
        QVERIFY2(fields.size() == 3, qPrintable(line));
        QCOMPARE(fields[1], QStringLiteral("T")); // functions in the text section
        names << fields[2];
    }
    // Sorting makes the check independent of the order nm prints; the expected list is therefore
    // alphabetical.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("CloseHID"), QStringLiteral("OpenHID"), QStringLiteral("ReadHID"),
                                 QStringLiteral("StopRead")}));
}

void tst_HidTapLibrary::linksNoQtNorLibraryOfOurs()
{
    int code = -1;
    // ldd also lists the libraries that direct dependencies bring in, so Qt reached through
    // another library would be caught too.
    const QString out = run(QStringLiteral("ldd"), {library}, &code);
    QCOMPARE(code, 0);
    QVERIFY2(out.contains(QLatin1String("libhidapi-hidraw.so")), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("Qt"), Qt::CaseInsensitive), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("kestrilon"), Qt::CaseInsensitive), qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("not found")), qPrintable(out));
}

void tst_HidTapLibrary::unloadingStopsAndWaits()
{
    // Nothing else holds the library, so dlclose really unloads it.
    void* handle = ::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, ::dlerror());
    QVERIFY(::dlsym(handle, "StopRead"));
    // dlsym needs the mangled name, here that of HidTap::useDeviceLayer(Hid::DeviceLayer*). The
    // string has to follow any change of that signature, or the check passes without testing
    // anything.
    QVERIFY(!::dlsym(handle, "_ZN6HidTap14useDeviceLayerEPN3Hid11DeviceLayerE")); // the seam stays inside
    const auto start = std::chrono::steady_clock::now();
    // dlclose runs the library's unload code before it returns, so the time spent there falls
    // inside the measurement.
    QCOMPARE(::dlclose(handle), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // A sleep never ends early: unloading took its 300 ms.
    QVERIFY(waited >= std::chrono::milliseconds(300));
}

void tst_HidTapLibrary::searchThroughHidapi_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("quiet") << false;
    QTest::newRow("KESTRILON_HIDTAP_DEBUG set") << true;
}

void tst_HidTapLibrary::searchThroughHidapi()
{
    QFETCH(bool, debug);
    // Numbers no device has: the search runs over hidapi to the end of its list.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that the quiet row stays quiet even when the shell running the tests
    // exports the variable.
    env.remove(QStringLiteral("KESTRILON_HIDTAP_DEBUG"));
    if (debug)
        env.insert(QStringLiteral("KESTRILON_HIDTAP_DEBUG"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // 0x1FFFE is wider than 16 bits; the library keeps the low half and looks for vendor 0xFFFE.
    p.start(reader, {QStringLiteral("0x1FFFE"), QStringLiteral("0xFFFD"), QStringLiteral("0xFFFC")});
    QVERIFY(p.waitForFinished(-1));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // The reader exits with 3 when no device is found; refused arguments give 2, as checked in
    // readerRefusesBadArguments.
    QCOMPARE(p.exitCode(), 3);
    QCOMPARE(p.readAllStandardOutput(), QByteArray("no device\n"));
    // The end text once, in UTF-8.
    const QByteArray expected = debug ? QStringLiteral("\u6CA1\u6709\u66F4\u591A\u7684\u63A5\u53E3\u4E86\n").toUtf8()
                                      : QByteArray();
    QCOMPARE(p.readAllStandardError(), expected);
}

void tst_HidTapLibrary::readerRefusesBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList{};
    QTest::newRow("two") << QStringList{QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("not a number") << QStringList{QStringLiteral("x"), QStringLiteral("2"), QStringLiteral("3")};
    // 0x100000000 is 2^32, one more than 0xFFFFFFFF, the largest value that fits.
    QTest::newRow("beyond 32 bits") << QStringList{QStringLiteral("0x100000000"), QStringLiteral("2"), QStringLiteral("3")};
}

void tst_HidTapLibrary::readerRefusesBadArguments()
{
    QFETCH(QStringList, arguments);
    // Stays -1 if the reader cannot be started or crashes, so such a run is not taken for a
    // refusal.
    int code = -1;
    run(reader, arguments, &code);
    QCOMPARE(code, 2);
}

QTEST_GUILESS_MAIN(tst_HidTapLibrary)
#include "tst_HidTapLibrary.moc"
