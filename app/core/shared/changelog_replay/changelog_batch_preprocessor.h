#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/util/isolate_runner_interface.h"

#include <QHash>
#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// A batch in replay order, with the earliest delete time of every object the batch deletes.
struct BatchPreprocessResult {
    QList<ChangelogEntry> entries;
    QHash<QString, DateTime> deletedObjects;

    int totalCount() const { return static_cast<int>(entries.size()); }
    int affectedObjectCount() const;
    QString toString() const;

    // The computation itself, a function of its input alone: sorted by sort key (device, then local
    // index), plus the earliest delete per object.
    static BatchPreprocessResult compute(QList<ChangelogEntry> entries);
};

class ChangelogBatchPreprocessor {
public:
    virtual ~ChangelogBatchPreprocessor() = default;
    virtual QCoro::Task<BatchPreprocessResult> preprocess(QList<ChangelogEntry> entries) = 0;
};

// Sorts small batches at once and batches of kWorkerThreshold entries or more on a background worker.
class IsolateChangelogBatchPreprocessor final : public ChangelogBatchPreprocessor {
public:
    static constexpr int kWorkerThreshold = 50;

    explicit IsolateChangelogBatchPreprocessor(std::shared_ptr<IsolateRunnerInterface> runner);
    QCoro::Task<BatchPreprocessResult> preprocess(QList<ChangelogEntry> entries) override;

private:
    std::shared_ptr<IsolateRunnerInterface> m_runner;
};

} // namespace tovrin
