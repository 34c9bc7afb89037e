/*
 * Tests the state holders behind an event's card and its details view: the card summary, the
 * attachment lists, the creator line and the expandable description. The attachment tests store
 * rows and files through the fixture, set `attachmentsAnswer` to what a load shall return, run the
 * cubit and compare its whole state. Stored rows and the scripted answer are separate, so a test
 * has to set the answer itself; the rows matter where removals are counted. Cubits that follow the
 * shared `events` are closed before the fixture closes `events` and drains the event loop.
 */
#include "features/node_info/events_test_stack.h"
#include "features/node_info/presentation/state/event_card_summary_cubit.h"
#include "features/node_info/presentation/state/event_details_attachments_cubit.h"
#include "features/node_info/presentation/state/event_details_header_cubit.h"
#include "features/node_info/presentation/state/event_expandable_description_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QDir>
#include <QObject>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace tovrin {

// GoogleTest uses these to show a state's text when a comparison fails. They stand outside the
// unnamed namespace below because argument-dependent lookup searches the namespace of the state
// types.
inline void PrintTo(const EventCardSummaryState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}
inline void PrintTo(const EventDetailsAttachmentsState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}

namespace {

using test::paddedId;

// Attachments of one event with files written where the test says, and the hostile stored paths: an
// absolute path outside the storage folder and paths that climb out of it, each naming a file that
// really exists outside.
class EventAttachmentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The files outside the folder have to exist. Otherwise a refused path could pass as a
        // merely missing file, and the tests would not show that the path itself is checked.
        test::writeTextFile(outsideFile, QByteArray("#!/bin/sh\n"));
        // Where "attachments/../../x.sh" would lead.
        test::writeTextFile(QDir::cleanPath(stack.storageFolder + QStringLiteral("/../x.sh")), QByteArray("x"));
    }
    // Runs before the fixture's members are destroyed, so work still queued after closing finishes
    // while the stack and its database are alive.
    void TearDown() override {
        events->close();
        test::drainEventLoop();
    }

    // `onDisk` decides whether the file exists as well as the row, which is how the tests make an
    // attachment whose file is missing.
    EventAttachment attachment(const QString& stem, EventAttachmentType type, const QString& storedPath, bool onDisk) {
        return stack.storedAttachment(stem, event.id(), type, storedPath, onDisk);
    }
    // The stem "p1" gives the stored path "attachments/p1.jpg".
    EventAttachment photo(const QString& stem, bool onDisk) {
        return attachment(stem, EventAttachmentType::photo,
                          QStringLiteral("attachments/") + stem + QStringLiteral(".jpg"), onDisk);
    }
    EventAttachment file(const QString& stem, bool onDisk) {
        return attachment(stem, EventAttachmentType::file,
                          QStringLiteral("attachments/") + stem + QStringLiteral(".pdf"), onDisk);
    }
    // Each call stores rows of its own, named after the prefix.
    QList<EventAttachment> hostilePhotos(const QString& prefix) {
        // The third path begins like an ordinary one, so checking the prefix is not enough: the
        // first ".." cancels "attachments" and the second leaves the storage folder. `onDisk` is
        // false for all three, as the fixture has already put the outside files in place.
        return {attachment(prefix + QStringLiteral("abs"), EventAttachmentType::photo, outsideFile, false),
                attachment(prefix + QStringLiteral("climb"), EventAttachmentType::photo, QStringLiteral("../../x.sh"),
                           false),
                attachment(prefix + QStringLiteral("inner"), EventAttachmentType::photo,
                           QStringLiteral("attachments/../../x.sh"), false)};
    }
    // A plain join without any check, so it is the expected path only for relative paths that stay
    // inside the folder.
    QString onDiskPath(const EventAttachment& attachment) const {
        return stack.storageFolder + QLatin1Char('/') + attachment.storedPath();
    }

    // Declared first, so it is built before the stack and destroyed after it.
    test::LogCapture logs;
    test::EventsStack stack;
    QString outsideFile = test::makeTestSubdir(QStringLiteral("outside")) + QStringLiteral("/tool.sh");
    // Needs the stack above it. The attachment helpers use its id, so it must be stored before any
    // of them is called.
    Event event = stack.storedEvent(QStringLiteral("ev"), test::NodeInfoStack::kNow);
    std::shared_ptr<EventsCubit> events = stack.makeEventsCubit();
};

