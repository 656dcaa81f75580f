// A test executable holds several test files: each file's QTEST_MAIN registers the file's test under
// its file name, and the executable's main (TestMain.cpp) runs the one named on its command line.
// Compiling several test files as one unit saves a compiler start and a precompiled header load per
// file, most of what a small test file costs to build.
#pragma once

#include <QtTest/qtest.h>

namespace KestrilonTestRegistry {
using Entry = int (*)(int argc, char *argv[]);
// Registers the test of the source file <file> (__FILE__); returns true.
bool add(const char *file, Entry entry);
}

#undef QTEST_MAIN
#undef QTEST_GUILESS_MAIN
#undef QTEST_APPLESS_MAIN

#define KESTRILON_TEST_ADD(TestObject)                                                                \
    [[maybe_unused]] static const bool kestrilonTestAdded_##TestObject =                              \
        KestrilonTestRegistry::add(__FILE__, &kestrilonTestMain_##TestObject);

// Same bodies as Qt Test's own macros, in a function of the file's own instead of main.
#define QTEST_MAIN(TestObject)                                                                        \
    static int kestrilonTestMain_##TestObject(int argc, char *argv[]) { QTEST_MAIN_IMPL(TestObject) } \
    KESTRILON_TEST_ADD(TestObject)

#define QTEST_GUILESS_MAIN(TestObject)                                                                \
    static int kestrilonTestMain_##TestObject(int argc, char *argv[])                                 \
    {                                                                                                 \
        TESTLIB_SELFCOVERAGE_START(#TestObject)                                                       \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                            \
        QCoreApplication app(argc, argv);                                                             \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                      \
        TestObject tc;                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                    \
        return QTest::qExec(&tc, argc, argv);                                                         \
    }                                                                                                 \
    KESTRILON_TEST_ADD(TestObject)

#define QTEST_APPLESS_MAIN(TestObject)                                                                \
    static int kestrilonTestMain_##TestObject(int argc, char *argv[])                                 \
    {                                                                                                 \
        TESTLIB_SELFCOVERAGE_START(TestObject)                                                        \
        TestObject tc;                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                    \
        return QTest::qExec(&tc, argc, argv);                                                         \
    }                                                                                                 \
    KESTRILON_TEST_ADD(TestObject)
