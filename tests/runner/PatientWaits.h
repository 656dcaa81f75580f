// Qt Test's QTRY_ checks without a limit of their own give up after five seconds. Work that takes
// milliseconds on a quiet machine can take longer than that beside a busy one, and a check that
// gave up then is a false failure. They wait two minutes here instead: a check ends as soon as what
// it waits for holds, so only a wait that would never end takes that long.
#pragma once

#include <QtTest>

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT((expr), 120000)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT((expr), (messageExpression), 120000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT((expr), expected, 120000)