TEST_F(EventAttachmentsTest, ACardCountsEveryAttachmentAndShowsTheFirstPhotoOnDisk) {
    struct Case {
        const char* label;
        // A function rather than a list, so the rows and files of a case are made only when its
        // turn comes.
        std::function<QList<EventAttachment>()> attachments;
        // Index of the attachment whose file is the thumbnail; -1 for none.
        int thumbnail;
    };
    // The cases share one database, so each uses stems of its own (f1, then f2 and p2, and so on)
    // to keep the row ids distinct.
    const QList<Case> cases = {
        {"none", [] { return QList<EventAttachment>(); }, -1},
        {"one file", [&] { return QList<EventAttachment>{file(QStringLiteral("f1"), true)}; }, -1},
        {"a photo and a file",
         [&] {
             // The file comes first and exists, but only a photo can be the thumbnail, so index 1
             // is expected.
             return QList<EventAttachment>{file(QStringLiteral("f2"), true), photo(QStringLiteral("p2"), true)};
         },
         1},
        {"the first photo missing",
         [&] {
             // The photo at index 0 has no file, so the search must go on to index 1 instead of
             // giving up.
             return QList<EventAttachment>{photo(QStringLiteral("p3"), false), photo(QStringLiteral("p4"), true)};
         },
         1},
        {"no photo on disk",
         [&] {
             return QList<EventAttachment>{photo(QStringLiteral("p5"), false), file(QStringLiteral("f5"), true)};
         },
         -1},
        {"hostile paths never count", [&] { return hostilePhotos(QStringLiteral("h1")); }, -1},
        {"a photo after hostile paths",
         [&] {
             // The three hostile photos take indexes 0 to 2, which puts the real photo at 3.
             QList<EventAttachment> list = hostilePhotos(QStringLiteral("h2"));
             list << photo(QStringLiteral("p6"), true);
             return list;
         },
         3},
    };
    for (const Case& c : cases) {
        const QList<EventAttachment> attachments = c.attachments();
        stack.scripted->attachmentsAnswer = attachments;
        // A new summary for each case, so nothing carries over from the one before.
        EventCardSummaryCubit summary(events, stack.storage);

        test::await(summary.loadSummary(event.id()));

        const std::optional<QString> thumbnail =
            c.thumbnail < 0 ? std::nullopt : std::optional<QString>(onDiskPath(attachments[c.thumbnail]));
        // The count is the size of the whole list whatever is on disk. The hostile case therefore
        // still counts 3 attachments while showing no thumbnail.
        EXPECT_EQ(summary.state(),
                  EventCardSummaryState(EventCardSummaryLoaded{thumbnail, static_cast<int>(attachments.size())}))
            << c.label;
        EXPECT_EQ(summary.eventId(), std::optional<QString>(event.id())) << c.label;
        // Ends this summary's tie to `events`, which all the cases share.
        summary.close();
    }
}

TEST_F(EventAttachmentsTest, ACardSummaryFollowsEveryStateOfTheEvents) {
    EventCardSummaryCubit summary(events, stack.storage);
    // Before a summary was asked for, a state of the events loads nothing.
    test::await(events->loadData(stack.node));
    // A load started by a state change is not part of the awaited call. Draining the loop gives it
    // the chance to run, so the zero below means that none was started.
    test::drainEventLoop();
    EXPECT_EQ(stack.scripted->attachmentLoads, 0);

    const EventAttachment report = file(QStringLiteral("f1"), true);
    stack.scripted->attachmentsAnswer = QList<EventAttachment>{report};
    // The first load, and from here on the summary has an event to follow.
    test::await(summary.loadSummary(event.id()));
    EXPECT_EQ(summary.state(), EventCardSummaryState(EventCardSummaryLoaded{std::nullopt, 1}));

    const EventAttachment picture = photo(QStringLiteral("p1"), true);
    stack.scripted->attachmentsAnswer = QList<EventAttachment>{report, picture};
    // The test does not ask the summary again; the new answer can reach it only through the states
    // `events` emits.
    test::await(events->refreshData());
    test::drainEventLoop();
    // Loading and loaded: two summaries.
    EXPECT_EQ(stack.scripted->attachmentLoads, 3);
    // The report stands first in the answer, so the thumbnail shows that files are passed over
    // here as well.
    EXPECT_EQ(summary.state(), EventCardSummaryState(EventCardSummaryLoaded{onDiskPath(picture), 2}));

    // A failed attachment load reads as no attachments.
    stack.scripted->attachmentsFailing = QStringLiteral("boom");
    // The fourth load. The scripted answer still holds two attachments, so the expected 0 comes
    // from the failure and not from an empty list.
    test::await(summary.loadSummary(event.id()));
    EXPECT_EQ(summary.state(), EventCardSummaryState(EventCardSummaryLoaded{std::nullopt, 0}));

    // Closed, it follows nothing.
    summary.close();
    test::await(events->refreshData());
    test::drainEventLoop();
    // One asked load, two from the refresh and one failed load make 4; the refresh after closing
    // must add none.
    EXPECT_EQ(stack.scripted->attachmentLoads, 4);
}

