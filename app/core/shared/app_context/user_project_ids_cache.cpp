/*
 * Gives callers asking for the same user one shared future. getOrFetch() enters a completer in the
 * table and starts runFetch(), which completes it with the ids or, on failure, with an empty list.
 * The table and a generation counter live in a shared block that each running fetch holds too.
 */
#include "core/shared/app_context/user_project_ids_cache.h"

#include "core/util/detach.h"
#include "core/util/json.h"

#include <exception>

namespace tovrin {

UserProjectIdsCache::UserProjectIdsCache(FetchProjectIds fetch, std::shared_ptr<CategorizedLogger> logger)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->fetch = std::move(fetch);
    m_shared->logger = std::move(logger);
}

QCoro::Task<QStringList> UserProjectIdsCache::getOrFetch(const QString& userId) {
    // An entry may be still running or already answered; its future serves both cases.
    if (const auto existing = m_shared->entries.constFind(userId); existing != m_shared->entries.constEnd()) {
        return existing->future();
    }
    Completer<QStringList> completer;
    // Entered before the fetch starts: a fetch that fails at once must find its entry to remove it.
    m_shared->entries.insert(userId, completer);
    detach(runFetch(m_shared, userId, completer), QStringLiteral("UserProjectIdsCache fetch"));
    return completer.future();
}

void UserProjectIdsCache::invalidateAll() {
    ++m_shared->generation;
    m_shared->entries.clear();
}

QCoro::Task<void> UserProjectIdsCache::runFetch(std::shared_ptr<Shared> shared, QString userId,
                                                Completer<QStringList> completer) {
    // Read before the first suspension. If an entry is made at generation 0 and an invalidation
    // moves it to 1, a late failure sees 1 ≠ 0 and leaves the table alone.
    const quint64 generation = shared->generation;
    // A failed fetch forgets its own entry only: after an invalidation the entry may be a newer fetch's.
    const auto forget = [&] {
        if (shared->generation == generation) {
            shared->entries.remove(userId);
        }
    };
    try {
        auto task = shared->fetch(userId);
        const FailureOr<QStringList> result = co_await std::move(task);
        if (result.isLeft()) {
            const Json data{{"userId", userId}, {"error", result.left().errorMessage()}};
            shared->logger->w(QStringLiteral("UserProjectIdsCache: template fetch failed"), data);
            // Forgotten before completing, so a waiter that asks again does not find the failed
            // answer.
            forget();
            completer.complete(QStringList{});
            co_return;
        }
        completer.complete(result.right());
    } catch (...) {
        const Json data{{"userId", userId}};
        shared->logger->e(QStringLiteral("UserProjectIdsCache: unexpected error"), data,
                          LogError(std::current_exception()));
        forget();
        // The exception may also come after the completer was completed, and it must not be
        // completed twice.
        if (!completer.isCompleted()) {
            completer.complete(QStringList{});
        }
    }
}

} // namespace tovrin
