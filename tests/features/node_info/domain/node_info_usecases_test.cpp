/*
 * Runs the node details use cases against the real repository stack, with a stepping clock and a
 * counting id generator in place of live ones. That lets the tests state exact ids and times, and
 * also how many of each a use case took. Single tests cover refused input, text kept as given, id
 * order and failures passed on. Two parameterized suites then apply one rule to many use cases:
 * creates and duplicates read the clock once, and a call first logs a debug line with its own tag.
 * Setup rows are stored below the use cases, so they do not use up the ids and readings being
 * counted.
 */
#include "features/node_info/domain/usecases/add_event_attachment.h"
#include "features/node_info/domain/usecases/create_event.h"
#include "features/node_info/domain/usecases/create_general_data.h"
#include "features/node_info/domain/usecases/create_media_data.h"
#include "features/node_info/domain/usecases/create_performance_parameter.h"
#include "features/node_info/domain/usecases/create_performance_value.h"
#include "features/node_info/domain/usecases/delete_event.h"
#include "features/node_info/domain/usecases/delete_general_data.h"
#include "features/node_info/domain/usecases/delete_performance_parameter.h"
#include "features/node_info/domain/usecases/delete_performance_value.h"
#include "features/node_info/domain/usecases/duplicate_general_data.h"
#include "features/node_info/domain/usecases/duplicate_maintenance_data.h"
#include "features/node_info/domain/usecases/duplicate_media_data.h"
#include "features/node_info/domain/usecases/duplicate_remark.h"
#include "features/node_info/domain/usecases/load_event_attachments.h"
#include "features/node_info/domain/usecases/load_events.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/domain/usecases/load_latest_performance_values.h"
#include "features/node_info/domain/usecases/load_maintenance_data.h"
#include "features/node_info/domain/usecases/load_media_data.h"
#include "features/node_info/domain/usecases/load_performance_parameters.h"
#include "features/node_info/domain/usecases/load_performance_values.h"
#include "features/node_info/domain/usecases/load_remarks.h"
#include "features/node_info/domain/usecases/remove_event_attachment.h"
#include "features/node_info/domain/usecases/remove_images_from_media_data.h"
#include "features/node_info/domain/usecases/update_event.h"
#include "features/node_info/domain/usecases/update_general_data.h"
#include "features/node_info/domain/usecases/update_performance_parameter.h"
#include "features/node_info/node_info_repository_stack.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/sequential_id_generator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::NodeInfoRepositoryStack;
using test::paddedId;

// Holds what the use cases are built from. Googletest makes a new fixture for each test and each
// parameter, so id and clock counts start again from zero.
class NodeInfoUsecasesTest : public ::testing::Test {
protected:
    // Declared ahead of the stack, so it already exists while the stack is being built. A test
    // that cares about the first entry has to clear it.
    test::LogCapture logs;
    NodeInfoRepositoryStack stack;
    // Moves one second at every reading, so two readings never look alike.
    std::shared_ptr<test::FakeHybridClock> clock = test::FakeHybridClock::stepping();
    // Ids 01huse000…0001, 01huse000…0002, …, in the order they are asked for.
    std::shared_ptr<test::SequentialIdGenerator> ids =
        std::make_shared<test::SequentialIdGenerator>(QStringLiteral("01huse"));
    // The four pointers share one repository object, each seen through the interface that a group
    // of use cases asks for. Data written through one is therefore visible through the others.
    std::shared_ptr<GeneralDataRepository> general = stack.nodeInfo;
    std::shared_ptr<MaintenanceDataRepository> maintenance = stack.nodeInfo;
    std::shared_ptr<RemarkRepository> remarks = stack.nodeInfo;
    std::shared_ptr<MediaDataRepository> media = stack.nodeInfo;

    // An event of the stack's node, stored without the use cases.
    Event storedEvent(const QString& stem = QStringLiteral("ev")) {
        // Goes through the write operations with an id made from the stem, so neither the
        // fixture's id generator nor its clock moves. The first id a use case draws is still
        // ids->nth(1).
        const EventModel event = stack.event(stem);
        stack.parts.eventWriteOps->createEvent(event);
        return event;
    }
    // Works like storedEvent: the parameter exists before the use case runs, and the id and
    // reading counts stay at zero.
    PerformanceParameter storedParameter(const QString& stem = QStringLiteral("par")) {
        const PerformanceParameterModel parameter = stack.parameter(stem);
        stack.parts.perfWriteOps->createParameter(parameter);
        return parameter;
    }
    // The one entry with this message; fails the test when there is not exactly one.
    LogEntry onlyEntry(const QString& message) const {
        // Returns an empty entry when nothing matches, so the caller's comparisons fail in the
        // ordinary way instead of reading the front of an empty list.
        const QList<LogEntry> entries = logs.withMessage(message);
        EXPECT_EQ(entries.size(), 1) << message.toStdString();
        return entries.isEmpty() ? LogEntry() : entries.front();
    }
};

