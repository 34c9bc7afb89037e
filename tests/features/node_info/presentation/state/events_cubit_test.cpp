/*
 * Runs EventsCubit on a test stack whose scripted repository can give fixed answers, fail on
 * demand or hold loads back. The fixture records the states emitted after its set-up and captures
 * the log, so a test can compare what a call returned, what was shown and what was logged. A load
 * has to come first, since it sets the node that refreshing, creating, updating and deleting
 * depend on. Event changes start a reload in the background, so tests drain the event loop before
 * they look for it or rule it out.
 */
#include "core/util/detach.h"
#include "features/node_info/events_test_stack.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::paddedId;

// Keeps the order of the list, so comparing the ids also checks the sorting.
QStringList eventIdsOf(const QList<Event>& events) {
    QStringList ids;
    for (const Event& event : events) {
        ids << event.id();
    }
    return ids;
}

class EventsCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only changes from here on are recorded; the initial state is not among them.
        stateWatch = QObject::connect(cubit.get(), &CubitBase::stateChanged, cubit.get(),
                                      [this] { states.append(cubit->state()); });
    }
    void TearDown() override {
        // The watcher appends to states, which is destroyed before the cubit because it is
        // declared after it. Disconnecting first also keeps anything emitted by the close out of
        // the list.
        QObject::disconnect(stateWatch);
        cubit->close();
        // Runs work the test left queued while the stack it may use still exists.
        test::drainEventLoop();
    }

    // The one user-action line with this message.
    LogEntry userAction(const QString& message) {
        // The storage logs some of the same texts in its own category.
        QList<LogEntry> entries;
        for (const LogEntry& entry : logs.withMessage(message)) {
            if (entry.category == LogCategory::userAction) {
                entries << entry;
            }
        }
        EXPECT_EQ(entries.size(), 1) << message.toStdString();
        // EXPECT_EQ records a failure and carries on, so an empty list must be left before
        // entries[0] is read. An ASSERT macro would not compile here, because the function returns
        // a value.
        if (entries.isEmpty()) {
            return LogEntry{};
        }
        EXPECT_EQ(entries[0].level, LogLevel::info) << message.toStdString();
        EXPECT_EQ(entries[0].tag, std::optional<QString>(QStringLiteral("EventsCubit"))) << message.toStdString();
        return entries[0];
    }

    test::LogCapture logs;
    test::EventsStack stack;
    // Built from the stack, which therefore has to be declared above it.
    std::shared_ptr<EventsCubit> cubit = stack.makeEventsCubit();
    QList<EventsState> states;
    QMetaObject::Connection stateWatch;
};

TEST_F(EventsCubitTest, ALoadShowsTheNodesEventsNewestFirstAndHoldsTheNode) {
    const DateTime early = DateTime::local(2025, 1, 1, 8, 0, 0);
    const auto at = [&](int days) { return early.add(std::chrono::hours(24 * days)); };
    // The answer comes out of order, with days 0, 9 and 3, so the expected order 9, 3, 0 cannot
    // result from passing it straight through.
    stack.scripted->eventsAnswer =
        QList<Event>{stack.event(QStringLiteral("old"), {}, at(0)), stack.event(QStringLiteral("newest"), {}, at(9)),
                     stack.event(QStringLiteral("middle"), {}, at(3))};
    EXPECT_EQ(cubit->nodeId(), std::nullopt);

    test::await(cubit->loadData(stack.node));

    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(states[0].is<EventsLoading>());
    EXPECT_EQ(eventIdsOf(states[1].events()),
              (QStringList{paddedId(QStringLiteral("newest")), paddedId(QStringLiteral("middle")),
                           paddedId(QStringLiteral("old"))}));
    EXPECT_EQ(cubit->nodeId(), std::optional<QString>(stack.node));
    EXPECT_EQ(logs.withMessage(QStringLiteral("loadData: nodeId=") + stack.node).size(), 1);

    // A refresh loads the held node again and completes with that load.
    states.clear();
    // Takes the fixed answer away. As the later tests show, a load without one lists the events
    // that are stored.
    stack.scripted->eventsAnswer.reset();
    test::await(cubit->refreshData());
    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(states[0].is<EventsLoading>());
    EXPECT_TRUE(states[1].is<EventsLoaded>());
    EXPECT_EQ(logs.withMessage(QStringLiteral("refreshData")).size(), 1);
    // The refresh goes through loadData, which adds a second line of its own.
    EXPECT_EQ(logs.withMessage(QStringLiteral("loadData: nodeId=") + stack.node).size(), 2);
}