TEST_F(EventAttachmentsTest, TheDetailsShowOnlyAttachmentsOnDiskAndWarnOfEachMissingOne) {
    const EventAttachment first = photo(QStringLiteral("p1"), true);
    const EventAttachment missing = photo(QStringLiteral("p2"), false);
    const EventAttachment third = photo(QStringLiteral("p3"), true);
    const EventAttachment report = file(QStringLiteral("f1"), true);
    // Photos and files are mixed on purpose: the loaded state splits them by type and keeps the
    // given order within each list.
    stack.scripted->attachmentsAnswer = QList<EventAttachment>{first, report, missing, third};
    EventDetailsAttachmentsCubit details(events, stack.storage);
    // The state before any load has been asked for is already Loading.
    EXPECT_TRUE(details.state().is<EventDetailsAttachmentsLoading>());

    test::await(details.loadAttachments(event.id()));

    // The three parts are the photos on disk, the files on disk and the number of missing
    // attachments: two, one and one here.
    EXPECT_EQ(details.state(),
              EventDetailsAttachmentsState(EventDetailsAttachmentsLoaded{{first, third}, {report}, 1}));
    const QList<LogEntry> warnings = logs.withMessage(QStringLiteral("Attachment file not found on disk"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].level, LogLevel::warning);
    EXPECT_EQ(warnings[0].tag, std::optional<QString>(QStringLiteral("EventDetailsAttachments")));
    // For an ordinary path that has no file, the entry names the full place where the file was
    // looked for. Compare the hostile paths in the next test, where that field is empty.
    EXPECT_EQ(warnings[0].data, std::optional<Json>(Json{{"id", missing.id()},
                                                         {"storedPath", missing.storedPath()},
                                                         {"resolvedPath", onDiskPath(missing)},
                                                         {"type", "photo"}}));
    details.close();
}

TEST_F(EventAttachmentsTest, TheDetailsTreatHostilePathsAsMissing) {
    QList<EventAttachment> attachments = hostilePhotos(QStringLiteral("h"));
    // Adds a hostile attachment of the file type, so the path check is tested for both lists. With
    // the three photos this makes the 4 missing expected below.
    attachments << attachment(QStringLiteral("hostfile"), EventAttachmentType::file, outsideFile, false);
    stack.scripted->attachmentsAnswer = attachments;
    EventDetailsAttachmentsCubit details(events, stack.storage);

    test::await(details.loadAttachments(event.id()));

    EXPECT_EQ(details.state(), EventDetailsAttachmentsState(EventDetailsAttachmentsLoaded{{}, {}, 4}));
    const QList<LogEntry> warnings = logs.withMessage(QStringLiteral("Attachment file not found on disk"));
    ASSERT_EQ(warnings.size(), 4);
    for (const LogEntry& warning : warnings) {
        // Nothing outside the storage folder is ever named as the file to open.
        EXPECT_EQ(warning.data->at("resolvedPath"), Json(""));
    }
    details.close();
}

