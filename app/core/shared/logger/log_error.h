/*
 * Captures an error as text at the moment it is passed in, so that no exception object has to be
 * kept alive. The converting constructors are not explicit, so a caller can hand over an exception
 * or a plain text directly.
 */
#pragma once

#include "core/util/uncaught_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace tovrin {

// The error and stack trace given with a warning or an error entry, kept as text.
struct LogError {
    std::optional<QString> error;
    std::optional<QString> stackTrace;

    LogError() = default;
    // A null exception pointer leaves the error empty but still keeps the trace.
    LogError(std::exception_ptr exception, std::optional<QString> trace = std::nullopt)
        : error(exception ? std::optional<QString>(describeException(exception)) : std::nullopt),
          stackTrace(std::move(trace)) {}
    LogError(const std::exception& exception, std::optional<QString> trace = std::nullopt)
        : error(QString::fromUtf8(exception.what())), stackTrace(std::move(trace)) {}
    LogError(const QString& text, std::optional<QString> trace = std::nullopt)
        : error(text), stackTrace(std::move(trace)) {}

    // Needed because the one-argument constructors fill the error, not the trace.
    static LogError traceOnly(std::optional<QString> trace) {
        LogError result;
        result.stackTrace = std::move(trace);
        return result;
    }
};

} // namespace tovrin
