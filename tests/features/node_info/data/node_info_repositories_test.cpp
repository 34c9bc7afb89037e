/*
 * Exercises the node info repositories as a caller sees them: what an operation logs, how a
 * storage failure comes back, and how texts, images and limits survive a write and a read. A table
 * of operations, pairing an expected log line with a callable, drives the two broad tests: one
 * runs the whole table over dropped tables, the other runs its reads over empty ones. The
 * remaining tests write through a repository, then read back through it or look at the stored row
 * directly. Calls are awaited to a FailureOr, whose side has to be checked before its value is
 * used.
 */
#include "features/node_info/node_info_repository_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::NodeInfoRepositoryStack;
using test::paddedId;

// Keeps the order of the list, so comparing two results checks the order of the entities as well
// as which ones are there. It serves entity types whose id() can be appended to a QStringList.
template <typename Entity>
QStringList repositoryIdsOf(const QList<Entity>& entities) {
    QStringList ids;
    for (const Entity& entity : entities) {
        ids << entity.id();
    }
    return ids;
}

// GoogleTest builds a new fixture for each test, so a test starts with its own stack and log
// capture and cannot lean on rows or entries left by another.
class NodeInfoRepositoriesTest : public ::testing::Test {
protected:
    // Declared before the stack on purpose of order: members are built top to bottom and destroyed
    // in reverse, so the capture exists before the stack's constructor runs and is still there
    // while the stack is torn down.
    test::LogCapture logs;
    NodeInfoRepositoryStack stack;

    // The entries of the repository category, in order.
    QList<LogEntry> repositoryLines() const {
        // Entries of other categories are skipped, so a test can count the repository's own lines
        // even when the storage below logs during the same call. The list is a copy, so a later
        // logs.clear() does not change it.
        QList<LogEntry> lines;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.category == LogCategory::repository) {
                lines.append(entry);
            }
        }
        return lines;
    }
};

// One repository operation: its debug line and a call that reports the failure it gave, if any, and
// the number of rows it read.
struct RepositoryOperation {
    // Appears in failure output through SCOPED_TRACE; no check compares against it.
    const char* label;
    // Has two uses: it is compared with the first entry logged, and its leading word "Getting"
    // marks the operation as a read for the empty-list test.
    QString message;
    // Compared as a whole JSON value, so a field added to or dropped from the logged data makes
    // the check fail.
    Json data;
    // Gets the stack as an argument instead of holding one, so the table can be built apart from a
    // fixture. The row count is 0 for a failure and for a result without a size, so 0 alone does
    // not show that a read succeeded.
    std::function<std::pair<std::optional<Failure>, qsizetype>(NodeInfoRepositoryStack&)> run;
};

// T is deduced from the task, which lets one function flatten the differing result types into the
// single pair that the table can hold.
template <typename T>
std::pair<std::optional<Failure>, qsizetype> repositoryOutcome(QCoro::Task<FailureOr<T>>&& task) {
    const FailureOr<T> result = test::await(std::move(task));
    qsizetype rows = 0;
    // Decided at compile time: for a T without size() the inner block is dropped, so results that
    // are not lists still compile and report 0 rows. The isRight() check comes first because a
    // failure has no list to measure.
    if constexpr (requires(const T& list) { list.size(); }) {
        if (result.isRight()) {
            rows = result.right().size();
        }
    }
    return {failureOf(result), rows};
}

// The getters are called with s.node while the expected data holds this id, so the stack has to
// use the same padded stem for its node or the logged nodeId would not match.
const QString kRepoNode = paddedId(QStringLiteral("node"));
// Shared by the calls that pass an id directly and by the entities built from the stem "row", so
// both kinds can expect the same id in the log data.
const QString kRepoId = paddedId(QStringLiteral("row"));
// Serves as the event id of attachments and as the parameter id of values. Neither test that runs
// the table stores a row under it, so the reads by parent find nothing.
const QString kRepoParent = paddedId(QStringLiteral("parent"));