// A removal is awaited: the lists change only once it succeeded, and the caller hears the outcome.
TEST_F(EventAttachmentsTest, ARemovalDropsTheAttachmentOnlyWhenItSucceeded) {
    const EventAttachment first = photo(QStringLiteral("p1"), true);
    const EventAttachment second = photo(QStringLiteral("p2"), true);
    const EventAttachment missing = photo(QStringLiteral("p3"), false);
    const EventAttachment report = file(QStringLiteral("f1"), true);
    stack.scripted->attachmentsAnswer = QList<EventAttachment>{first, second, missing, report};
    EventDetailsAttachmentsCubit details(events, stack.storage);
    test::await(details.loadAttachments(event.id()));
    // At this point the state holds two photos, one file and one missing attachment.
    const EventDetailsAttachmentsState before = details.state();

    stack.scripted->removeFailing = QStringLiteral("boom");
    EXPECT_FALSE(test::await(details.removeAttachment(first)));
    // A failed removal must leave both the state and the four stored rows untouched, so a user
    // still sees what is still stored.
    EXPECT_EQ(details.state(), before);
    EXPECT_EQ(stack.count(QStringLiteral("event_attachments")), 4);

    // Without the reset the scripted failure would answer the next two removals as well.
    stack.scripted->removeFailing.reset();
    EXPECT_TRUE(test::await(details.removeAttachment(first)));
    EXPECT_TRUE(test::await(details.removeAttachment(report)));

    // Only `second` is left to show, and the missing count is now 0 where the load had given 1.
    // The two rows counted below are those of `second` and `missing`, as neither was removed.
    EXPECT_EQ(details.state(), EventDetailsAttachmentsState(EventDetailsAttachmentsLoaded{{second}, {}, 0}));
    EXPECT_EQ(stack.count(QStringLiteral("event_attachments")), 2);
    // The row goes; the file stays where it was.
    EXPECT_TRUE(QFileInfo::exists(onDiskPath(first)));
    details.close();
}

TEST(EventDetailsHeaderCubitTest, TheCreatorLineShowsTheResolversAnswer) {
    // Lives across all the cases, so the count at the end covers the three lookups together.
    test::LogCapture logs;
    struct Case {
        const char* label;
        std::function<QCoro::Task<std::optional<QString>>(const QString&)> resolve;
        std::optional<QString> shown;
    };
    const QList<Case> cases = {
        {"a name",
         [](const QString& userId) -> QCoro::Task<std::optional<QString>> {
             // With the id "u1" passed to load() this gives "Lathe of u1", which shows that the id
             // reaches the resolver.
             co_return QStringLiteral("Lathe of ") + userId;
         },
         QStringLiteral("Lathe of u1")},
        {"no name", [](const QString&) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
         std::nullopt},
        {"a lookup that fails",
         [](const QString&) -> QCoro::Task<std::optional<QString>> {
             // The unreachable co_return below makes this lambda a coroutine. The exception is
             // therefore carried by the task and appears when it is awaited, as with a real
             // lookup, not at the call itself.
             throw std::runtime_error("peer_devices unreadable");
             co_return std::nullopt;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        EventDetailsHeaderCubit header(c.resolve);
        EXPECT_TRUE(header.state().is<EventDetailsHeaderInitial>()) << c.label;

        // An exception from the resolver must end inside load(); the view only learns that there
        // is no name.
        EXPECT_NO_THROW(test::await(header.load(QStringLiteral("u1")))) << c.label;

        // A failed lookup and a missing name end in the same state, Resolved without a name. Only
        // the log tells them apart.
        EXPECT_EQ(header.state(), EventDetailsHeaderState(EventDetailsHeaderResolved{c.shown})) << c.label;
        header.close();
    }
    // Exactly one entry for three cases: the lookup without a name is not logged as a failure.
    EXPECT_EQ(logs.withMessage(QStringLiteral("creator name lookup failed: peer_devices unreadable")).size(), 1);
}

TEST(EventExpandableDescriptionCubitTest, StartsCollapsedAndTogglesWithoutRepeats) {
    EventExpandableDescriptionCubit description;
    int emitted = 0;
    // Sender and receiver are the same object in one thread, so the slot runs directly and the
    // counter is up to date as soon as a call returns. No event loop is needed.
    QObject::connect(&description, &CubitBase::stateChanged, &description, [&] { ++emitted; });
    EXPECT_FALSE(description.state().isExpanded());

    // Already collapsed, so the state stays equal and nothing may be emitted.
    description.collapse();
    EXPECT_EQ(emitted, 0);
    description.toggle();
    EXPECT_TRUE(description.state().isExpanded());
    // Already expanded by the toggle, so the count stays at 1.
    description.expand();
    EXPECT_EQ(emitted, 1);
    description.toggle();
    EXPECT_FALSE(description.state().isExpanded());
    // Four calls but two emissions: only the two toggles changed the state.
    EXPECT_EQ(emitted, 2);
    description.close();
}

} // namespace
} // namespace tovrin
