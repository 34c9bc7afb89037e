/*
 * Resolves the owner user through a chain of fallbacks. A stored id whose row exists wins, after a
 * possible rename. Otherwise an empty user table leads to a new owner, while a table with users
 * leads to recovery, which takes the user with the most projects or, failing that, the oldest one.
 * Creation and recovery save the owner's id, so the next start takes the short path. A repository
 * failure ends the chain and is returned, except around the rename, where the owner already read
 * is still returned.
 */
#include "features/user/domain/usecases/get_or_create_user.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <exception>

namespace tovrin {

GetOrCreateUser::GetOrCreateUser(std::shared_ptr<UserRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                                 std::shared_ptr<Clock> clock, std::shared_ptr<OwnerUserIdStorage> ownerUserIdStorage,
                                 std::shared_ptr<DeviceIdentityService> deviceIdentity)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_ownerUserIdStorage(std::move(ownerUserIdStorage)), m_deviceIdentity(std::move(deviceIdentity)),
      m_log(AppLogger::tag(QStringLiteral("GetOrCreateUser"))) {}

QCoro::Task<FailureOr<User>> GetOrCreateUser::call() {
    const std::optional<QString> storedOwnerId = m_ownerUserIdStorage->getOwnerUserId();
    if (storedOwnerId) {
        const FailureOr<std::optional<User>> stored = co_await m_repository->getUserById(*storedOwnerId);
        // A failed read is not a missing row. Going on to recovery here could make another user
        // the owner, so the failure is returned and the stored id stays as it is.
        if (stored.isLeft()) {
            co_return Left(stored.left());
        }
        if (stored.right()) {
            const User owner = *stored.right();
            const bool renamed = co_await migratePlaceholderName(owner);
            if (renamed) {
                // The caller gets the row as it now stands, with its new name and update time.
                const FailureOr<std::optional<User>> reread = co_await m_repository->getUserById(owner.userId());
                // The rename has already succeeded, so a failed or empty reread is no error: the
                // code falls through to the owner as first read, still with the old name.
                if (reread.isRight() && reread.right()) {
                    co_return Right(*reread.right());
                }
            }
            co_return Right(owner);
        }
        m_log->w(QStringLiteral("Stored owner row missing \u2014 running legacy recovery"),
                 Json{{"storedOwnerId", *storedOwnerId}});
    }

    // Reached without a stored id or with one whose row is missing. The result only shows whether
    // the table is empty; the user found is not taken as owner here.
    const FailureOr<std::optional<User>> first = co_await m_repository->getFirstUser();
    if (first.isLeft()) {
        co_return Left(first.left());
    }
    if (!first.right()) {
        // An empty database under existing preferences (a file lost or emptied): the owner keeps the id its
        // projects, records and peers know it by, when the stored id has the form of one.
        const bool keep = storedOwnerId && storedOwnerId->size() == 26;
        if (keep) {
            m_log->w(QStringLiteral("No users in the database \u2014 recreating the owner with the stored id"),
                     Json{{"storedOwnerId", *storedOwnerId}});
        }
        // With no users, a stored id of 26 characters is used again, while one of 36 characters,
        // or none, leads to a generated id.
        std::optional<QString> ownerId = keep ? storedOwnerId : std::nullopt;
        auto creation = createOwner(std::move(ownerId));
        co_return co_await std::move(creation);
    }
    co_return co_await recoverLegacyOwner();
}

// Chooses an owner among the existing users by project count, loads the row and then stores its
// id. A missing candidate or row goes to the fallback, while a failure is returned with the stored
// id untouched. If A has three projects, B has none and the stored id matches neither, A becomes
// the owner and A's id replaces the stored one.
QCoro::Task<FailureOr<User>> GetOrCreateUser::recoverLegacyOwner() {
    const FailureOr<std::optional<QString>> candidateId = co_await m_repository->getOwnerCandidateUserId();
    if (candidateId.isLeft()) {
        co_return Left(candidateId.left());
    }
    if (!candidateId.right()) {
        co_return co_await pinFirstUserAsOwner();
    }
    const FailureOr<std::optional<User>> candidate = co_await m_repository->getUserById(*candidateId.right());
    if (candidate.isLeft()) {
        co_return Left(candidate.left());
    }
    if (!candidate.right()) {
        co_return co_await pinFirstUserAsOwner();
    }
    const User owner = *candidate.right();
    co_await m_ownerUserIdStorage->setOwnerUserId(owner.userId());
    m_log->i(QStringLiteral("Legacy recovery: owner restored"), Json{{"userId", owner.userId()}});
    co_return Right(owner);
}

// The last fallback. It reads the first user again because the table may have changed during the
// awaits since call() looked.
QCoro::Task<FailureOr<User>> GetOrCreateUser::pinFirstUserAsOwner() {
    const FailureOr<std::optional<User>> first = co_await m_repository->getFirstUser();
    if (first.isLeft()) {
        co_return Left(first.left());
    }
    if (!first.right()) {
        // The stored id is not handed down to this point, so this owner gets a generated one.
        auto creation = createOwner(std::nullopt);
        co_return co_await std::move(creation);
    }
    const User owner = *first.right();
    co_await m_ownerUserIdStorage->setOwnerUserId(owner.userId());
    m_log->w(QStringLiteral("Legacy recovery fallback: pinned first-by-createdAt user as owner"),
             Json{{"userId", owner.userId()}});
    co_return Right(owner);
}

// The row is written first and the id stored second. If createUser fails, no id is stored and the
// next start can try again; the other order could leave an id that points to no row. The owner
// returned is the object built here, not a row read back.
QCoro::Task<FailureOr<User>> GetOrCreateUser::createOwner(std::optional<QString> keepId) {
    // The time is read before anything else, as the creation moment.
    const DateTime now = m_clock->now();
    const QString name = m_deviceIdentity->getDeviceName();
    const QString id = keepId ? *keepId : m_idGenerator->generate();
    const User owner(id, name, QString::fromLatin1(kDefaultNickname), QString::fromLatin1(kPlaceholderEmail), now, now);
    const FailureOr<Unit> created = co_await m_repository->createUser(owner);
    if (created.isLeft()) {
        co_return Left(created.left());
    }
    co_await m_ownerUserIdStorage->setOwnerUserId(id);
    co_return Right(owner);
}

// Changes only a name that equals the placeholder exactly, so any other name is left alone.
// "Default User" on a device named "Desk" becomes "Desk". True means the row was updated; false
// covers both nothing to do and a failure, so the caller rereads only after a change.
QCoro::Task<bool> GetOrCreateUser::migratePlaceholderName(User user) {
    if (user.name() != QLatin1String(kPlaceholderName)) {
        co_return false;
    }
    // A returned failure and a thrown exception both end up in this variable, so they share one
    // warning and one result below.
    std::optional<QString> error;
    try {
        const QString deviceName = m_deviceIdentity->getDeviceName();
        // An empty device name would erase the name, and a device named like the placeholder would
        // cause the same useless update at every start.
        if (deviceName.isEmpty() || deviceName == QLatin1String(kPlaceholderName)) {
            co_return false;
        }
        const FailureOr<Unit> updated = co_await m_repository->updateUserName(user.userId(), deviceName);
        if (updated.isLeft()) {
            error = updated.left().errorMessage();
        } else {
            m_log->i(QStringLiteral("Migrated owner name from placeholder to device name"),
                     Json{{"userId", user.userId()}, {"newName", deviceName}});
        }
    } catch (...) {
        error = describeException(std::current_exception());
    }
    if (error) {
        m_log->w(QStringLiteral("Failed to migrate owner name (will retry next launch)"), Json{{"error", *error}});
        co_return false;
    }
    co_return true;
}

} // namespace tovrin
