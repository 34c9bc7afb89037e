#pragma once

#include "core/error/exceptions.h"
#include "features/native_network/domain/native_network_diagnostics_service.h"
#include "support/fake_app_lifecycle_events.h"
#include "support/fake_scheduler.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin::test {

// The host's firewall answers in virtual time: each request takes `latency` and then returns the next
// queued answer (the last one again once the queue is empty; a missing rule before any), or throws
// what the answer says.
class ScriptedFirewall final : public NativeNetworkDiagnosticsService {
public:
    struct Answer {
        FirewallRuleStatus status;
        // Thrown instead of answering, as the channel does with a reply of the wrong type.
        bool typeError = false;
    };

    explicit ScriptedFirewall(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    std::chrono::milliseconds latency{0};
    std::vector<bool> prompts;

    void answer(FirewallRuleStatus status) { m_answers.push_back(Answer{std::move(status), false}); }
    void failWithTypeError() { m_answers.push_back(Answer{FirewallRuleStatus{}, true}); }

    QCoro::Task<void> startListening() override { co_return; }
    Stream<NativeNetworkEvent> events() const override { return {}; }
    QCoro::Task<FirewallRuleStatus> ensureFirewallRule(int, int, bool promptIfMissing) override {
        prompts.push_back(promptIfMissing);
        if (!m_answers.empty()) {
            m_last = m_answers.front();
            m_answers.pop_front();
        }
        const Answer next = m_last;
        if (latency.count() > 0) {
            auto wait = m_scheduler->delay(latency);
            co_await std::move(wait);
        }
        if (next.typeError) {
            throw FormatException(QStringLiteral("FirewallRuleStatus.present must be a boolean"));
        }
        co_return next.status;
    }

private:
    std::shared_ptr<FakeScheduler> m_scheduler;
    std::deque<Answer> m_answers;
    Answer m_last;
};

inline FirewallRuleStatus openFirewallStatus() {
    FirewallRuleStatus status;
    status.present = true;
    return status;
}

inline FirewallRuleStatus missingRuleStatus() {
    return FirewallRuleStatus{};
}

} // namespace tovrin::test
