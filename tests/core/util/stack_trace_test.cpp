#include "core/util/stack_trace.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// One numbered line per frame, counted from the caller.
TEST(StackTraceTest, TheCallersFramesOneALineNumberedFromZero) {
    const QStringList lines = currentStackTrace().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("#%1 ").arg(i))) << lines[i].toStdString();
    }
}

} // namespace
} // namespace tovrin