// A title of three spaces counts as blank. The check has to come first: a refused call stores no
// event, takes no id and leaves the clock unread.
TEST_F(NodeInfoUsecasesTest, ABlankEventTitleIsRefusedBeforeAnythingIsDrawnOrStored) {
    CreateEvent createEvent(stack.events, ids, clock);

    const FailureOr<Event> result =
        test::await(createEvent.call({stack.owner, stack.node, QStringLiteral("   "), QStringLiteral("Leaking"), {}}));

    ASSERT_TRUE(result.isLeft());
    EXPECT_TRUE(result.left().is<InputValidationFailure>());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Event title is required"));
    const LogEntry warning = onlyEntry(QStringLiteral("Rejected event create with empty title"));
    EXPECT_EQ(warning.level, LogLevel::warning);
    EXPECT_EQ(warning.tag, QStringLiteral("CreateEvent"));
    // The warning carries the node in its data, which tells where the refused event was meant to
    // go.
    EXPECT_EQ(warning.data, std::optional<Json>(Json{{"nodeId", stack.node}}));
    EXPECT_EQ(stack.count(QStringLiteral("events")), 0);
    // Both counters are compared with zero because a drawn id or a clock reading would otherwise
    // go unnoticed, as neither leaves a row.
    EXPECT_EQ(ids->drawn(), 0);
    EXPECT_EQ(clock->readings(), 0);
}

// Blankness is judged without the surrounding spaces, yet the title itself is not trimmed.
// Trimming it before storing would break the comparisons with the result and with the loaded row.
TEST_F(NodeInfoUsecasesTest, AnEventTitleIsStoredWithItsSurroundingSpaces) {
    CreateEvent createEvent(stack.events, ids, clock);
    LoadEvents loadEvents(stack.events);
    const QString title = QStringLiteral("  Pump check  ");

    const FailureOr<Event> created = test::await(createEvent.call(
        {stack.owner, stack.node, title, QStringLiteral("Leaking"), {QStringLiteral("seal"), QStringLiteral("oil")}}));

    ASSERT_TRUE(created.isRight());
    // The event takes the first id drawn, and one clock reading serves as both creation and update
    // time.
    EXPECT_EQ(created.right(),
              Event(ids->nth(1), stack.owner, stack.node, title, QStringLiteral("Leaking"),
                    {QStringLiteral("seal"), QStringLiteral("oil")}, clock->reading(0), clock->reading(0)));
    // Loads the event again, because the returned entity alone would not show what was written to
    // the database.
    const FailureOr<QList<Event>> loaded = test::await(loadEvents.call({stack.node}));
    ASSERT_TRUE(loaded.isRight());
    ASSERT_EQ(loaded.right().size(), 1);
    EXPECT_EQ(loaded.right().front().title(), title);
}

// One input pair for adding an attachment and the file name that should end up stored. An empty
// optional means the call must be refused.
struct AttachmentNameCase {
    const char* label;
    QString storedPath;
    QString fileName;
    std::optional<QString> stored; // none: refused
};

// Googletest finds this by argument lookup and prints the label in failure messages rather than
// the raw bytes of the struct.
void PrintTo(const AttachmentNameCase& value, std::ostream* os) {
    *os << value.label;
}

// Joins the shared fixture with the parameter interface, so the body can use the stack, ids and
// clock next to GetParam().
class AttachmentFileNameTest : public NodeInfoUsecasesTest, public ::testing::WithParamInterface<AttachmentNameCase> {};

// Follows each case through the same call, then splits into the refused and the stored outcome. A
// name that is not blank wins over the path.
TEST_P(AttachmentFileNameTest, ABlankFileNameIsTakenFromTheStoredPath) {
    const AttachmentNameCase& c = GetParam();
    // Stored without the use cases, so a refused attachment can be checked against zero drawn ids
    // and an accepted one against the first id.
    const Event event = storedEvent();
    AddEventAttachment addAttachment(stack.events, ids, clock);
    LoadEventAttachments loadAttachments(stack.events);

    const FailureOr<EventAttachment> result =
        test::await(addAttachment.call({event.id(), EventAttachmentType::file, c.storedPath, c.fileName, 2048}));

    // The entry line shows the file name as the caller gave it, not the one taken from the path,
    // and it is expected for refused calls too.
    EXPECT_EQ(onlyEntry(QStringLiteral("call: eventId=") + event.id() +
                        QStringLiteral(", type=EventAttachmentType.file, fileName=") + c.fileName)
                  .tag,
              QStringLiteral("AddEventAttachment"));
    // No usable name can be found in either the file name or the path. As with a blank event
    // title, nothing may be stored and no id drawn.
    if (!c.stored) {
        ASSERT_TRUE(result.isLeft());
        EXPECT_TRUE(result.left().is<InputValidationFailure>());
        EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Attachment file name is required"));
        EXPECT_EQ(onlyEntry(QStringLiteral("Rejected attachment add with empty fileName")).data,
                  std::optional<Json>(Json{{"eventId", event.id()}}));
        EXPECT_EQ(stack.count(QStringLiteral("event_attachments")), 0);
        EXPECT_EQ(ids->drawn(), 0);
        return;
    }
    ASSERT_TRUE(result.isRight());
    // The stored path is expected back exactly as given, including trailing separators; just the
    // file name is derived from it.
    EXPECT_EQ(result.right(), EventAttachment(ids->nth(1), event.id(), EventAttachmentType::file, c.storedPath,
                                              *c.stored, 2048, clock->reading(0)));
    const FailureOr<QList<EventAttachment>> loaded = test::await(loadAttachments.call({event.id()}));
    ASSERT_TRUE(loaded.isRight());
    ASSERT_EQ(loaded.right().size(), 1);
    // The derived name must be in the row as well as in the returned entity.
    EXPECT_EQ(loaded.right().front().fileName(), *c.stored);
}

