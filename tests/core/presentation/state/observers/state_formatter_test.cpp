// Formatting states for the observers: short texts whole, long ones summarised.

#include "core/presentation/state/observers/state_formatter.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// Pads text to exactly `length` characters with dashes, which no summary pattern reacts to.
QString paddedTo(const QString& head, const QString& tail, qsizetype length) {
    return head + QString(length - head.size() - tail.size(), QLatin1Char('-')) + tail;
}

TEST(StateFormatterTest, NoStateIsNull) {
    EXPECT_EQ(StateFormatter::format(nullptr), QStringLiteral("null"));
    EXPECT_EQ(StateFormatter::format(std::optional<StateDescription>()), QStringLiteral("null"));
}

TEST(StateFormatterTest, TextsShorterThanTwoHundredAreKeptWhole) {
    const QString plain199 = paddedTo(QStringLiteral("PlainState(note: "), QStringLiteral(")"), 199);
    const QString status199 =
        paddedTo(QStringLiteral("GraphState(status: GraphStatus.loaded, "), QStringLiteral(")"), 199);
    EXPECT_EQ(StateFormatter::format(StateDescription{QStringLiteral("PlainState"), plain199}), plain199);
    EXPECT_EQ(StateFormatter::format(StateDescription{QStringLiteral("GraphState"), status199}), status199);

    const QString plain200 = paddedTo(QStringLiteral("PlainState(note: "), QStringLiteral(")"), 200);
    EXPECT_EQ(StateFormatter::format(StateDescription{QStringLiteral("PlainState"), plain200}),
              QStringLiteral("PlainState(...)"));
}

TEST(StateFormatterTest, LongTextsAreSummarised) {
    struct Case {
        const char* name;
        QString type;
        QString head; // the text is head, padding, ")" — 250 characters in all
        QString expected;
    };
    const std::vector<Case> cases = {
        {"status value", "GraphState", "GraphState(status: GraphStatus.loaded, nodes: [",
         "GraphState(GraphStatus.loaded)"},
        {"status value anywhere, before a brace group", "MixState", "MixState(items: {a, b}, status: MixStatus.ready, ",
         "MixState(MixStatus.ready)"},
        {"enum value right after the type name", "SyncState", "SyncState(SyncPhase.idle, peers: [",
         "SyncState(SyncPhase.idle)"},
        {"type name taken literally", "Box<int>", "Box<int>(Kind.large, items: ", "Box<int>(Kind.large)"},
        {"enum value after another type name", "SyncState", "OtherState(SyncPhase.idle, ", "SyncState(...)"},
        {"brace group of three", "ListState", "ListState(items: {a, b, c}, note: ", "ListState(items: 3)"},
        {"brace group of one", "ListState", "ListState(items: {a}, note: ", "ListState(...)"},
        {"only the first brace group counts", "ListState", "ListState({a}, {b, c}, note: ", "ListState(...)"},
        {"nothing to summarise", "PlainState", "PlainState(note: ", "PlainState(...)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = paddedTo(c.head, QStringLiteral(")"), 250);
        EXPECT_EQ(StateFormatter::format(StateDescription{c.type, text}), c.expected);
    }
}

struct GraphState {
    QString note;
    QString toString() const { return QStringLiteral("GraphState(status: GraphStatus.loading, note: ") + note + ")"; }
};

TEST(StateFormatterTest, FormatsAStateThroughItsTypeAndTextForm) {
    EXPECT_EQ(StateFormatter::format(GraphState{QStringLiteral("short")}),
              QStringLiteral("GraphState(status: GraphStatus.loading, note: short)"));
    EXPECT_EQ(StateFormatter::format(GraphState{QString(300, QLatin1Char('-'))}),
              QStringLiteral("GraphState(GraphStatus.loading)"));
}

} // namespace
} // namespace tovrin
