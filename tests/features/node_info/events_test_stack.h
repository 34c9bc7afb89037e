#pragma once

#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/completer.h"
#include "features/node_info/domain/usecases/add_event_attachment.h"
#include "features/node_info/domain/usecases/create_event.h"
#include "features/node_info/domain/usecases/delete_event.h"
#include "features/node_info/domain/usecases/load_event_attachments.h"
#include "features/node_info/domain/usecases/load_events.h"
#include "features/node_info/domain/usecases/remove_event_attachment.h"
#include "features/node_info/domain/usecases/update_event.h"
#include "features/node_info/node_info_repository_stack.h"
#include "features/node_info/presentation/state/events_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>

#include <deque>
#include <memory>
#include <optional>

namespace tovrin::test {

// Lets the event screens' timers (toasts, sheets, animations), queued calls and deferred deletions run
// out, in virtual time.
inline void settleEventScreens(FakeScheduler& scheduler) {
    for (int i = 0; i < 4; ++i) {
        // File copies run on workers; their ends are delivered to the loop.
        test::drainWorkersAndEventLoop();
        scheduler.advance(std::chrono::milliseconds(400));
        drainEventLoop();
        flushDeletes();
    }
    QCoreApplication::sendPostedEvents();
}

// The real event storage, with the failures and answers a test asks for. A set failure message makes
// that operation fail with it; `eventsAnswer` and `attachmentsAnswer` replace what a load finds; while
// `holdLoads` is set an events load waits until releaseOldestLoad().
class ScriptedEventRepository final : public EventRepository {
public:
    explicit ScriptedEventRepository(std::shared_ptr<EventRepository> inner) : m_inner(std::move(inner)) {}

    std::optional<QString> loadFailing;
    std::optional<QString> createFailing;
    std::optional<QString> updateFailing;
    std::optional<QString> deleteFailing;
    std::optional<QString> attachmentsFailing;
    std::optional<QString> addFailing;
    std::optional<QString> removeFailing;
    std::optional<QList<Event>> eventsAnswer;
    std::optional<QList<EventAttachment>> attachmentsAnswer;
    bool holdLoads = false;
    int loads = 0;
    int attachmentLoads = 0;

    QCoro::Task<FailureOr<QList<Event>>> getEventsByNodeId(QString nodeId) override {
        ++loads;
        const std::optional<QString> failure = loadFailing;
        const std::optional<QList<Event>> answer = eventsAnswer;
        if (holdLoads) {
            Completer<void> gate;
            m_gates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        if (failure) {
            co_return Left(Failure(*failure));
        }
        if (answer) {
            co_return Right(*answer);
        }
        auto inner = m_inner->getEventsByNodeId(nodeId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<qint64>> createEvent(Event event) override {
        if (createFailing) {
            co_return Left(Failure(*createFailing));
        }
        auto inner = m_inner->createEvent(event);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> updateEvent(Event event) override {
        if (updateFailing) {
            co_return Left(Failure(*updateFailing));
        }
        auto inner = m_inner->updateEvent(event);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> deleteEvent(QString eventId) override {
        if (deleteFailing) {
            co_return Left(Failure(*deleteFailing));
        }
        auto inner = m_inner->deleteEvent(eventId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<QList<EventAttachment>>> getAttachmentsByEventId(QString eventId) override {
        ++attachmentLoads;
        if (attachmentsFailing) {
            co_return Left(Failure(*attachmentsFailing));
        }
        if (attachmentsAnswer) {
            co_return Right(*attachmentsAnswer);
        }
        auto inner = m_inner->getAttachmentsByEventId(eventId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<qint64>> addAttachment(EventAttachment attachment) override {
        if (addFailing) {
            co_return Left(Failure(*addFailing));
        }
        auto inner = m_inner->addAttachment(attachment);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> removeAttachment(QString attachmentId) override {
        if (removeFailing) {
            co_return Left(Failure(*removeFailing));
        }
        auto inner = m_inner->removeAttachment(attachmentId);
        co_return co_await std::move(inner);
    }

    // Lets the load that has waited longest go on.
    void releaseOldestLoad() {
        if (m_gates.empty()) {
            return;
        }
        Completer<void> gate = m_gates.front();
        m_gates.pop_front();
        gate.complete();
    }
    // Lets the load that started last go on.
    void releaseNewestLoad() {
        if (m_gates.empty()) {
            return;
        }
        Completer<void> gate = m_gates.back();
        m_gates.pop_back();
        gate.complete();
    }

private:
    std::shared_ptr<EventRepository> m_inner;
    std::deque<Completer<void>> m_gates;
};

// The event storage of NodeInfoRepositoryStack behind a scripted repository, the seven event use cases
// over it, and an image storage service whose storage folder is a fresh folder of the test.
struct EventsStack : NodeInfoRepositoryStack {
    std::shared_ptr<ScriptedEventRepository> scripted = std::make_shared<ScriptedEventRepository>(events);
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    QString storageFolder = makeTestSubdir(QStringLiteral("storage"));
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([folder = storageFolder]() -> QCoro::Task<QString> { co_return folder; });

    EventsStack() {
        await(storage->initialize());
        QDir(storageFolder).mkpath(QStringLiteral("attachments"));
    }

    std::shared_ptr<EventsCubit> makeEventsCubit() {
        return std::make_shared<EventsCubit>(
            std::make_shared<LoadEvents>(scripted), std::make_shared<CreateEvent>(scripted, ids, clock),
            std::make_shared<UpdateEvent>(scripted, clock), std::make_shared<DeleteEvent>(scripted),
            std::make_shared<LoadEventAttachments>(scripted),
            std::make_shared<AddEventAttachment>(scripted, ids, clock),
            std::make_shared<RemoveEventAttachment>(scripted));
    }

    // An event of the stack's node stored without the use cases, created at the given time.
    Event storedEvent(const QString& stem, const DateTime& at, QStringList tags = {}) {
        const EventModel model = event(stem, std::move(tags), at);
        parts.eventWriteOps->createEvent(model);
        return model;
    }

    // An attachment row of the event; its file is written under the storage folder at `storedPath` when
    // `onDisk` is set (a path that leaves the storage folder is written nowhere).
    EventAttachment storedAttachment(const QString& stem, const QString& eventId, EventAttachmentType type,
                                     const QString& storedPath, bool onDisk) {
        const EventAttachmentModel model(paddedId(stem), eventId, type, storedPath, stem + QStringLiteral(".bin"),
                                         std::nullopt, kNow);
        parts.eventWriteOps->addAttachment(model);
        if (onDisk) {
            writeTextFile(storageFolder + QLatin1Char('/') + storedPath, QByteArray("content"));
        }
        return model;
    }
};

} // namespace tovrin::test