// Both kinds of slash separate path parts, so a\b\c.pdf and a/b/c.pdf each give c.pdf. Separators
// and blanks at the end are passed over: "attachments//c.pdf/ " with a blank name also gives
// c.pdf. A path of separators alone leaves nothing and is refused. The labels become part of the
// test names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentFileNameTest,
    ::testing::Values(AttachmentNameCase{"BackslashPath", QStringLiteral("a\\b\\c.pdf"), QString(),
                                         QStringLiteral("c.pdf")},
                      AttachmentNameCase{"SlashPath", QStringLiteral("a/b/c.pdf"), QString(), QStringLiteral("c.pdf")},
                      AttachmentNameCase{"TrailingSeparatorsAndBlankName", QStringLiteral("attachments//c.pdf/ "),
                                         QStringLiteral("  "), QStringLiteral("c.pdf")},
                      AttachmentNameCase{"GivenNameKeptUntrimmed", QStringLiteral("attachments/x.pdf"),
                                         QStringLiteral(" Report.pdf "), QStringLiteral(" Report.pdf ")},
                      AttachmentNameCase{"OnlySeparators", QStringLiteral("\\//"), QString(), std::nullopt},
                      AttachmentNameCase{"EmptyPathAndName", QString(), QString(), std::nullopt}),
    [](const ::testing::TestParamInfo<AttachmentNameCase>& param) { return std::string(param.param.label); });

// What a use case built: its creation time and, where the entity has one, its update time.
struct StampedTimes {
    DateTime createdAt;
    // Empty for an entity without an update time, which tells the test to skip that comparison.
    std::optional<DateTime> updatedAt;
};

// Reduces results of different entity types to one shape, so a single test body can check them
// all.
template <typename Entity>
std::optional<StampedTimes> stampedTimes(const FailureOr<Entity>& result) {
    // Reports the use case's own error message here; the empty result then stops the test at its
    // has_value check.
    if (result.isLeft()) {
        ADD_FAILURE() << result.left().errorMessage().toStdString();
        return std::nullopt;
    }
    // Decided at compile time for each entity type. The branch not taken is discarded, so an
    // entity without updatedAt() still compiles.
    if constexpr (requires(const Entity& entity) { entity.updatedAt(); }) {
        return StampedTimes{result.right().createdAt(), result.right().updatedAt()};
    } else {
        return StampedTimes{result.right().createdAt(), std::nullopt};
    }
}

// A label and a function that runs one use case. The function takes the base fixture because the
// derived fixture needs StampCase as its parameter type and so can only be defined afterwards.
struct StampCase {
    const char* label;
    std::function<std::optional<StampedTimes>(NodeInfoUsecasesTest&)> run;
};

void PrintTo(const StampCase& value, std::ostream* os) {
    *os << value.label;
}

// The lambdas in the table below are not members of the fixture and could not reach its protected
// members. The using declarations make the ones they need public.
class UsecaseStampTest : public NodeInfoUsecasesTest, public ::testing::WithParamInterface<StampCase> {
public:
    using NodeInfoUsecasesTest::clock;
    using NodeInfoUsecasesTest::general;
    using NodeInfoUsecasesTest::ids;
    using NodeInfoUsecasesTest::maintenance;
    using NodeInfoUsecasesTest::media;
    using NodeInfoUsecasesTest::remarks;
    using NodeInfoUsecasesTest::stack;
    using NodeInfoUsecasesTest::storedEvent;
    using NodeInfoUsecasesTest::storedParameter;
};

// The clock moves a second at each reading, so a use case that read it separately for creation and
// update would produce two different times and a count of 2.
TEST_P(UsecaseStampTest, CreatesAndDuplicatesReadTheClockOnce) {
    const std::optional<StampedTimes> times = GetParam().run(*this);

    ASSERT_TRUE(times.has_value());
    // A count of exactly one also requires that the setup inside a case leaves this clock alone.
    EXPECT_EQ(clock->readings(), 1);
    EXPECT_EQ(times->createdAt, clock->reading(0));
    if (times->updatedAt) {
        EXPECT_EQ(*times->updatedAt, clock->reading(0));
    }
}