TEST_F(EventsCubitTest, WithoutALoadNothingIsCreatedRefreshedOrUpdated) {
    test::await(cubit->refreshData());
    EXPECT_EQ(test::await(cubit->createEventItem(QStringLiteral("d"), {}, QStringLiteral("Title"), stack.owner)),
              std::nullopt);
    EXPECT_FALSE(test::await(
        cubit->updateEventItem(QStringLiteral("d"), paddedId(QStringLiteral("ev")), {}, QStringLiteral("Title"))));
    EXPECT_FALSE(test::await(cubit->deleteEventItem(paddedId(QStringLiteral("ev")))));
    // A reload started in the background would show up only once the loop has run, so the checks
    // for nothing wait for that.
    test::drainEventLoop();

    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(stack.scripted->loads, 0);
    EXPECT_EQ(stack.count(QStringLiteral("events")), 0);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Event created")).isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Event updated")).isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Event deleted")).isEmpty());
}

TEST_F(EventsCubitTest, AFailedLoadShowsItsMessage) {
    stack.scripted->loadFailing = QStringLiteral("Events unreadable");

    test::await(cubit->loadData(stack.node));

    EXPECT_EQ(cubit->state(), EventsState(EventsError{QStringLiteral("Events unreadable")}));
    // The node is held although its load failed, so refreshData still has something to load again.
    EXPECT_EQ(cubit->nodeId(), std::optional<QString>(stack.node));
}

