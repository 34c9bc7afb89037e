#pragma once

#include "core/shared/logger/logger.h"

namespace tovrin {

// A logger bound to one category; entries carry a tag only when one is given.
class CategorizedLogger {
public:
    virtual ~CategorizedLogger() = default;

    virtual void log(LogLevel level, const QString& message, const Json& data, const LogError& error,
                     const std::optional<QString>& tag) noexcept = 0;

    // Without data the entry carries JSON null (see Logger).
    void v(const QString& message) noexcept;
    void d(const QString& message) noexcept;
    void i(const QString& message) noexcept;
    void w(const QString& message) noexcept;
    void e(const QString& message) noexcept;

    void v(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt) noexcept {
        log(LogLevel::verbose, message, data, {}, tag);
    }
    void d(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt) noexcept {
        log(LogLevel::debug, message, data, {}, tag);
    }
    void i(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt) noexcept {
        log(LogLevel::info, message, data, {}, tag);
    }
    void w(const QString& message, const Json& data, const LogError& error = {},
           const std::optional<QString>& tag = std::nullopt) noexcept {
        log(LogLevel::warning, message, data, error, tag);
    }
    void e(const QString& message, const Json& data, const LogError& error = {},
           const std::optional<QString>& tag = std::nullopt) noexcept {
        log(LogLevel::error, message, data, error, tag);
    }
};

// Forwards to the given logger, or, when none is given, to the process's core logger at the time of
// each call (so a logger made before start-up built the pipeline still logs once it exists).
class CategorizedLoggerImpl final : public CategorizedLogger {
public:
    CategorizedLoggerImpl(Logger* core, LogCategory category) : m_core(core), m_category(category) {}

    void log(LogLevel level, const QString& message, const Json& data, const LogError& error,
             const std::optional<QString>& tag) noexcept override;

private:
    Logger* m_core;
    LogCategory m_category;
};

} // namespace tovrin
