#pragma once

#include "core/util/isolate_runner_interface.h"

namespace tovrin {

// Runs each computation on a worker thread of Qt's global pool and resumes on the event loop.
class IsolateRunner final : public IsolateRunnerInterface {
protected:
    QCoro::Task<void> runJob(std::function<void()> job) override;
};

} // namespace tovrin
