#pragma once

#include "core/shared/logger/files/log_sink.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

// The file system as the log writer sees it, so that tests can give it devices that stall or fail.
class LogSinkFactory {
public:
    virtual ~LogSinkFactory() = default;

    // Creates the folder with its parents when missing; throws when it cannot.
    virtual void ensureDirectory(const QString& folder) = 0;
    // Opens the file for appending, creating it when missing; throws when it cannot.
    virtual std::unique_ptr<LogSink> openAppend(const QString& path) = 0;
    // The file's length in bytes, or none when there is no such file.
    virtual std::optional<qint64> fileSize(const QString& path) = 0;
    virtual bool exists(const QString& path) = 0;
};

} // namespace tovrin