// Each case builds its use case with the fixture's ids and clock, calls it once and returns the
// times found in the result. A use case that stamps a new entity can be covered by adding an entry
// here.
INSTANTIATE_TEST_SUITE_P(
    Stamps, UsecaseStampTest,
    ::testing::Values(
        StampCase{"CreateGeneralData",
                  [](NodeInfoUsecasesTest& base) {
                      // The cast is valid because the functions are called from UsecaseStampTest
                      // alone, which passes itself.
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      CreateGeneralData useCase(s.general, s.ids, s.clock);
                      return stampedTimes(test::await(useCase.call(
                          {QStringLiteral("Power"), QStringLiteral("5 kW"), s.stack.node, s.stack.owner, 0})));
                  }},
        StampCase{"DuplicateGeneralData",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      DuplicateGeneralData useCase(s.general, s.ids, s.clock);
                      // The source is built but not stored in this case: the duplicate is made
                      // from the entity that is passed in, not from a row looked up by its id.
                      return stampedTimes(test::await(
                          useCase.call({s.stack.generalData(QStringLiteral("src")).toEntity(), s.stack.otherNode})));
                  }},
        StampCase{"DuplicateMaintenanceData",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      DuplicateMaintenanceData useCase(s.maintenance, s.ids, s.clock);
                      const DateTime seed = NodeInfoRepositoryStack::kSeedTime;
                      // The source carries the seed time in both fields, while the copy is
                      // expected to carry the clock's first reading.
                      const MaintenanceData source(paddedId(QStringLiteral("src")), s.stack.owner, s.stack.node,
                                                   QStringLiteral("Oil"), QStringLiteral("2 l"), seed, seed);
                      return stampedTimes(test::await(useCase.call({source, s.stack.otherNode})));
                  }},
        StampCase{"DuplicateRemark",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      DuplicateRemark useCase(s.remarks, s.ids, s.clock);
                      // A remark is built with a single time, unlike the maintenance data above,
                      // which takes two.
                      const Remark source(paddedId(QStringLiteral("src")), s.stack.owner, s.stack.node,
                                          QStringLiteral("Noisy"), NodeInfoRepositoryStack::kSeedTime);
                      return stampedTimes(test::await(useCase.call({source, s.stack.otherNode})));
                  }},
        StampCase{"CreateMediaData",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      CreateMediaData useCase(s.media, s.ids, s.clock);
                      const FailureOr<MediaData> result = test::await(useCase.call(
                          {QStringLiteral("Photos"), s.stack.node, s.stack.owner, {QStringLiteral("images/a.jpg")}}));
                      // The image is made in the same call and must share the media data's one
                      // reading. The check is guarded because a failed result has no images to
                      // look at; stampedTimes reports that failure.
                      if (result.isRight()) {
                          const Image& image = result.right().images().front();
                          EXPECT_EQ(image.createdAt(), result.right().createdAt());
                          EXPECT_EQ(image.updatedAt(), result.right().createdAt());
                      }
                      return stampedTimes(result);
                  }},
        StampCase{"DuplicateMediaData",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      DuplicateMediaData useCase(s.media, s.ids, s.clock);
                      // Duplicates media data that has no images, so the one reading checked here
                      // is the one for the media data itself.
                      return stampedTimes(test::await(
                          useCase.call({s.stack.mediaData(QStringLiteral("src"), {}).toEntity(), s.stack.otherNode})));
                  }},
        StampCase{"CreateEvent",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      CreateEvent useCase(s.stack.events, s.ids, s.clock);
                      // An empty description is accepted; of the two texts, the title is the one
                      // that may not be blank.
                      return stampedTimes(test::await(
                          useCase.call({s.stack.owner, s.stack.node, QStringLiteral("Check"), QString(), {}})));
                  }},
        StampCase{"AddEventAttachment",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      // The event has to exist before a file can be attached to it. Creating it
                      // with CreateEvent would read the clock once more and spoil the count.
                      const Event event = s.storedEvent();
                      AddEventAttachment useCase(s.stack.events, s.ids, s.clock);
                      return stampedTimes(test::await(
                          useCase.call({event.id(), EventAttachmentType::photo, QStringLiteral("attachments/a.jpg"),
                                        QStringLiteral("a.jpg"), 10})));
                  }},
        StampCase{"CreatePerformanceParameter",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      CreatePerformanceParameter useCase(s.stack.performance, s.ids, s.clock);
                      return stampedTimes(
                          test::await(useCase.call({s.stack.owner, s.stack.node, QStringLiteral("Flow"), 2})));
                  }},
        StampCase{"CreatePerformanceValue",
                  [](NodeInfoUsecasesTest& base) {
                      auto& s = static_cast<UsecaseStampTest&>(base);
                      // Stored directly for the same reason as the event above: the value needs
                      // its parameter, but the parameter must not cost a reading.
                      const PerformanceParameter parameter = s.storedParameter();
                      CreatePerformanceValue useCase(s.stack.performance, s.ids, s.clock);
                      return stampedTimes(test::await(
                          useCase.call({parameter.id(), s.stack.owner, s.stack.node, QStringLiteral("12.5")})));
                  }}),
    [](const ::testing::TestParamInfo<StampCase>& param) { return std::string(param.param.label); });

