#pragma once

#include "core/error/exceptions.h"

#include <chrono>

namespace tovrin {

// An operation given a time limit did not complete within it.
class TimeoutException : public TovrinException {
public:
    TimeoutException(const QString& message, std::chrono::milliseconds duration)
        : TovrinException(message), m_duration(duration) {}

    std::chrono::milliseconds duration() const { return m_duration; }

private:
    std::chrono::milliseconds m_duration;
};

} // namespace tovrin
