#pragma once

#include "core/util/isolate_runner_interface.h"

namespace tovrin::test {

// Runs "background" computations at once on the calling thread, counting them.
class InlineIsolateRunner final : public IsolateRunnerInterface {
public:
    int jobsRun() const { return m_jobsRun; }

protected:
    QCoro::Task<void> runJob(std::function<void()> job) override {
        ++m_jobsRun;
        job();
        co_return;
    }

private:
    int m_jobsRun = 0;
};

} // namespace tovrin::test
