/*
 * Tests the clipboard that holds at most one cut or copied node and tells its listeners about
 * changes. A table drives most of it: each row puts the service into a state, lets one event act
 * on it, and compares what was published and what is held afterwards. Changes reach listeners
 * through the event loop, while the held entry is readable at once, so the tests drain the loop
 * before they look at what was delivered. The remaining tests cover paste targets, parents,
 * delivery to early and late listeners, logging, operation names and registration.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/util/json.h"
#include "features/graph/clipboard_di.h"
#include "features/graph/presentation/state/clipboard_service.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tovrin {

// Kept outside the unnamed namespace, next to the entry's own type, because GoogleTest finds
// PrintTo by looking in the namespace of the printed type.
inline void PrintTo(const ClipboardEntry& entry, std::ostream* os) {
    *os << entry.toString().toStdString();
}

namespace {

const QString kClipProject = QStringLiteral("project-a");
const QString kOtherProject = QStringLiteral("project-b");

// The expected entry. Name, type, parent and project have to match what cut() and copy() below
// pass in: for "a" the name is "Name a" and the parent "parent".
ClipboardEntry entryOf(const QString& nodeId, ClipboardOperation operation, bool includeChildren) {
    return ClipboardEntry{.nodeId = nodeId,
                          .nodeName = QStringLiteral("Name ") + nodeId,
                          .nodeType = NodeType::item,
                          .projectId = kClipProject,
                          .parentId = QStringLiteral("parent"),
                          .operation = operation,
                          .includeChildren = includeChildren};
}
// A cut is expected to include the children, although cutNode takes no such argument.
ClipboardEntry cutOf(const QString& nodeId) {
    return entryOf(nodeId, ClipboardOperation::cut, true);
}
ClipboardEntry copyOf(const QString& nodeId, bool includeChildren = false) {
    return entryOf(nodeId, ClipboardOperation::copy, includeChildren);
}

// The id alone tells the entries apart; the other values are fixed or made from it, so that
// cutOf(nodeId) describes the result.
void cut(ClipboardService& service, const QString& nodeId) {
    service.cutNode(nodeId, QStringLiteral("Name ") + nodeId, NodeType::item, QStringLiteral("parent"), kClipProject);
}
// The flag's default is the same as in copyOf, so copy(s, "a") pairs with copyOf("a").
void copy(ClipboardService& service, const QString& nodeId, bool includeChildren = false) {
    service.copyNode(includeChildren, nodeId, QStringLiteral("Name ") + nodeId, NodeType::item,
                     QStringLiteral("parent"), kClipProject);
}

// Collects what the stream delivers.
struct Published {
    // An entry stands for something newly held, std::nullopt for a clipboard that was emptied.
    QList<ClipboardService::EntryChange> changes;
    // Declared after the list, so the list exists before listening starts and is still there when
    // the subscription is destroyed.
    Subscription subscription;

    // The callback captures this, so the object must not be copied or moved while it listens.
    explicit Published(const ClipboardService& service)
        : subscription(service.stream().listen(
              [this](const ClipboardService::EntryChange& change) { changes.append(change); })) {}
};

struct ClipboardCase {
    const char* label;
    std::function<void(ClipboardService&)> before; // what the clipboard holds first (not observed)
    std::function<void(ClipboardService&)> act;
    // An empty list means that nothing is published, which differs from a list holding
    // std::nullopt, the notice that the clipboard was emptied.
    QList<ClipboardService::EntryChange> published;
    std::optional<ClipboardEntry> held;
};

class ClipboardServiceTableTest : public ::testing::TestWithParam<ClipboardCase> {};

const auto kNothing = [](ClipboardService&) {};

// Every row of the clipboard's states and events: what it publishes and what it then holds. The cut
// node's queries follow from the held entry and are checked for each row too.
TEST_P(ClipboardServiceTableTest, PublishesAndHoldsWhatTheEventLeaves) {
    const ClipboardCase& c = GetParam();
    ClipboardService service;
    c.before(service);
    // Lets the change made by the setup go out before anyone listens, so that the list below holds
    // just what the event causes.
    test::drainEventLoop();
    Published published(service);

    c.act(service);
    // Changes are not delivered during the call, so without this the list would still be empty.
    test::drainEventLoop();

    EXPECT_EQ(published.changes, c.published);
    EXPECT_EQ(service.currentEntry(), c.held);
    // Tests for an entry before looking into it, so the rows that end with an empty clipboard are
    // not dereferenced, here or in the checks below.
    const bool heldCut = c.held && c.held->operation == ClipboardOperation::cut;
    EXPECT_EQ(service.cutNodeId(), heldCut ? std::optional<QString>(c.held->nodeId) : std::nullopt);
    // The rows use these two ids, so the one that is not held is asked about too. After "cut, cut"
    // the answer is false for a and true for b.
    for (const QString& id : {QStringLiteral("a"), QStringLiteral("b")}) {
        EXPECT_EQ(service.hasCutNode(id), heldCut && c.held->nodeId == id) << id.toStdString();
    }
}

// Each label names the starting state and then the event. "cut, own project" expects no change and
// the cut still held, whereas "cut, other project" expects one std::nullopt and an empty
// clipboard. Clearing an empty clipboard publishes nothing.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, ClipboardServiceTableTest,
    ::testing::Values(ClipboardCase{"empty, cut",
                                    kNothing,
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    {cutOf(QStringLiteral("a"))},
                                    cutOf(QStringLiteral("a"))},
                      ClipboardCase{"empty, copy",
                                    kNothing,
                                    [](ClipboardService& s) { copy(s, QStringLiteral("a"), true); },
                                    {copyOf(QStringLiteral("a"), true)},
                                    copyOf(QStringLiteral("a"), true)},
                      ClipboardCase{"cut, cut",
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { cut(s, QStringLiteral("b")); },
                                    {cutOf(QStringLiteral("b"))},
                                    cutOf(QStringLiteral("b"))},
                      ClipboardCase{"copy, cut",
                                    [](ClipboardService& s) { copy(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { cut(s, QStringLiteral("b")); },
                                    {cutOf(QStringLiteral("b"))},
                                    cutOf(QStringLiteral("b"))},
                      ClipboardCase{"cut, copy of the same node drops the cut",
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { copy(s, QStringLiteral("a")); },
                                    {copyOf(QStringLiteral("a"))},
                                    copyOf(QStringLiteral("a"))},
                      ClipboardCase{"copy, copy",
                                    [](ClipboardService& s) { copy(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { copy(s, QStringLiteral("b"), true); },
                                    {copyOf(QStringLiteral("b"), true)},
                                    copyOf(QStringLiteral("b"), true)},
                      ClipboardCase{"cut, clear",
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { s.clear(); },
                                    {std::nullopt},
                                    std::nullopt},
                      ClipboardCase{"copy, clear",
                                    [](ClipboardService& s) { copy(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { s.clear(); },
                                    {std::nullopt},
                                    std::nullopt},
                      ClipboardCase{"empty, clear", kNothing, [](ClipboardService& s) { s.clear(); }, {}, std::nullopt},
                      ClipboardCase{"cut, other project",
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { s.onProjectChanged(kOtherProject); },
                                    {std::nullopt},
                                    std::nullopt},
                      ClipboardCase{"copy, other project",
                                    [](ClipboardService& s) { copy(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { s.onProjectChanged(kOtherProject); },
                                    {std::nullopt},
                                    std::nullopt},
                      ClipboardCase{"cut, own project",
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) { s.onProjectChanged(kClipProject); },
                                    {},
                                    cutOf(QStringLiteral("a"))},
                      ClipboardCase{"empty, any project",
                                    kNothing,
                                    [](ClipboardService& s) { s.onProjectChanged(kOtherProject); },
                                    {},
                                    std::nullopt},
                      ClipboardCase{"cut, then copy and clear in one task",
                                    [](ClipboardService& s) { cut(s, QStringLiteral("a")); },
                                    [](ClipboardService& s) {
                                        // Both changes are made before the loop runs, yet both
                                        // arrive, in order: the copied entry, then std::nullopt.
                                        // They are not merged into the last state.
                                        copy(s, QStringLiteral("b"));
                                        s.clear();
                                    },
                                    {copyOf(QStringLiteral("b")), std::nullopt},
                                    std::nullopt}),
    [](const ::testing::TestParamInfo<ClipboardCase>& param) {
        // GoogleTest takes only letters, digits and underscores here, and the names must differ.
        // "empty, cut" becomes "empty__cut", so two labels may not differ in punctuation alone.
        std::string name = param.param.label;
        for (char& ch : name) {
            // The cast matters because std::isalnum is undefined for a negative char.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

TEST(ClipboardServiceTest, PastesOnlyWhereTheHeldTypeMayBeAChild) {
    struct Case {
        NodeType target;
        bool withCopiedItem;
        bool withCutItem;
    };
    // Operation and project play no part: a cut answers like a copy.
    const QList<Case> cases = {
        {NodeType::main, false, false}, {NodeType::system, true, true}, {NodeType::subsystem, true, true},
        {NodeType::item, true, true},   {NodeType::part, false, false}, {NodeType::none, false, false},
    };
    // The held node is an item, which a system, a subsystem or another item may take. Each target
    // gets fresh services, so no answer depends on an earlier row, and an empty clipboard can be
    // pasted nowhere.
    for (const Case& c : cases) {
        ClipboardService empty;
        EXPECT_FALSE(empty.canPasteTo(c.target)) << nodeTypeValue(c.target).toStdString();
        ClipboardService copied;
        copy(copied, QStringLiteral("a"));
        EXPECT_EQ(copied.canPasteTo(c.target), c.withCopiedItem) << nodeTypeValue(c.target).toStdString();
        ClipboardService cutFrom;
        cut(cutFrom, QStringLiteral("a"));
        // Reporting the entry's own project must leave the cut in place, or the next check would
        // ask an empty clipboard.
        cutFrom.onProjectChanged(kClipProject);
        EXPECT_EQ(cutFrom.canPasteTo(c.target), c.withCutItem) << nodeTypeValue(c.target).toStdString();
    }
}

TEST(ClipboardServiceTest, TellsWhetherTheHeldNodeHadThisParent) {
    ClipboardService service;
    // With nothing held the answer is false even for an empty parent id; the same question is
    // answered with true once a node without a parent is held.
    EXPECT_FALSE(service.isSameParent(QString()));
    service.cutNode(QStringLiteral("a"), QStringLiteral("A"), NodeType::system, QString(), kClipProject);
    EXPECT_TRUE(service.isSameParent(QString()));
    // Replaces the cut, so the parent compared from here on is "parent". The node's own id does
    // not count as its parent.
    copy(service, QStringLiteral("a"));
    EXPECT_TRUE(service.isSameParent(QStringLiteral("parent")));
    EXPECT_FALSE(service.isSameParent(QStringLiteral("a")));
}

TEST(ClipboardServiceTest, ChangesArriveAfterTheCurrentTaskAndOnlyToThoseListeningThen) {
    ClipboardService service;
    Published early(service);
    cut(service, QStringLiteral("a"));
    // Starts listening after the change was made but before it is delivered, and still gets
    // nothing: what counts is who listened when the change happened.
    Published late(service);

    EXPECT_TRUE(early.changes.isEmpty());
    EXPECT_EQ(service.currentEntry(), cutOf(QStringLiteral("a"))); // readable at once
    test::drainEventLoop();
    EXPECT_EQ(early.changes, QList<ClipboardService::EntryChange>({cutOf(QStringLiteral("a"))}));
    EXPECT_TRUE(late.changes.isEmpty());
}

TEST(ClipboardServiceTest, LogsEachChange) {
    // Created before the service, so that it is in place for the first message.
    test::LogCapture logs;
    ClipboardService service;
    cut(service, QStringLiteral("a"));
    copy(service, QStringLiteral("b"), true);
    service.onProjectChanged(kOtherProject);
    service.clear();

    const QList<LogEntry>& entries = logs.entries();
    QStringList messages;
    for (const LogEntry& entry : entries) {
        EXPECT_EQ(entry.tag, std::optional<QString>(QStringLiteral("ClipboardService")));
        messages << entry.message;
    }
    // Copying over a cut writes two messages, the first about the cut it replaces. The project
    // change and the final clear, which meets an empty clipboard, account for just the last two.
    EXPECT_EQ(
        messages,
        QStringList({QStringLiteral("Node cut to clipboard"), QStringLiteral("Copy overrides previous Cut operation"),
                     QStringLiteral("Node copied to clipboard"), QStringLiteral("Project changed — clearing clipboard"),
                     QStringLiteral("Clipboard cleared")}));
    // Fatal, because the checks below index up to entry 4. Cutting and copying are logged as info
    // with the node's data, the replaced cut, the project change and the clearing as debug.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].level, LogLevel::info);
    EXPECT_EQ(entries[0].data, std::optional<Json>(Json{{"nodeId", "a"}, {"nodeType", "item"}}));
    EXPECT_EQ(entries[1].level, LogLevel::debug);
    EXPECT_EQ(entries[2].level, LogLevel::info);
    EXPECT_EQ(entries[2].data,
              std::optional<Json>(Json{{"nodeId", "b"}, {"nodeType", "item"}, {"includeChildren", true}}));
    EXPECT_EQ(entries[3].level, LogLevel::debug);
    EXPECT_EQ(entries[4].level, LogLevel::debug);
}

TEST(ClipboardServiceTest, TheOperationsTextNamesTheEnumeration) {
    EXPECT_EQ(clipboardOperationToString(ClipboardOperation::cut), QStringLiteral("ClipboardOperation.cut"));
    EXPECT_EQ(clipboardOperationToString(ClipboardOperation::copy), QStringLiteral("ClipboardOperation.copy"));
}

TEST(ClipboardServiceTest, TheRegistryHoldsOneClipboardMadeWhenFirstAskedFor) {
    ServiceLocator locator;
    ClipboardDI::registerServices(locator);
    // The service counts as registered before anything has asked for it.
    EXPECT_TRUE(locator.isRegistered<ClipboardService>());
    const std::shared_ptr<ClipboardService> first = locator.get<ClipboardService>();
    // Both lookups give the same object, so a node cut on one screen can be pasted on another that
    // asks the same registry.
    EXPECT_EQ(first, locator.get<ClipboardService>());
    EXPECT_FALSE(first->currentEntry().has_value());
}

} // namespace
} // namespace tovrin