// A new repository operation belongs in this table to be covered by both broad tests. If it reads,
// its message has to start with "Getting", and its result on an empty node has to be a success
// with no rows; otherwise it is left out of, or fails, the empty-list test.
QList<RepositoryOperation> repositoryOperations() {
    // Captured by copy in the two entries that use it, because the std::function objects are
    // returned and outlive this local.
    const auto general = [](NodeInfoRepositoryStack& s) { return s.generalData(QStringLiteral("row")).toEntity(); };
    return {
        {"getGeneralDataListByNodeId", QStringLiteral("Getting general data list"), Json{{"nodeId", kRepoNode}},
         [](auto& s) { return repositoryOutcome(s.nodeInfo->getGeneralDataListByNodeId(s.node)); }},
        {"createGeneralData", QStringLiteral("Creating general data"), Json{{"nodeId", kRepoNode}, {"id", kRepoId}},
         [general](auto& s) { return repositoryOutcome(s.nodeInfo->createGeneralData(general(s))); }},
        {"updateGeneralData", QStringLiteral("Updating general data"), Json{{"nodeId", kRepoNode}, {"id", kRepoId}},
         [general](auto& s) { return repositoryOutcome(s.nodeInfo->updateGeneralData(general(s))); }},
        {"deleteGeneralData", QStringLiteral("Deleting general data"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.nodeInfo->deleteGeneralData(kRepoId)); }},
        {"getRemarksByNodeId", QStringLiteral("Getting remarks by node"), Json{{"nodeId", kRepoNode}},
         [](auto& s) { return repositoryOutcome(s.nodeInfo->getRemarksByNodeId(s.node)); }},
        {"createRemark", QStringLiteral("Creating remark"), Json{{"nodeId", kRepoNode}, {"id", kRepoId}},
         [](auto& s) {
             // The remark text is not part of the expected data: the log line names the node and
             // the row, and the whole-value comparison would reject an extra field.
             return repositoryOutcome(s.nodeInfo->createRemark(
                 Remark(kRepoId, s.owner, s.node, QStringLiteral("Noisy"), NodeInfoRepositoryStack::kNow)));
         }},
        {"getMaintenanceDataByNodeId", QStringLiteral("Getting maintenance data by node"), Json{{"nodeId", kRepoNode}},
         [](auto& s) { return repositoryOutcome(s.nodeInfo->getMaintenanceDataByNodeId(s.node)); }},
        {"createMaintenanceData", QStringLiteral("Creating maintenance data"),
         Json{{"nodeId", kRepoNode}, {"id", kRepoId}},
         [](auto& s) {
             // One value fills both time arguments, so the new entity is created and updated at
             // the same moment.
             const DateTime now = NodeInfoRepositoryStack::kNow;
             return repositoryOutcome(s.nodeInfo->createMaintenanceData(
                 MaintenanceData(kRepoId, s.owner, s.node, QStringLiteral("Oil"), QStringLiteral("2 l"), now, now)));
         }},
        {"getMediaDataListByNodeId", QStringLiteral("Getting media data list by node"), Json{{"nodeId", kRepoNode}},
         [](auto& s) { return repositoryOutcome(s.nodeInfo->getMediaDataListByNodeId(s.node)); }},
        {"createMediaData", QStringLiteral("Creating media data"), Json{{"nodeId", kRepoNode}, {"id", kRepoId}},
         [](auto& s) {
             return repositoryOutcome(s.nodeInfo->createMediaData(
                 s.mediaData(QStringLiteral("row"), {s.image(QStringLiteral("i1"))}).toEntity()));
         }},
        {"removeImagesFromMediaData", QStringLiteral("Removing images from media data"),
         Json{{"mediaDataId", kRepoId}, {"imageCount", 1}},
         [](auto& s) {
             // The expected imageCount of 1 is the length of this list, not a number of links
             // removed: with the tables dropped nothing can be removed, yet 1 is still expected.
             return repositoryOutcome(s.nodeInfo->removeImagesFromMediaData({s.image(QStringLiteral("i1"))}, kRepoId));
         }},
        {"getEventsByNodeId", QStringLiteral("Getting events"), Json{{"nodeId", kRepoNode}},
         [](auto& s) { return repositoryOutcome(s.events->getEventsByNodeId(s.node)); }},
        {"createEvent", QStringLiteral("Creating event"), Json{{"id", kRepoId}, {"title", "Seal replaced"}},
         [](auto& s) { return repositoryOutcome(s.events->createEvent(s.event(QStringLiteral("row")))); }},
        {"updateEvent", QStringLiteral("Updating event"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.events->updateEvent(s.event(QStringLiteral("row")))); }},
        {"deleteEvent", QStringLiteral("Deleting event"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.events->deleteEvent(kRepoId)); }},
        {"getAttachmentsByEventId", QStringLiteral("Getting event attachments"), Json{{"eventId", kRepoParent}},
         [](auto& s) { return repositoryOutcome(s.events->getAttachmentsByEventId(kRepoParent)); }},
        {"addAttachment", QStringLiteral("Adding event attachment"), Json{{"id", kRepoId}, {"eventId", kRepoParent}},
         [](auto& s) {
             // The helper takes stems rather than padded ids, so "row" and "parent" have to come
             // out as kRepoId and kRepoParent for the logged data to match.
             return repositoryOutcome(
                 s.events->addAttachment(s.attachment(QStringLiteral("row"), QStringLiteral("parent"))));
         }},
        {"removeAttachment", QStringLiteral("Removing event attachment"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.events->removeAttachment(kRepoId)); }},
        {"getParametersByNodeId", QStringLiteral("Getting performance parameters"), Json{{"nodeId", kRepoNode}},
         [](auto& s) { return repositoryOutcome(s.performance->getParametersByNodeId(s.node)); }},
        {"createParameter", QStringLiteral("Creating performance parameter"), Json{{"id", kRepoId}, {"name", "Flow"}},
         [](auto& s) { return repositoryOutcome(s.performance->createParameter(s.parameter(QStringLiteral("row")))); }},
        {"updateParameter", QStringLiteral("Updating performance parameter"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.performance->updateParameter(s.parameter(QStringLiteral("row")))); }},
        {"deleteParameter", QStringLiteral("Deleting performance parameter"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.performance->deleteParameter(kRepoId)); }},
        {"getValuesByParameterId", QStringLiteral("Getting performance values"), Json{{"parameterId", kRepoParent}},
         [](auto& s) { return repositoryOutcome(s.performance->getValuesByParameterId(kRepoParent)); }},
        {"getLatestValues", QStringLiteral("Getting latest performance values"),
         Json{{"parameterId", kRepoParent}, {"limit", 5}},
         [](auto& s) { return repositoryOutcome(s.performance->getLatestValues(kRepoParent, 5)); }},
        {"createValue", QStringLiteral("Creating performance value"),
         Json{{"id", kRepoId}, {"parameterId", kRepoParent}},
         [](auto& s) {
             // The expected data names the value's id and its parameter but not the measured
             // value, whereas creating a parameter also logs its name.
             return repositoryOutcome(
                 s.performance->createValue(s.value(QStringLiteral("row"), QStringLiteral("parent"))));
         }},
        {"deleteValue", QStringLiteral("Deleting performance value"), Json{{"id", kRepoId}},
         [](auto& s) { return repositoryOutcome(s.performance->deleteValue(kRepoId)); }},
    };
}