// The source belongs to a user other than the stack's owner, so a duplicate that took the current
// owner instead would be noticed. The copy goes to a different node.
TEST_F(NodeInfoUsecasesTest, ADuplicateKeepsTheSourcesCreatorAndContent) {
    const QString otherUser = paddedId(QStringLiteral("otheruser"));
    // The user gets a row of their own first, since the stored copy will name this id as its
    // creator.
    stack.database->insert(db::UsersCompanion::insert(
        otherUser, QStringLiteral("Anna"), QStringLiteral("anna"), QStringLiteral("anna@example.org"),
        NodeInfoRepositoryStack::kSeedTime, NodeInfoRepositoryStack::kSeedTime));
    const DateTime seed = NodeInfoRepositoryStack::kSeedTime;
    const GeneralData source(paddedId(QStringLiteral("src")), otherUser, stack.node, QStringLiteral("Power"),
                             QStringLiteral(" 5 kW "), 3, seed, seed);
    DuplicateGeneralData duplicate(general, ids, clock);
    LoadGeneralData load(general);

    const FailureOr<GeneralData> copy = test::await(duplicate.call({source, stack.otherNode}));

    const DateTime now = clock->reading(0);
    ASSERT_TRUE(copy.isRight());
    // New in the copy are the id, the node and both times. The creator, the key, the value with
    // its spaces and the sort order 3 come from the source.
    EXPECT_EQ(copy.right(), GeneralData(ids->nth(1), otherUser, stack.otherNode, QStringLiteral("Power"),
                                        QStringLiteral(" 5 kW "), 3, now, now));
    // Asks for the target node, which must hold exactly this one copy.
    const FailureOr<QList<GeneralData>> stored = test::await(load.call({stack.otherNode}));
    ASSERT_TRUE(stored.isRight());
    ASSERT_EQ(stored.right().size(), 1);
    EXPECT_EQ(stored.right().front().userId(), otherUser);
    EXPECT_EQ(
        onlyEntry(QStringLiteral("call: sourceId=") + source.id() + QStringLiteral(", toNodeId=") + stack.otherNode)
            .tag,
        QStringLiteral("DuplicateGeneralData"));
}

// Two parameters are created one after the other with 0 as the last argument. The second must also
// be stored with 0 and not be moved to the next free position.
TEST_F(NodeInfoUsecasesTest, NewNameplateParametersAllTakeSortOrderZeroAndKeepTheirTextAsGiven) {
    CreateGeneralData create(general, ids, clock);
    LoadGeneralData load(general);

    for (const QString& key : {QStringLiteral(" Power "), QStringLiteral("Speed")}) {
        ASSERT_TRUE(test::await(create.call({key, QStringLiteral(" 5 kW "), stack.node, stack.owner, 0})).isRight());
    }

    const FailureOr<QList<GeneralData>> stored = test::await(load.call({stack.node}));
    ASSERT_TRUE(stored.isRight());
    ASSERT_EQ(stored.right().size(), 2);
    // Checks the value in the loop as well: the spaces around "5 kW" have to survive storing in
    // both rows.
    for (const GeneralData& row : stored.right()) {
        EXPECT_EQ(row.sortOrder(), 0);
        EXPECT_EQ(row.value(), QStringLiteral(" 5 kW "));
    }
    // With equal sort orders, the parameter created first is expected at the front, its key still
    // with both spaces.
    EXPECT_EQ(stored.right().front().key(), QStringLiteral(" Power "));
}

// Passes the stored row back without a change. The update must still go through and take a new
// update time instead of being skipped as having no effect.
TEST_F(NodeInfoUsecasesTest, AnUpdateStampsTheUpdateTimeEvenWhenNothingElseChanged) {
    const GeneralData row =
        stack.generalData(QStringLiteral("g1"), QStringLiteral("Power"), 4, NodeInfoRepositoryStack::kSeedTime);
    // Written through the datasource, so the clock is still unread and the update's reading is
    // number 0.
    stack.datasource->createGeneralData(GeneralDataModel::fromEntity(row));
    UpdateGeneralData update(general, clock);

    const FailureOr<GeneralData> updated = test::await(update.call({row}));

    ASSERT_TRUE(updated.isRight());
    // Sets the update time alone, so the comparison below fails if the update touches another
    // field, for example the sort order 4.
    GeneralData::Changes changes;
    changes.updatedAt = clock->reading(0);
    EXPECT_EQ(updated.right(), row.copyWith(changes));
    EXPECT_EQ(clock->readings(), 1);
    EXPECT_EQ(onlyEntry(QStringLiteral("call: id=") + row.id()).tag, QStringLiteral("UpdateGeneralData"));
}

