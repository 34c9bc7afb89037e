/*
 * Puts received change records into replay order and notes the earliest delete time of each object
 * they delete. The sort itself is a static function of its input, so it can run either inline or
 * on a background worker. A small batch is computed at once, and a batch at the threshold or above
 * is awaited from the runner. Both ways end in the same compute(), so the result does not depend
 * on the path.
 */
#include "core/shared/changelog_replay/changelog_batch_preprocessor.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/monotonic_clock.h"

#include <QSet>

#include <algorithm>

namespace tovrin {

namespace {

Json deletedIds(const BatchPreprocessResult& result) {
    Json ids = Json::array();
    for (auto it = result.deletedObjects.constBegin(); it != result.deletedObjects.constEnd(); ++it) {
        ids.push_back(it.key());
    }
    return ids;
}

} // namespace

// Counts distinct object ids, so ten field changes of one object count as 1.
int BatchPreprocessResult::affectedObjectCount() const {
    QSet<QString> objects;
    for (const ChangelogEntry& entry : entries) {
        objects.insert(entry.objectId);
    }
    return static_cast<int>(objects.size());
}

QString BatchPreprocessResult::toString() const {
    return QStringLiteral("BatchPreprocessResult(entries: %1, deleted: %2)")
        .arg(entries.size())
        .arg(deletedObjects.size());
}

// Sorts small pairs of key and position first, then moves or copies each entry once into its
// place. For one device, index 2 gives a key ending in 0000000002 and index 10 one ending in
// 0000000010, so 2 comes first, which unpadded text would not give.
BatchPreprocessResult BatchPreprocessResult::compute(QList<ChangelogEntry> entries) {
    BatchPreprocessResult result;
    // Each key is built once; equal keys keep their received order.
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(static_cast<std::size_t>(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        keys.emplace_back(entries.at(i).sortKey(), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<ChangelogEntry> sorted;
    sorted.reserve(entries.size());
    // A list still shared with the caller is read, not detached: detaching would copy every entry once more.
    const bool owned = entries.isDetached();
    for (const auto& [key, index] : keys) {
        if (owned) {
            // Each index occurs once in keys, so no entry is read after it was moved from.
            sorted.append(std::move(entries[index]));
        } else {
            sorted.append(entries.at(index));
        }
    }
    entries = std::move(sorted);
    for (const ChangelogEntry& entry : entries) {
        if (entry.actionType != ChangelogActionType::deletion) {
            continue;
        }
        // Deletes of one object at 10:00 and 09:00 leave 09:00, whichever is met first. Replay
        // compares other changes of the object with this time.
        const auto it = result.deletedObjects.find(entry.objectId);
        if (it == result.deletedObjects.end()) {
            result.deletedObjects.insert(entry.objectId, entry.createdAt);
        } else if (entry.createdAt.isBefore(*it)) {
            *it = entry.createdAt;
        }
    }
    result.entries = std::move(entries);
    return result;
}

IsolateChangelogBatchPreprocessor::IsolateChangelogBatchPreprocessor(std::shared_ptr<IsolateRunnerInterface> runner)
    : m_runner(std::move(runner)) {}

QCoro::Task<BatchPreprocessResult> IsolateChangelogBatchPreprocessor::preprocess(QList<ChangelogEntry> entries) {
    const auto log = AppLogger::tag(QStringLiteral("ChangelogBatchPreprocessor"));
    if (entries.isEmpty()) {
        co_return BatchPreprocessResult();
    }
    Json data = Json::object();
    data["inputSize"] = static_cast<qint64>(entries.size());
    data["threshold"] = kWorkerThreshold;
    // 49 entries are sorted here without suspending; 50 go to the worker.
    if (entries.size() < kWorkerThreshold) {
        log->d(QStringLiteral("Preprocessing synchronously (below threshold)"), data);
        BatchPreprocessResult result = BatchPreprocessResult::compute(std::move(entries));
        if (!result.deletedObjects.isEmpty()) {
            Json warning = Json::object();
            warning["inputSize"] = result.totalCount();
            warning["deletedObjectIds"] = deletedIds(result);
            log->w(QStringLiteral("Preprocess detected DELETE entries \u2014 delete-wins will skip non-DELETEs"),
                   warning);
        }
        co_return result;
    }
    log->d(QStringLiteral("Preprocessing in Isolate (above threshold)"), data);
    const SteadyMonotonicClock stopwatch;
    const qint64 start = stopwatch.elapsedMicroseconds();
    // The size is read before the list is moved into the worker call, as the log line afterwards
    // needs it.
    const qint64 inputSize = static_cast<qint64>(entries.size());
    BatchPreprocessResult result = co_await m_runner->run(&BatchPreprocessResult::compute, std::move(entries));
    Json done = Json::object();
    done["inputSize"] = inputSize;
    done["durationMs"] = (stopwatch.elapsedMicroseconds() - start) / 1000;
    done["usedIsolate"] = true;
    done["deletedObjectIds"] = deletedIds(result);
    log->d(QStringLiteral("Preprocessing completed"), done);
    co_return result;
}

} // namespace tovrin