// Covers the error path of the whole table. The debug line has to be written before the storage is
// touched, and the storage error has to come back as a Failure with the fallback text instead of
// escaping as an exception.
TEST_F(NodeInfoRepositoriesTest, OverABrokenDatabaseEveryOperationLogsFirstAndFailsWithTheFallback) {
    // Done once ahead of the loop, since the operations share this stack and the tables stay gone
    // for the rest of the test.
    stack.dropNodeDetailTables();
    for (const RepositoryOperation& operation : repositoryOperations()) {
        SCOPED_TRACE(operation.label);
        // Without this, the first entry looked at below would be the one from an earlier
        // operation.
        logs.clear();

        const auto [failure, rows] = operation.run(stack);

        // An ASSERT, because the failure is dereferenced on the next line. It leaves the test at
        // once, so later operations in the table are not run after a miss here.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->errorMessage(), QStringLiteral("Unexpected error occurred"));
        ASSERT_FALSE(logs.entries().isEmpty());
        // Looking at the first entry, rather than searching for the message, is what proves that
        // the operation logs ahead of the query and of the error handling.
        const LogEntry& first = logs.entries().front();
        EXPECT_EQ(first.message, operation.message);
        EXPECT_EQ(first.category, LogCategory::repository);
        EXPECT_EQ(first.level, LogLevel::debug);
        EXPECT_EQ(first.data, std::optional<Json>(operation.data));
        // Either message is enough: the condition fails only when both searches come back empty,
        // so it shows that the error passed through the handler without fixing which of the two
        // lines was written.
        EXPECT_FALSE(logs.withMessage(QStringLiteral("Error handler called")).isEmpty() &&
                     logs.withMessage(QStringLiteral("Error in errorHandler")).isEmpty());
    }
}