// Each change hands its result back before the list has reloaded, then the list reloads by itself.
TEST_F(EventsCubitTest, EveryChangeReloadsTheListWithoutMakingItsCallerWait) {
    test::await(cubit->loadData(stack.node));
    // Set only after the first load, which would otherwise wait as well. From here on a load stays
    // open until it is released.
    stack.scripted->holdLoads = true;
    // The reload is still held when this runs, so the Loading state shows that the change returned
    // without waiting for it; a caller that did wait would be stuck in await. Releasing one load
    // and draining the loop then brings the new list.
    const auto reloadAfter = [&](const char* label) {
        EXPECT_TRUE(cubit->state().is<EventsLoading>()) << label;
        stack.scripted->releaseOldestLoad();
        test::drainEventLoop();
        EXPECT_TRUE(cubit->state().is<EventsLoaded>()) << label;
    };

    const std::optional<QString> id = test::await(cubit->createEventItem(
        QStringLiteral("Leaking"), {QStringLiteral("pump")}, QStringLiteral("Seal replaced"), stack.owner));
    ASSERT_TRUE(id.has_value());
    reloadAfter("create");
    ASSERT_EQ(cubit->state().events().size(), 1);
    EXPECT_EQ(cubit->state().events()[0].title(), QStringLiteral("Seal replaced"));
    // The data is compared as a whole: it carries the title, but neither the description "Leaking"
    // nor the tag.
    EXPECT_EQ(userAction(QStringLiteral("Event created")).data,
              std::optional<Json>(Json{{"action", "create"},
                                       {"entity", "event"},
                                       {"details", Json{{"nodeId", stack.node}, {"title", "Seal replaced"}}}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("createEventItem: title=Seal replaced, nodeId=") + stack.node).size(), 1);

    EXPECT_TRUE(test::await(cubit->updateEventItem(QStringLiteral("Dry now"), *id, {QStringLiteral("done")},
                                                   QStringLiteral("Seal checked"))));
    reloadAfter("update");
    ASSERT_EQ(cubit->state().events().size(), 1);
    const Event updated = cubit->state().events()[0];
    EXPECT_EQ(updated.title(), QStringLiteral("Seal checked"));
    EXPECT_EQ(updated.description(), QStringLiteral("Dry now"));
    EXPECT_EQ(updated.tags(), QStringList{QStringLiteral("done")});
    // The update is given no user, so the one set on creation has to survive it.
    EXPECT_EQ(updated.userId(), stack.owner);
    EXPECT_EQ(
        userAction(QStringLiteral("Event updated")).data,
        std::optional<Json>(Json{
            {"action", "edit"}, {"entity", "event"}, {"entityId", *id}, {"details", Json{{"nodeId", stack.node}}}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("updateEventItem: eventId=") + *id).size(), 1);

    EXPECT_TRUE(test::await(cubit->deleteEventItem(*id)));
    reloadAfter("delete");
    EXPECT_TRUE(cubit->state().events().isEmpty());
    EXPECT_EQ(
        userAction(QStringLiteral("Event deleted")).data,
        std::optional<Json>(Json{
            {"action", "delete"}, {"entity", "event"}, {"entityId", *id}, {"details", Json{{"nodeId", stack.node}}}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("deleteEventItem: eventId=") + *id).size(), 1);
}

// A failed change comes back as its result with an error line; nothing is thrown, and the list is
// neither reloaded nor changed.
TEST_F(EventsCubitTest, AFailedChangeIsReturnedAndKeepsTheList) {
    const Event listed = stack.storedEvent(QStringLiteral("ev"), test::NodeInfoStack::kNow);
    test::await(cubit->loadData(stack.node));
    // Kept for comparison after each failed change. The list holds one event, so losing it would
    // show.
    const EventsState loaded = cubit->state();
    ASSERT_EQ(loaded.events().size(), 1);
    struct Case {
        const char* label;
        // Points at the repository's switch for one operation; the text put there becomes the
        // failure's message.
        std::optional<QString> test::ScriptedEventRepository::*failing;
        // Runs the call and reads its own kind of failure: no value, false or an empty list. For
        // loading attachments an empty list is also what an event without attachments gives, so
        // there the error line is what tells the failure apart.
        std::function<bool()> failedAsExpected;
        QString errorLine;
    };
    const QList<Case> cases = {
        {"create", &test::ScriptedEventRepository::createFailing,
         [&] {
             return !test::await(cubit->createEventItem(QStringLiteral("d"), {}, QStringLiteral("Title"), stack.owner))
                         .has_value();
         },
         QStringLiteral("Failed to create event: boom")},
        {"update", &test::ScriptedEventRepository::updateFailing,
         [&] {
             return !test::await(cubit->updateEventItem(QStringLiteral("d"), listed.id(), {}, QStringLiteral("T")));
         },
         QStringLiteral("Failed to update event: boom")},
        {"delete", &test::ScriptedEventRepository::deleteFailing,
         [&] { return !test::await(cubit->deleteEventItem(listed.id())); },
         QStringLiteral("Failed to delete event: boom")},
        {"add attachment", &test::ScriptedEventRepository::addFailing,
         [&] {
             return !test::await(cubit->addAttachment(listed.id(), QStringLiteral("a.pdf"),
                                                      QStringLiteral("attachments/a.pdf"), 12,
                                                      EventAttachmentType::file))
                         .has_value();
         },
         QStringLiteral("Failed to add attachment: boom")},
        {"remove attachment", &test::ScriptedEventRepository::removeFailing,
         [&] { return !test::await(cubit->removeAttachment(paddedId(QStringLiteral("att")))); },
         QStringLiteral("Failed to remove attachment: boom")},
        {"load attachments", &test::ScriptedEventRepository::attachmentsFailing,
         [&] { return test::await(cubit->loadAttachments(listed.id())).isEmpty(); },
         QStringLiteral("Failed to load attachments: boom")},
    };
    // Each switch is set for its own round and cleared at the end, so the next case fails by its
    // own operation alone.
    for (const Case& c : cases) {
        (*stack.scripted).*(c.failing) = QStringLiteral("boom");
        states.clear();
        const int loads = stack.scripted->loads;

        // Starts as false, so a call that throws fails the later check as well.
        bool failed = false;
        EXPECT_NO_THROW(failed = c.failedAsExpected()) << c.label;
        test::drainEventLoop();

        EXPECT_TRUE(failed) << c.label;
        // The log is not cleared between rounds, but each case has its own text, so exactly one
        // line is expected.
        const QList<LogEntry> errors = logs.withMessage(c.errorLine);
        ASSERT_EQ(errors.size(), 1) << c.label;
        EXPECT_EQ(errors[0].level, LogLevel::error) << c.label;
        EXPECT_EQ(errors[0].tag, std::optional<QString>(QStringLiteral("EventsCubit"))) << c.label;
        EXPECT_TRUE(states.isEmpty()) << c.label;
        EXPECT_EQ(stack.scripted->loads, loads) << c.label;
        EXPECT_EQ(cubit->state(), loaded) << c.label;
        (*stack.scripted).*(c.failing) = std::nullopt;
    }
    // The failed create wrote no row and the failed delete removed none.
    EXPECT_EQ(stack.count(QStringLiteral("events")), 1);
}

// An update needs the event in the loaded list; otherwise nothing is written or logged.
TEST_F(EventsCubitTest, AnUpdateOfAnEventNotListedDoesNothing) {
    stack.storedEvent(QStringLiteral("ev"), test::NodeInfoStack::kNow);
    test::await(cubit->loadData(stack.node));
    // Counted after the event is stored and loaded, so only a write by the updates below could
    // change the number.
    const std::size_t records = stack.changeRecords().size();

    EXPECT_FALSE(test::await(cubit->updateEventItem(QStringLiteral("d"), paddedId(QStringLiteral("elsewhere")), {},
                                                    QStringLiteral("Title"))));
    stack.scripted->loadFailing = QStringLiteral("Events unreadable");
    test::await(cubit->loadData(stack.node));
    // This event is stored, but after the failed load the state holds no list to find it in, so
    // the update is refused all the same.
    EXPECT_FALSE(test::await(
        cubit->updateEventItem(QStringLiteral("d"), paddedId(QStringLiteral("ev")), {}, QStringLiteral("Title"))));

    EXPECT_TRUE(logs.withMessage(QStringLiteral("Event updated")).isEmpty());
    EXPECT_EQ(stack.changeRecords().size(), records);
}

TEST_F(EventsCubitTest, AttachmentsAreAddedLoadedAndRemovedWithoutAReload) {
    const Event listed = stack.storedEvent(QStringLiteral("ev"), test::NodeInfoStack::kNow);
    test::await(cubit->loadData(stack.node));
    const int loads = stack.scripted->loads;
    // Drops the states of the load above, so that whatever is recorded from here comes from the
    // attachment calls.
    states.clear();

    const std::optional<EventAttachment> added =
        test::await(cubit->addAttachment(listed.id(), QStringLiteral("report.pdf"), QStringLiteral("attachments/r.pdf"),
                                         2048, EventAttachmentType::file));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->fileName(), QStringLiteral("report.pdf"));
    EXPECT_EQ(added->fileSize(), std::optional<qint64>(2048));
    const QList<EventAttachment> loadedAttachments = test::await(cubit->loadAttachments(listed.id()));
    ASSERT_EQ(loadedAttachments.size(), 1);
    EXPECT_EQ(loadedAttachments[0].id(), added->id());
    EXPECT_TRUE(test::await(cubit->removeAttachment(added->id())));
    EXPECT_TRUE(test::await(cubit->loadAttachments(listed.id())).isEmpty());
    test::drainEventLoop();

    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(stack.scripted->loads, loads);
    // The line for an added attachment names its event, type and file but not the new id; the one
    // for a removal carries the id alone.
    EXPECT_EQ(userAction(QStringLiteral("Attachment added to event")).data,
              std::optional<Json>(
                  Json{{"action", "create"},
                       {"entity", "eventAttachment"},
                       {"details", Json{{"eventId", listed.id()}, {"type", "file"}, {"fileName", "report.pdf"}}}}));
    EXPECT_EQ(
        userAction(QStringLiteral("Attachment removed from event")).data,
        std::optional<Json>(Json{{"action", "delete"}, {"entity", "eventAttachment"}, {"entityId", added->id()}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("addAttachment: eventId=") + listed.id() +
                               QStringLiteral(", fileName=report.pdf"))
                  .size(),
              1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("removeAttachment: attachmentId=") + added->id()).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("loadAttachments: eventId=") + listed.id()).size(), 2);
}

// Of two loads that overlap, the one started last decides what is shown, whichever finishes first.
TEST_F(EventsCubitTest, ALoadOvertakenByALaterOneShowsNothing) {
    const Event first = stack.event(QStringLiteral("first"));
    const Event second = stack.event(QStringLiteral("second"));
    stack.scripted->holdLoads = true;
    stack.scripted->eventsAnswer = QList<Event>{first};
    // Started without waiting, because awaiting a held load would not return. Each load starts
    // right after its answer is set: one event for this one, two for the next.
    detach(cubit->loadData(stack.node));
    stack.scripted->eventsAnswer = QList<Event>{first, second};
    detach(cubit->loadData(stack.node));

    // Letting the later load finish first leaves the overtaken one to come in last, which is the
    // order in which it could overwrite the list.
    stack.scripted->releaseNewestLoad();
    test::drainEventLoop();
    EXPECT_EQ(cubit->state().events().size(), 2);
    stack.scripted->releaseOldestLoad();
    test::drainEventLoop();

    // Still two events: the result of the earlier load, with its single event, was discarded.
    EXPECT_EQ(cubit->state().events().size(), 2);
}

} // namespace
} // namespace tovrin
