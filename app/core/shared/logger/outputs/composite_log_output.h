/*
 * Fans one log entry out to a list of outputs on the caller's thread, so the call returns only
 * after the last output has had its turn.
 */
#pragma once

#include "core/shared/logger/log_output.h"

#include <memory>
#include <vector>

namespace tovrin {

// Writes each entry to every output, in list order.
class CompositeLogOutput final : public LogOutput {
public:
    explicit CompositeLogOutput(std::vector<std::shared_ptr<LogOutput>> outputs) : m_outputs(std::move(outputs)) {}

    void write(const LogEntry& entry) override {
        // The pointers are used without a check, so the list must hold no null.
        for (const auto& output : m_outputs) {
            output->write(entry);
        }
    }
    const std::vector<std::shared_ptr<LogOutput>>& outputs() const { return m_outputs; }

private:
    std::vector<std::shared_ptr<LogOutput>> m_outputs;
};

} // namespace tovrin