// Ids are drawn for the images first and for the media data last. With two paths the images get
// numbers 1 and 2 and the media data gets 3.
TEST_F(NodeInfoUsecasesTest, MediaDataDrawsImageIdsInPathOrderBeforeItsOwn) {
    CreateMediaData create(media, ids, clock);
    LoadMediaData load(media);
    // The paths are deliberately not in alphabetical order, so sorting them on the way would
    // change the expected result.
    const QStringList paths = {QStringLiteral("images/b.jpg"), QStringLiteral("images/a.jpg")};

    const FailureOr<MediaData> created =
        test::await(create.call({QStringLiteral("Front"), stack.node, stack.owner, paths}));

    const DateTime now = clock->reading(0);
    ASSERT_TRUE(created.isRight());
    // All three objects carry the same reading, and the images keep the order of the paths.
    EXPECT_EQ(created.right(), MediaData(ids->nth(3), stack.owner, stack.node, QStringLiteral("Front"), now, now,
                                         {Image(ids->nth(1), paths[0], std::nullopt, now, now),
                                          Image(ids->nth(2), paths[1], std::nullopt, now, now)}));
    const FailureOr<QList<MediaData>> stored = test::await(load.call({stack.node}));
    ASSERT_TRUE(stored.isRight());
    ASSERT_EQ(stored.right().size(), 1);
    ASSERT_EQ(stored.right().front().images().size(), 2);
    // The order has to survive storing and loading, not just creation.
    EXPECT_EQ(stored.right().front().images()[0].localPath(), paths[0]);
    EXPECT_EQ(onlyEntry(QStringLiteral("call: name=Front, nodeId=") + stack.node + QStringLiteral(", images=2")).tag,
              QStringLiteral("CreateMediaData"));
}

// An empty path list is valid input. No image id is drawn, so the media data itself gets the first
// id instead of a later one.
TEST_F(NodeInfoUsecasesTest, MediaDataWithoutPathsIsStoredWithoutImages) {
    CreateMediaData create(media, ids, clock);

    const FailureOr<MediaData> created =
        test::await(create.call({QStringLiteral("Empty"), stack.node, stack.owner, {}}));

    ASSERT_TRUE(created.isRight());
    EXPECT_EQ(created.right().id(), ids->nth(1));
    EXPECT_TRUE(created.right().images().isEmpty());
    EXPECT_EQ(stack.count(QStringLiteral("media_datas")), 1);
    // Checks the image table directly, because the returned entity would not show a stray row
    // there.
    EXPECT_EQ(stack.count(QStringLiteral("images")), 0);
}

// Creates three values a second apart, since each create reads the stepping clock once. With a
// limit of 1 the load must return "3.0", the last one recorded.
TEST_F(NodeInfoUsecasesTest, LatestValuesWithLimitOneGiveOnlyTheNewest) {
    const PerformanceParameter parameter = storedParameter();
    CreatePerformanceValue create(stack.performance, ids, clock);
    LoadLatestPerformanceValues latest(stack.performance);
    for (const QString& value : {QStringLiteral("1.0"), QStringLiteral("2.0"), QStringLiteral("3.0")}) {
        ASSERT_TRUE(test::await(create.call({parameter.id(), stack.owner, stack.node, value})).isRight());
    }

    const FailureOr<QList<PerformanceValue>> newest = test::await(latest.call({parameter.id(), 1}));

    ASSERT_TRUE(newest.isRight());
    ASSERT_EQ(newest.right().size(), 1);
    EXPECT_EQ(newest.right().front().value(), QStringLiteral("3.0"));
    // The create call gave no description, and it has to come back as absent rather than as an
    // empty text.
    EXPECT_EQ(newest.right().front().description(), std::nullopt);
    EXPECT_EQ(onlyEntry(QStringLiteral("call: parameterId=") + parameter.id() + QStringLiteral(", limit=1")).tag,
              QStringLiteral("LoadLatestPerformanceValues"));
}

// Neither the event to delete nor the event to update was stored, so the repository fails. The use
// cases must hand that failure to the caller as it is, without wording of their own.
TEST_F(NodeInfoUsecasesTest, ARepositoryFailureIsPassedOnUnchanged) {
    DeleteEvent deleteEvent(stack.events);
    UpdateEvent updateEvent(stack.events, clock);

    const FailureOr<int> deleted = test::await(deleteEvent.call({paddedId(QStringLiteral("missing"))}));
    const FailureOr<Event> updated = test::await(updateEvent.call({stack.event(QStringLiteral("missing"))}));

    // The two results hold different value types, so failureOf brings them to a common optional
    // that one loop can check.
    for (const std::optional<Failure>& failure : {failureOf(deleted), failureOf(updated)}) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->is<Failure>());
        EXPECT_EQ(failure->errorMessage(), QStringLiteral("Unexpected error occurred"));
    }
}

