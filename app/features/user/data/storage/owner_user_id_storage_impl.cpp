/*
 * Keeps the owner's user id in the preference store under one fixed key. A write reads the old
 * value, stores the new one and then logs according to the difference between them.
 */
#include "features/user/data/storage/owner_user_id_storage_impl.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

OwnerUserIdStorageImpl::OwnerUserIdStorageImpl(std::shared_ptr<PreferenceStore> preferences)
    : m_preferences(std::move(preferences)), m_log(AppLogger::tag(QStringLiteral("OwnerUserIdStorage"))) {}

std::optional<QString> OwnerUserIdStorageImpl::getOwnerUserId() const {
    return m_preferences->getString(QString::fromLatin1(kOwnerUserIdKey));
}

QCoro::Task<void> OwnerUserIdStorageImpl::setOwnerUserId(QString userId) {
    // Must be read before the write, or the comparison below would see the new id and miss a
    // change of owner.
    const std::optional<QString> previous = getOwnerUserId();
    // A write that is not durable still holds for this run and is saved with the next write.
    m_preferences->setString(QString::fromLatin1(kOwnerUserIdKey), userId);
    if (!previous) {
        m_log->i(QStringLiteral("Owner user id persisted"), Json{{"userId", userId}});
    } else if (*previous != userId) {
        m_log->w(QStringLiteral("Owner user id CHANGED \u2014 should only happen during legacy recovery"),
                 Json{{"previous", *previous}, {"next", userId}});
    }
    // Nothing is awaited here; this statement is what makes the function a coroutine and so
    // produces the task it returns.
    co_return;
}

} // namespace tovrin
