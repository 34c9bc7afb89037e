#pragma once

#include "core/shared/logger/logger.h"

namespace tovrin {

// A logger bound to one category; entries carry a tag only when one is given.
class CategorizedLogger {
public:
    virtual ~CategorizedLogger() = default;

    virtual void log(LogLevel level, const QString& message, const Json& data, const LogError& error,
                     const std::optional<QString>& tag) noexcept = 0;

    // Whether an entry at this level is kept; the forms below check it before anything else.
    virtual bool isEnabled(LogLevel level) const noexcept {
        Q_UNUSED(level);
        return true;
    }

    // Without data the entry carries JSON null (see Logger).
    void v(const QString& message) noexcept;
    void d(const QString& message) noexcept;
    void i(const QString& message) noexcept;
    void w(const QString& message) noexcept;
    void e(const QString& message) noexcept;

    void v(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt) noexcept {
        logIfEnabled(LogLevel::verbose, message, data, {}, tag);
    }
    void d(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt) noexcept {
        logIfEnabled(LogLevel::debug, message, data, {}, tag);
    }
    void i(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt) noexcept {
        logIfEnabled(LogLevel::info, message, data, {}, tag);
    }
    void w(const QString& message, const Json& data, const LogError& error = {},
           const std::optional<QString>& tag = std::nullopt) noexcept {
        logIfEnabled(LogLevel::warning, message, data, error, tag);
    }
    void e(const QString& message, const Json& data, const LogError& error = {},
           const std::optional<QString>& tag = std::nullopt) noexcept {
        logIfEnabled(LogLevel::error, message, data, error, tag);
    }

    // The data is made only when the entry is kept.
    template <LogDataFactory F>
    void v(const QString& message, F&& makeData) noexcept {
        logLazily(LogLevel::verbose, message, makeData);
    }
    template <LogDataFactory F>
    void d(const QString& message, F&& makeData) noexcept {
        logLazily(LogLevel::debug, message, makeData);
    }
    template <LogDataFactory F>
    void i(const QString& message, F&& makeData) noexcept {
        logLazily(LogLevel::info, message, makeData);
    }

private:
    void logIfEnabled(LogLevel level, const QString& message, const Json& data, const LogError& error,
                      const std::optional<QString>& tag) noexcept {
        if (isEnabled(level)) {
            log(level, message, data, error, tag);
        }
    }
    template <typename F>
    void logLazily(LogLevel level, const QString& message, F& makeData) noexcept {
        if (!isEnabled(level)) {
            return;
        }
        try {
            log(level, message, makeData(), {}, std::nullopt);
        } catch (...) {
            // Logging never fails its caller, also when making the data throws.
        }
    }
};

// Forwards to the given logger, or, when none is given, to the process's core logger at the time of
// each call (so a logger made before start-up built the pipeline still logs once it exists).
class CategorizedLoggerImpl final : public CategorizedLogger {
public:
    CategorizedLoggerImpl(Logger* core, LogCategory category) : m_core(core), m_category(category) {}

    void log(LogLevel level, const QString& message, const Json& data, const LogError& error,
             const std::optional<QString>& tag) noexcept override;
    bool isEnabled(LogLevel level) const noexcept override;

private:
    Logger* m_core;
    LogCategory m_category;
};

} // namespace tovrin
