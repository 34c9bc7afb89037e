#pragma once

#include "core/shared/logger/files/log_sink_factory.h"

namespace tovrin {

// Real files through QFile. Its sinks flush synchronously.
class FileLogSinkFactory final : public LogSinkFactory {
public:
    void ensureDirectory(const QString& folder) override;
    std::unique_ptr<LogSink> openAppend(const QString& path) override;
    std::optional<qint64> fileSize(const QString& path) override;
    bool exists(const QString& path) override;
};

} // namespace tovrin
