#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "core/util/stream.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

// The ids of a user's projects, fetched once per user and shared by the start-up code of discovery
// and sync. A successful answer is kept until the projects change (`invalidateAll`, wired to the
// database's changes of the projects table); a failed one is forgotten so that the next call fetches
// again.
class UserProjectIdsCache {
public:
    // Asks for the ids of the user's projects, in the order they should be reported.
    using FetchProjectIds = std::function<QCoro::Task<FailureOr<QStringList>>(const QString& userId)>;

    explicit UserProjectIdsCache(FetchProjectIds fetch,
                                 std::shared_ptr<CategorizedLogger> logger = AppLogger::discovery());

    // Never fails: an error gives an empty list and a log line. Callers asking while a fetch for the
    // same user is running share that fetch.
    QCoro::Task<QStringList> getOrFetch(const QString& userId);

    // Whether a fetch for the user is running or has succeeded.
    bool hasEntry(const QString& userId) const { return m_shared->entries.contains(userId); }

    // Forgets every answer: the next call for any user fetches again. A fetch still running completes
    // for those already waiting on it.
    void invalidateAll();
    // Keeps the subscription that calls invalidateAll for as long as the cache lives.
    void keepRefreshedBy(Subscription subscription) { m_refresh = std::move(subscription); }

private:
    // Shared with running fetches, so one that finishes after the cache is gone touches nothing freed.
    struct Shared {
        FetchProjectIds fetch;
        std::shared_ptr<CategorizedLogger> logger;
        QHash<QString, Completer<QStringList>> entries;
        quint64 generation = 0; // moves on with every invalidation
    };

    static QCoro::Task<void> runFetch(std::shared_ptr<Shared> shared, QString userId, Completer<QStringList> completer);

    std::shared_ptr<Shared> m_shared;
    std::optional<Subscription> m_refresh;
};

} // namespace tovrin