// One use case's entry line: the tag and message it should log when run against the stack.
struct EntryLineCase {
    // Serves both as the name of the test case and as the tag expected in the log, so it has to
    // match the use case's tag letter for letter.
    const char* tag;
    // Runs the use case and returns the message it should have logged. The message is built here
    // because it contains ids that are known only once the fixture exists.
    std::function<QString(NodeInfoUsecasesTest&)> run;
};

// Prints the tag in failure messages, as a std::function has no readable form.
void PrintTo(const EntryLineCase& value, std::ostream* os) {
    *os << value.tag;
}

// Opens the protected members to the table's lambdas in the same way as UsecaseStampTest does,
// without the two helpers that store rows, as no case here calls them.
class UsecaseEntryLineTest : public NodeInfoUsecasesTest, public ::testing::WithParamInterface<EntryLineCase> {
public:
    using NodeInfoUsecasesTest::clock;
    using NodeInfoUsecasesTest::general;
    using NodeInfoUsecasesTest::ids;
    using NodeInfoUsecasesTest::maintenance;
    using NodeInfoUsecasesTest::media;
    using NodeInfoUsecasesTest::remarks;
    using NodeInfoUsecasesTest::stack;
};

// The entry line must come ahead of whatever the layers below log, so the test compares the first
// captured entry. The results of the calls are not looked at: several cases pass an id that was
// not stored, and the line has to appear all the same.
TEST_P(UsecaseEntryLineTest, LogsOneDebugLineOnEntry) {
    // Drops what was logged while the fixture was set up; otherwise such an entry could be the
    // first one.
    logs.clear();
    const QString expected = GetParam().run(*this);

    ASSERT_FALSE(logs.entries().isEmpty());
    const LogEntry& first = logs.entries().front();
    EXPECT_EQ(first.message, expected);
    EXPECT_EQ(first.tag, QString::fromLatin1(GetParam().tag));
    EXPECT_EQ(first.level, LogLevel::debug);
}

// Spares each lambda the cast. It is valid only for an object that really is a
// UsecaseEntryLineTest, which holds because that test passes itself to run.
UsecaseEntryLineTest& entryFixture(NodeInfoUsecasesTest& t) {
    return static_cast<UsecaseEntryLineTest&>(t);
}
// The id that belongs to the stem "x1". Models built by the stack from this stem are expected to
// log the same id, so cases can use either form.
const QString kEntryId = paddedId(QStringLiteral("x1"));