// The tables exist here but nothing has been seeded, so this separates "no rows" from an error: an
// empty result must be a success and not a failure.
TEST_F(NodeInfoRepositoriesTest, ANodeWithoutRowsGivesEmptyListsAsSuccess) {
    for (const RepositoryOperation& operation : repositoryOperations()) {
        // Picks the reads by the first word of their message. Writes are skipped because they
        // would add rows, or fail on rows that do not exist.
        if (!operation.message.startsWith(QLatin1String("Getting"))) {
            continue;
        }
        SCOPED_TRACE(operation.label);
        const auto [failure, rows] = operation.run(stack);
        // Needed beside the row count, since a failed read also reports 0 rows.
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_EQ(rows, 0);
    }
}

// Follows a general data row and an event from entity to storage and back. The fields compared are
// ones that pass through the text handling of the write.
TEST_F(NodeInfoRepositoriesTest, WritesAreReadBackAsEntities) {
    const GeneralData general = stack.generalData(QStringLiteral("g1")).toEntity();
    EXPECT_TRUE(test::await(stack.nodeInfo->createGeneralData(general)).isRight());
    const Event event = stack.event(QStringLiteral("e1"), {QStringLiteral("seal"), QStringLiteral("leak")});
    EXPECT_TRUE(test::await(stack.events->createEvent(event)).isRight());

    const FailureOr<QList<GeneralData>> generalRead =
        test::await(stack.nodeInfo->getGeneralDataListByNodeId(stack.node));
    // right() may be used only once success is known, and front() only once the list is known to
    // hold a row, so both checks are ASSERTs.
    ASSERT_TRUE(generalRead.isRight());
    ASSERT_EQ(generalRead.right().size(), 1);
    EXPECT_EQ(generalRead.right().front().key(), general.key());
    EXPECT_EQ(generalRead.right().front().value(), general.value());
    const FailureOr<QList<Event>> eventsRead = test::await(stack.events->getEventsByNodeId(stack.node));
    ASSERT_TRUE(eventsRead.isRight());
    ASSERT_EQ(eventsRead.right().size(), 1);
    EXPECT_EQ(eventsRead.right().front().tags(), event.tags());
}

