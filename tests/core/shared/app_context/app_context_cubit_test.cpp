// The open project held for the whole run, and its text forms.

#include "core/shared/app_context/app_context_cubit.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// The state's text contains the context's own text, so a change to the inner form shows in both.
TEST(AppContextTest, TextFormWritesAnAbsentProjectAsNull) {
    EXPECT_EQ(AppContext{}.toString(), QStringLiteral("AppContext(currentProjectId: null)"));
    EXPECT_EQ(AppContext{QStringLiteral("P1")}.toString(), QStringLiteral("AppContext(currentProjectId: P1)"));
    EXPECT_EQ(AppContextState{AppContext{QStringLiteral("P1")}}.toString(),
              QStringLiteral("AppContextState(context: AppContext(currentProjectId: P1))"));
}

TEST(AppContextCubitTest, StartsWithoutProjectAndReturnsToNoneAfterClear) {
    AppContextCubit cubit;
    EXPECT_EQ(cubit.state(), AppContextState{});
    EXPECT_FALSE(cubit.currentProjectId().has_value());

    // Declared before the subscription, whose callback writes into it, so it is still alive when
    // the subscription ends.
    std::vector<std::optional<QString>> seen;
    auto subscription =
        cubit.stream().listen([&](const AppContextState& state) { seen.push_back(state.context.currentProjectId); });

    cubit.setCurrentProject(QStringLiteral("P"));
    EXPECT_EQ(cubit.currentProjectId(), QStringLiteral("P"));
    cubit.clearCurrentProject();
    EXPECT_FALSE(cubit.currentProjectId().has_value());
    // The state changes at once, but listeners may hear of it later; the loop has to run before
    // the collected values are read.
    test::drainEventLoop();

    // The state from before listening is not replayed: the list starts with the first change and
    // ends with the cleared project.
    EXPECT_EQ(seen, (std::vector<std::optional<QString>>{QStringLiteral("P"), std::nullopt}));
}

TEST(AppContextCubitTest, LogsEachChangeAtDebugUnderItsTag) {
    // Starts before the cubit exists, so a line logged while it is built would be caught too and
    // break the count of two.
    test::LogCapture capture;
    AppContextCubit cubit;

    cubit.setCurrentProject(QStringLiteral("P"));
    cubit.clearCurrentProject();

    ASSERT_EQ(capture.entries().size(), 2);
    const LogEntry& set = capture.entries().at(0);
    EXPECT_EQ(set.message, QStringLiteral("Setting current project"));
    EXPECT_EQ(set.level, LogLevel::debug);
    EXPECT_EQ(set.tag, QStringLiteral("AppContextCubit"));
    EXPECT_EQ(set.data, Json({{"projectId", "P"}}));
    const LogEntry& cleared = capture.entries().at(1);
    EXPECT_EQ(cleared.message, QStringLiteral("Clearing current project"));
    EXPECT_EQ(cleared.level, LogLevel::debug);
    EXPECT_EQ(cleared.tag, QStringLiteral("AppContextCubit"));
}

// Clearing after close() neither throws nor takes effect, so the last project can still be read.
TEST(AppContextCubitTest, ChangesAfterCloseAreIgnored) {
    AppContextCubit cubit;
    cubit.setCurrentProject(QStringLiteral("P"));
    cubit.close();

    EXPECT_NO_THROW(cubit.clearCurrentProject());
    EXPECT_EQ(cubit.currentProjectId(), QStringLiteral("P"));
}

} // namespace
} // namespace tovrin