// The expected texts show which fields a use case logs. Loads name the node or the parameter, most
// changes to an existing row name its id, and duplicates name source and target.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsecaseEntryLineTest,
    ::testing::Values(
        EntryLineCase{"LoadGeneralData",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          test::await(LoadGeneralData(s.general).call({s.stack.node}));
                          return QStringLiteral("call: nodeId=") + s.stack.node;
                      }},
        EntryLineCase{"CreateGeneralData",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // The value is left empty, and the expected line names just the key and
                          // the node.
                          test::await(CreateGeneralData(s.general, s.ids, s.clock)
                                          .call({QStringLiteral("Power"), QString(), s.stack.node, s.stack.owner, 0}));
                          return QStringLiteral("call: key=Power, nodeId=") + s.stack.node;
                      }},
        EntryLineCase{"DeleteGeneralData",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // No row with this id is created in the case. The line reports what was
                          // asked for, whatever comes of the delete.
                          test::await(DeleteGeneralData(s.general).call({kEntryId}));
                          return QStringLiteral("call: id=") + kEntryId;
                      }},
        EntryLineCase{"LoadMaintenanceData",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          test::await(LoadMaintenanceData(s.maintenance).call({s.stack.node}));
                          return QStringLiteral("call: nodeId=") + s.stack.node;
                      }},
        EntryLineCase{
            "DuplicateMaintenanceData",
            [](NodeInfoUsecasesTest& base) {
                auto& s = entryFixture(base);
                const DateTime seed = NodeInfoRepositoryStack::kSeedTime;
                const MaintenanceData source(kEntryId, s.stack.owner, s.stack.node, QStringLiteral("Oil"), QString(),
                                             seed, seed);
                // The source is passed as an entity and not stored beforehand; its id appears in
                // the line as sourceId, next to the node that receives the copy.
                test::await(DuplicateMaintenanceData(s.maintenance, s.ids, s.clock).call({source, s.stack.otherNode}));
                return QStringLiteral("call: sourceId=") + kEntryId + QStringLiteral(", toNodeId=") + s.stack.otherNode;
            }},
        EntryLineCase{"LoadRemarks",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          test::await(LoadRemarks(s.remarks).call({s.stack.node}));
                          return QStringLiteral("call: nodeId=") + s.stack.node;
                      }},
        EntryLineCase{"DuplicateRemark",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          const Remark source(kEntryId, s.stack.owner, s.stack.node, QStringLiteral("Noisy"),
                                              NodeInfoRepositoryStack::kSeedTime);
                          // Takes the same two fields as the maintenance case, so duplicates can
                          // be found in the log by one pattern.
                          test::await(DuplicateRemark(s.remarks, s.ids, s.clock).call({source, s.stack.otherNode}));
                          return QStringLiteral("call: sourceId=") + kEntryId + QStringLiteral(", toNodeId=") +
                                 s.stack.otherNode;
                      }},
        EntryLineCase{"LoadMediaData",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          test::await(LoadMediaData(s.media).call({s.stack.node}));
                          return QStringLiteral("call: nodeId=") + s.stack.node;
                      }},
        EntryLineCase{
            "DuplicateMediaData",
            [](NodeInfoUsecasesTest& base) {
                auto& s = entryFixture(base);
                // The expected line uses kEntryId although the source is built from the stem; both
                // lead to the same id.
                test::await(DuplicateMediaData(s.media, s.ids, s.clock)
                                .call({s.stack.mediaData(QStringLiteral("x1"), {}).toEntity(), s.stack.otherNode}));
                return QStringLiteral("call: sourceId=") + kEntryId + QStringLiteral(", toNodeId=") + s.stack.otherNode;
            }},
        EntryLineCase{"RemoveImagesFromMediaData",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // Two images are passed and the line gives their number, not their ids.
                          // It stays short however many are removed.
                          test::await(RemoveImagesFromMediaData(s.media).call(
                              {kEntryId, {s.stack.image(QStringLiteral("i1")), s.stack.image(QStringLiteral("i2"))}}));
                          return QStringLiteral("call: mediaDataId=") + kEntryId + QStringLiteral(", images=2");
                      }},
        EntryLineCase{"UpdateEvent",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // The event comes from the stack's builder and is not stored, so the
                          // line is expected even for an update that finds no row.
                          test::await(UpdateEvent(s.stack.events, s.clock).call({s.stack.event(QStringLiteral("x1"))}));
                          return QStringLiteral("call: id=") + kEntryId;
                      }},
        EntryLineCase{"RemoveEventAttachment",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // The id in the line is the attachment's own; the call does not name the
                          // event it belongs to.
                          test::await(RemoveEventAttachment(s.stack.events).call({kEntryId}));
                          return QStringLiteral("call: id=") + kEntryId;
                      }},
        EntryLineCase{"LoadPerformanceParameters",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          test::await(LoadPerformanceParameters(s.stack.performance).call({s.stack.node}));
                          return QStringLiteral("call: nodeId=") + s.stack.node;
                      }},
        EntryLineCase{"CreatePerformanceParameter",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // The line names the parameter and its node; the owner and the last
                          // argument, 0, are left out.
                          test::await(CreatePerformanceParameter(s.stack.performance, s.ids, s.clock)
                                          .call({s.stack.owner, s.stack.node, QStringLiteral("Flow"), 0}));
                          return QStringLiteral("call: name=Flow, nodeId=") + s.stack.node;
                      }},
        EntryLineCase{"UpdatePerformanceParameter",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // Logs the id alone, like the other updates in the table, so a changed
                          // name would not appear in this line.
                          test::await(UpdatePerformanceParameter(s.stack.performance, s.clock)
                                          .call({s.stack.parameter(QStringLiteral("x1"))}));
                          return QStringLiteral("call: id=") + kEntryId;
                      }},
        EntryLineCase{"DeletePerformanceParameter",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          test::await(DeletePerformanceParameter(s.stack.performance).call({kEntryId}));
                          return QStringLiteral("call: id=") + kEntryId;
                      }},
        EntryLineCase{"LoadPerformanceValues",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // A load by parameter instead of by node, hence parameterId in the
                          // expected text.
                          test::await(LoadPerformanceValues(s.stack.performance).call({kEntryId}));
                          return QStringLiteral("call: parameterId=") + kEntryId;
                      }},
        EntryLineCase{"CreatePerformanceValue",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // No parameter is stored first in this case. The line carries the value
                          // as the text that was given, "7".
                          test::await(CreatePerformanceValue(s.stack.performance, s.ids, s.clock)
                                          .call({kEntryId, s.stack.owner, s.stack.node, QStringLiteral("7")}));
                          return QStringLiteral("call: parameterId=") + kEntryId + QStringLiteral(", value=7");
                      }},
        EntryLineCase{"DeletePerformanceValue",
                      [](NodeInfoUsecasesTest& base) {
                          auto& s = entryFixture(base);
                          // Deletes by the value's own id, so the line says id and not parameterId
                          // as the two cases before it do.
                          test::await(DeletePerformanceValue(s.stack.performance).call({kEntryId}));
                          return QStringLiteral("call: id=") + kEntryId;
                      }}),
    [](const ::testing::TestParamInfo<EntryLineCase>& param) { return std::string(param.param.tag); });

} // namespace
} // namespace tovrin