// Keys, values, titles and tags come to be stored as one plain line and descriptions keep only their
// line breaks; rows stored with control or direction characters (by an older version, or a peer) are
// shown the same way.
TEST_F(NodeInfoRepositoriesTest, DetailTextsAreStoredAndShownWithoutControlCharacters) {
    // Each field carries a different case. The title loses U+202E and becomes "ab"; the
    // description keeps its line break but loses the tab and the escape character, leaving the
    // printable "[31mred"; the first tag becomes "leak", and the second, which is nothing but
    // U+2066, becomes empty and is left out of the list.
    const Event typed(paddedId(QStringLiteral("e1")), stack.owner, stack.node, QStringLiteral("a\u202Eb"),
                      QStringLiteral("x\ny\t\u001b[31mred"), {QStringLiteral("le\u202Eak"), QStringLiteral("\u2066")},
                      NodeInfoRepositoryStack::kNow, NodeInfoRepositoryStack::kNow);
    ASSERT_TRUE(test::await(stack.events->createEvent(typed)).isRight());
    // Reads the row straight from the table. Going through the repository would also apply the
    // cleaning done on reading and could not show what was really stored.
    const db::Event stored = stack.database->selectSingle(stack.database->events(), db::Where::eq("id", typed.id()));
    EXPECT_EQ(stored.title, QStringLiteral("ab"));
    EXPECT_EQ(stored.description, QStringLiteral("x\ny[31mred"));
    EXPECT_EQ(stored.tags, QStringLiteral("[\"leak\"]"));
    // The change record has to carry the cleaned title too, so that it agrees with the row.
    EXPECT_EQ(stack.recordedValue(typed.id(), QStringLiteral("title")), std::optional<QString>(QStringLiteral("ab")));

    // A line break in a one-line field turns into a space, so "x\ny" is stored as "x y" and the
    // two words do not run together, while the escape character in the value goes without a
    // replacement.
    const GeneralData parameter(paddedId(QStringLiteral("g1")), stack.owner, stack.node, QStringLiteral("x\ny"),
                                QStringLiteral("\u001b[31mred"), 0, NodeInfoRepositoryStack::kNow,
                                NodeInfoRepositoryStack::kNow);
    ASSERT_TRUE(test::await(stack.nodeInfo->createGeneralData(parameter)).isRight());
    const db::GeneralData storedParameter =
        stack.database->selectSingle(stack.database->generalDatas(), db::Where::eq("id", parameter.id()));
    EXPECT_EQ(storedParameter.key, QStringLiteral("x y"));
    EXPECT_EQ(storedParameter.value, QStringLiteral("[31mred"));

    // As a peer's replay leaves them.
    stack.database->customUpdate(QStringLiteral("UPDATE events SET title = ?, tags = ? WHERE id = ?"),
                                 {QStringLiteral("\u001b[31mred"), QStringLiteral("[\"x\\ny\"]"), typed.id()});
    // Set through SQL, so the cleaning done on writing is bypassed and the expected "ab" and "x y"
    // can come only from the read path.
    stack.database->customUpdate(QStringLiteral("UPDATE general_datas SET key = ?, value = ? WHERE id = ?"),
                                 {QStringLiteral("a\u202Eb"), QStringLiteral("x\ny"), parameter.id()});
    const FailureOr<QList<Event>> events = test::await(stack.events->getEventsByNodeId(stack.node));
    ASSERT_TRUE(events.isRight());
    ASSERT_EQ(events.right().size(), 1);
    EXPECT_EQ(events.right().front().title(), QStringLiteral("[31mred"));
    // The stored JSON holds the two-character escape \n, which becomes a real line break once
    // decoded. The tag therefore has to be cleaned after decoding to come out as "x y".
    EXPECT_EQ(events.right().front().tags(), QStringList{QStringLiteral("x y")});
    const FailureOr<QList<GeneralData>> parameters =
        test::await(stack.nodeInfo->getGeneralDataListByNodeId(stack.node));
    ASSERT_TRUE(parameters.isRight());
    ASSERT_EQ(parameters.right().size(), 1);
    EXPECT_EQ(parameters.right().front().key(), QStringLiteral("ab"));
    EXPECT_EQ(parameters.right().front().value(), QStringLiteral("x y"));
}

