#pragma once

#include "core/shared/logger/files/log_file_context.h"

namespace tovrin {

// Tells the writer what to name its files after. Never throws.
class LogFileContextResolver {
public:
    virtual ~LogFileContextResolver() = default;
    virtual LogFileContext resolve() = 0;
};

} // namespace tovrin
