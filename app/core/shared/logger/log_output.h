#pragma once

#include "core/shared/logger/log_entry.h"

namespace tovrin {

// Where entries go (console, in-memory history, session file, or all of them). write must not throw.
class LogOutput {
public:
    virtual ~LogOutput() = default;
    virtual void write(const LogEntry& entry) = 0;
};

} // namespace tovrin