TEST_F(NodeInfoRepositoriesTest, MediaOperationsAreTheSameThroughEveryInterface) {
    // i2 is given before i1, so the later comparison of ids fails if images come back sorted by id
    // instead of in the order they were added.
    const MediaData media =
        stack.mediaData(QStringLiteral("m1"), {stack.image(QStringLiteral("i2")), stack.image(QStringLiteral("i1"))})
            .toEntity();
    ASSERT_TRUE(test::await(stack.nodeInfo->createMediaData(media)).isRight());
    // The same object seen through its base class: the pointer shares ownership and the call is
    // dispatched to the node info repository.
    const std::shared_ptr<MediaDataRepository> asMedia = stack.nodeInfo;
    // A separate repository over the same data source, so it reads the row written through the
    // other one.
    const auto direct = std::make_shared<NodeInfoMediaRepositoryImpl>(stack.datasource);

    const FailureOr<QList<MediaData>> viaNodeInfo = test::await(stack.nodeInfo->getMediaDataListByNodeId(stack.node));
    const FailureOr<QList<MediaData>> viaMedia = test::await(asMedia->getMediaDataListByNodeId(stack.node));
    const FailureOr<QList<MediaData>> viaDirect = test::await(direct->getMediaDataListByNodeId(stack.node));

    // Checked on this result alone, because the two others are compared with it as whole values
    // and can be equal only if they succeeded too.
    ASSERT_TRUE(viaNodeInfo.isRight());
    ASSERT_EQ(viaNodeInfo.right().size(), 1);
    EXPECT_EQ(repositoryIdsOf(viaNodeInfo.right().front().images()), repositoryIdsOf(media.images()));
    EXPECT_EQ(viaMedia, viaNodeInfo);
    EXPECT_EQ(viaDirect, viaNodeInfo);
    // Each read logged once: the forwarding adds no line of its own.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Getting media data list by node")).size(), 3);
}

TEST_F(NodeInfoRepositoriesTest, RemovingNoImagesStillCallsTheStorageAndLogsACountOfZero) {
    const MediaData media = stack.mediaData(QStringLiteral("m1"), {stack.image(QStringLiteral("i1"))}).toEntity();
    ASSERT_TRUE(test::await(stack.nodeInfo->createMediaData(media)).isRight());
    // Drops the line logged by the creation above, so that the count of one below belongs to the
    // removal.
    logs.clear();

    // An empty list is a success, not an error, and the operation is still logged with its count.
    EXPECT_TRUE(test::await(stack.nodeInfo->removeImagesFromMediaData({}, media.id())).isRight());

    const QList<LogEntry> lines = repositoryLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().message, QStringLiteral("Removing images from media data"));
    EXPECT_EQ(lines.front().data, std::optional<Json>(Json{{"mediaDataId", media.id()}, {"imageCount", 0}}));
    const FailureOr<QList<MediaData>> read = test::await(stack.nodeInfo->getMediaDataListByNodeId(stack.node));
    ASSERT_TRUE(read.isRight());
    // The image linked at creation is still there: an empty list means "remove none" and is not
    // taken as "remove all".
    EXPECT_EQ(read.right().front().images().size(), 1);
}

TEST_F(NodeInfoRepositoriesTest, LatestValuesHandTheLimitThroughAndComeNewestFirst) {
    const PerformanceParameter parameter = stack.parameter(QStringLiteral("p1"));
    ASSERT_TRUE(test::await(stack.performance->createParameter(parameter)).isRight());
    const DateTime t0 = NodeInfoRepositoryStack::kSeedTime;
    // Stored out of time order, so the expected v3, v2 matches neither the order of insertion nor
    // its reverse. With a limit of 2 the oldest, v1 at t0, is the one left out.
    for (const auto& [stem, at] :
         std::vector<std::pair<const char*, DateTime>>{{"v1", t0}, {"v3", t0.add(2s)}, {"v2", t0.add(1s)}}) {
        ASSERT_TRUE(test::await(stack.performance->createValue(
                                    stack.value(QString::fromLatin1(stem), QStringLiteral("p1"), std::nullopt, at)))
                        .isRight());
    }
    logs.clear();

    const FailureOr<QList<PerformanceValue>> latest =
        test::await(stack.performance->getLatestValues(parameter.id(), 2));

    ASSERT_TRUE(latest.isRight());
    EXPECT_EQ(repositoryIdsOf(latest.right()),
              QStringList({paddedId(QStringLiteral("v3")), paddedId(QStringLiteral("v2"))}));
    // The log was cleared before the read, so the first repository line is the one from
    // getLatestValues, and its limit of 2 shows that the caller's number was handed on.
    EXPECT_EQ(repositoryLines().front().data, std::optional<Json>(Json{{"parameterId", parameter.id()}, {"limit", 2}}));
}

} // namespace
} // namespace tovrin
