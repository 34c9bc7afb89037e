// Formatting states for the observers: short texts whole, long ones summarised.

#include "core/presentation/state/observers/state_formatter.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

// Pads text to exactly `length` characters with dashes, which no summary pattern reacts to.
QString paddedTo(const QString& head, const QString& tail, qsizetype length) {
    // The length must be at least that of head and tail together. For "PlainState(note: " (17
    // characters), ")" and 199, the padding is 199 - 17 - 1 = 181 dashes.
    return head + QString(length - head.size() - tail.size(), QLatin1Char('-')) + tail;
}

// Both a null pointer and an empty optional give the text "null" rather than an empty string.
TEST(StateFormatterTest, NoStateIsNull) {
    EXPECT_EQ(StateFormatter::format(nullptr), QStringLiteral("null"));
    EXPECT_EQ(StateFormatter::format(std::optional<StateDescription>()), QStringLiteral("null"));
}

TEST(StateFormatterTest, TextsShorterThanTwoHundredAreKeptWhole) {
    const QString plain199 = paddedTo(QStringLiteral("PlainState(note: "), QStringLiteral(")"), 199);
    // Holds a status that would be picked out of a longer text. At 199 it must come back
    // unchanged, so the length is decided before any pattern is tried.
    const QString status199 =
        paddedTo(QStringLiteral("GraphState(status: GraphStatus.loaded, "), QStringLiteral(")"), 199);
    EXPECT_EQ(StateFormatter::format(StateDescription{QStringLiteral("PlainState"), plain199}), plain199);
    EXPECT_EQ(StateFormatter::format(StateDescription{QStringLiteral("GraphState"), status199}), status199);

    // One character more reaches the limit: 200 is already summarised.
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
    // A status value wins wherever it stands, even after a brace group. An enum value counts only
    // directly after the given type name, so a text that begins with OtherState falls through. A
    // brace group gives its number of items, as {a, b, c} gives 3, but a single item is not worth
    // a count; since only the first group is read, {a} followed by {b, c} gives no count either.
    // What matches nothing becomes the type name with dots.
    const std::vector<Case> cases = {
        {"status value", QStringLiteral("GraphState"),
         QStringLiteral("GraphState(status: GraphStatus.loaded, nodes: ["),
         QStringLiteral("GraphState(GraphStatus.loaded)")},
        {"status value anywhere, before a brace group", QStringLiteral("MixState"),
         QStringLiteral("MixState(items: {a, b}, status: MixStatus.ready, "),
         QStringLiteral("MixState(MixStatus.ready)")},
        {"enum value right after the type name", QStringLiteral("SyncState"),
         QStringLiteral("SyncState(SyncPhase.idle, peers: ["), QStringLiteral("SyncState(SyncPhase.idle)")},
        {"type name taken literally", QStringLiteral("Box<int>"), QStringLiteral("Box<int>(Kind.large, items: "),
         QStringLiteral("Box<int>(Kind.large)")},
        {"enum value after another type name", QStringLiteral("SyncState"),
         QStringLiteral("OtherState(SyncPhase.idle, "), QStringLiteral("SyncState(...)")},
        {"brace group of three", QStringLiteral("ListState"), QStringLiteral("ListState(items: {a, b, c}, note: "),
         QStringLiteral("ListState(items: 3)")},
        {"brace group of one", QStringLiteral("ListState"), QStringLiteral("ListState(items: {a}, note: "),
         QStringLiteral("ListState(...)")},
        {"only the first brace group counts", QStringLiteral("ListState"),
         QStringLiteral("ListState({a}, {b, c}, note: "), QStringLiteral("ListState(...)")},
        {"nothing to summarise", QStringLiteral("PlainState"), QStringLiteral("PlainState(note: "),
         QStringLiteral("PlainState(...)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 250 characters put every case over the limit, so each one reaches the summary patterns.
        const QString text = paddedTo(c.head, QStringLiteral(")"), 250);
        EXPECT_EQ(StateFormatter::format(StateDescription{c.type, text}), c.expected);
    }
}

// Has a toString() but nothing that states its type name, so the formatter has to find the name
// from the type itself. The results below expect it bare, without the enclosing namespaces.
struct GraphState {
    QString note;
    QString toString() const {
        return QStringLiteral("GraphState(status: GraphStatus.loading, note: ") + note + QStringLiteral(")");
    }
};

TEST(StateFormatterTest, FormatsAStateThroughItsTypeAndTextForm) {
    EXPECT_EQ(StateFormatter::format(GraphState{QStringLiteral("short")}),
              QStringLiteral("GraphState(status: GraphStatus.loading, note: short)"));
    // The 300 dashes push the text over the limit, and the status becomes the summary. The prefix
    // in front of it is the type name found for the struct.
    EXPECT_EQ(StateFormatter::format(GraphState{QString(300, QLatin1Char('-'))}),
              QStringLiteral("GraphState(GraphStatus.loading)"));
}

} // namespace
} // namespace tovrin
