// The lifecycle observer's breadcrumbs and log lines.

#include "core/presentation/state/observers/app_lifecycle_observer.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// Breadcrumbs, lifecycle lines and error lines carry this tag; the state transition line is the
// one expected without a tag.
const QString kObserverTag = QStringLiteral("AppLifecycleObserver");

// Flattens each breadcrumb to type, message and tag, in snapshot order, so one list comparison
// checks count, order and content together. A crumb without a tag ends in "-", which keeps a
// missing tag apart from an empty one.
QStringList breadcrumbTexts(const test::LogCapture& capture) {
    QStringList texts;
    for (const Breadcrumb& crumb : capture.breadcrumbs()->snapshot()) {
        texts << crumb.type + QStringLiteral("|") + crumb.message + QStringLiteral("|") +
                     crumb.tag.value_or(QStringLiteral("-"));
    }
    return texts;
}

TEST(AppLifecycleObserverTest, DebugLinesOnlyWhenVerboseBreadcrumbsAlways) {
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        // A new capture for each pass, so lines and breadcrumbs of the verbose pass cannot count
        // in the quiet one.
        test::LogCapture capture;
        AppLifecycleObserver observer(verbose);
        observer.onCreate(QStringLiteral("GraphCubit"), QStringLiteral("GraphState(a)"));
        observer.onChange(QStringLiteral("GraphCubit"), QStringLiteral("GraphState(a)"),
                          QStringLiteral("GraphState(b)"));
        observer.onClose(QStringLiteral("GraphCubit"));

        // Verbose mode logs one line per callback, in call order; quiet mode must log nothing for
        // the same three calls.
        const QStringList expected =
            verbose ? QStringList{QStringLiteral("Bloc created"), QStringLiteral("State transition"),
                                  QStringLiteral("Bloc closed")}
                    : QStringList();
        EXPECT_EQ(capture.messages(), expected);
        // Of the three callbacks only onChange leaves a breadcrumb, in both modes, and it names
        // the next state but not the one before.
        EXPECT_EQ(breadcrumbTexts(capture),
                  QStringList(QStringLiteral("state|GraphCubit: GraphState(b)|") + kObserverTag));
    }
}

TEST(AppLifecycleObserverTest, VerboseLinesCarryTheirCategoryTagAndData) {
    test::LogCapture capture;
    AppLifecycleObserver observer(true);
    observer.onCreate(QStringLiteral("GraphCubit"), QStringLiteral("S0"));
    observer.onChange(QStringLiteral("GraphCubit"), QStringLiteral("S0"), QStringLiteral("S1"));
    observer.onClose(QStringLiteral("GraphCubit"));
    // Fatal, because the loop below reads three entries by index.
    ASSERT_EQ(capture.entries().size(), 3);

    struct Expected {
        LogCategory category;
        std::optional<QString> tag;
        Json data;
    };
    // In call order: created, changed, closed. The change goes to the state category and has no
    // tag, unlike its two neighbours.
    const std::vector<Expected> expected = {
        {LogCategory::lifecycleObserver, kObserverTag, Json{{"bloc", "GraphCubit"}, {"initialState", "S0"}}},
        {LogCategory::state, std::nullopt, Json{{"bloc", "GraphCubit"}, {"currentState", "S0"}, {"nextState", "S1"}}},
        {LogCategory::lifecycleObserver, kObserverTag, Json{{"bloc", "GraphCubit"}}},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(capture.entries()[i].message.toStdString());
        const LogEntry& entry = capture.entries()[i];
        EXPECT_EQ(entry.level, LogLevel::debug);
        EXPECT_EQ(entry.category, expected[i].category);
        EXPECT_EQ(entry.tag, expected[i].tag);
        // Fatal, since the next line dereferences the optional.
        ASSERT_TRUE(entry.data.has_value());
        EXPECT_EQ(entry.data->dump(), expected[i].data.dump());
    }
}

TEST(AppLifecycleObserverTest, BreadcrumbKeepsAtMost120CharactersOfTheState) {
    struct Case {
        QString state;
        QString kept;
    };
    const QString exactly120(120, QLatin1Char('a'));
    // The limit counts the state's text without the "T: " prefix. 120 characters pass whole; 117 +
    // 4 = 121 are one too many and become the first 117 plus three dots, which is 120 again.
    const std::vector<Case> cases = {
        {exactly120, exactly120},
        {QString(117, QLatin1Char('b')) + QStringLiteral("wxyz"),
         QString(117, QLatin1Char('b')) + QStringLiteral("...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.size());
        test::LogCapture capture;
        AppLifecycleObserver observer(false);
        observer.onChange(QStringLiteral("T"), QStringLiteral("old"), c.state);
        const auto crumbs = capture.breadcrumbs()->snapshot();
        ASSERT_EQ(crumbs.size(), 1);
        EXPECT_EQ(crumbs[0].message, QStringLiteral("T: ") + c.kept);
    }
}

TEST(AppLifecycleObserverTest, ErrorsAlwaysLeaveABreadcrumbAndAnErrorLine) {
    for (bool verbose : {true, false}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        test::LogCapture capture;
        AppLifecycleObserver observer(verbose);
        observer.onError(QStringLiteral("SyncCubit"), std::make_exception_ptr(std::runtime_error("peer gone")),
                         QStringLiteral("#0 connect()"));

        EXPECT_EQ(breadcrumbTexts(capture), QStringList(QStringLiteral("error|SyncCubit: peer gone|") + kObserverTag));
        // One entry in both modes: the error line is written even when quiet, and verbose adds no
        // second line.
        ASSERT_EQ(capture.entries().size(), 1);
        const LogEntry& entry = capture.entries()[0];
        EXPECT_EQ(entry.level, LogLevel::error);
        EXPECT_EQ(entry.message, QStringLiteral("Bloc error"));
        EXPECT_EQ(entry.category, LogCategory::lifecycleObserver);
        EXPECT_EQ(entry.tag, kObserverTag);
        // The exception pointer reaches the entry as the text of its what().
        EXPECT_EQ(entry.exception, QStringLiteral("peer gone"));
        EXPECT_EQ(entry.stackTrace, QStringLiteral("#0 connect()"));
        EXPECT_EQ(entry.data->dump(), Json({{"bloc", "SyncCubit"}}).dump());
    }
}

} // namespace
} // namespace tovrin
