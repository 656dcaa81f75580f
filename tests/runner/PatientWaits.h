// Qt Test's QTRY_ checks without a limit of their own give up after five seconds. Work that takes
// milliseconds on a quiet machine can take longer than that beside a busy one, and a check that
// gave up then is a false failure. They wait two minutes here instead: a check ends as soon as what
// it waits for holds, so only a wait that would never end takes that long.
#pragma once

#include <QtTest>

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
//
// Qt's own QTRY_ checks wait twice as long again after a miss, only to say whether more time would
// have helped: three times the limit outlasts Qt Test's five minutes per test function, and a
// check that fails is then cut off as a timed-out function instead of saying what it found. These
// wait the limit once, then check and say it.
#define KESTRILON_PATIENT_WAIT(expr)                                                               \
    do {                                                                                           \
        QTRY_LOOP_IMPL((expr), 120000, 50)                                                         \
    } while (false)
#define QTRY_VERIFY(expr)                                                                          \
    do {                                                                                           \
        KESTRILON_PATIENT_WAIT(expr);                                                              \
        QVERIFY(expr);                                                                             \
    } while (false)
#define QTRY_VERIFY2(expr, messageExpression)                                                      \
    do {                                                                                           \
        KESTRILON_PATIENT_WAIT(expr);                                                              \
        QVERIFY2(expr, messageExpression);                                                         \
    } while (false)
#define QTRY_COMPARE(expr, expected)                                                               \
    do {                                                                                           \
        KESTRILON_PATIENT_WAIT((expr) == (expected));                                              \
        QCOMPARE((expr), expected);                                                                \
    } while (false)
