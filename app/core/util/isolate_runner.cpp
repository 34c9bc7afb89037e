#include "core/util/isolate_runner.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace tovrin {

QCoro::Task<void> IsolateRunner::runJob(std::function<void()> job) {
    // Keep the future in the frame: a temporary would not outlive the suspension.
    QFuture<void> future = QtConcurrent::run(std::move(job));
    co_await future;
}

} // namespace tovrin
