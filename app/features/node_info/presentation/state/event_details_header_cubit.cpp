/*
 * Resolves a user id to a display name through an injected asynchronous function and emits one
 * resolved state, found or not. The cubit may be deleted while the lookup is suspended, so the
 * code after the await works from locals and a guard pointer.
 */
#include "features/node_info/presentation/state/event_details_header_cubit.h"

#include "core/shared/logger/app_logger.h"

#include <QPointer>

#include <exception>

namespace tovrin {

EventDetailsHeaderCubit::EventDetailsHeaderCubit(CreatorNameFunction creatorName, QObject* parent)
    : Cubit<EventDetailsHeaderState>(EventDetailsHeaderInitial{}, parent), m_creatorName(std::move(creatorName)) {}

QCoro::Task<void> EventDetailsHeaderCubit::load(QString userId) {
    const QPointer<EventDetailsHeaderCubit> guard(this);
    // The copy lives in the coroutine frame, so the function object and its captures outlast the
    // cubit if that is deleted during the await.
    const CreatorNameFunction creatorName = m_creatorName;
    // Stays empty when either catch runs, so a failed lookup and an unknown name emit the same
    // state.
    std::optional<QString> name;
    // The header still shows the event when its creator cannot be looked up: the name is then none.
    try {
        auto resolving = creatorName(userId);
        name = co_await std::move(resolving);
    } catch (const std::exception& error) {
        AppLogger::tag(QStringLiteral("EventDetailsHeaderCubit"))
            ->e(QStringLiteral("creator name lookup failed: ") + QString::fromUtf8(error.what()));
    } catch (...) {
        AppLogger::tag(QStringLiteral("EventDetailsHeaderCubit"))->e(QStringLiteral("creator name lookup failed"));
    }
    if (!guard.isNull()) {
        guard->safeEmit(EventDetailsHeaderResolved{name});
    }
}

} // namespace tovrin
