#pragma once

#include "core/shared/logger/logger.h"

namespace tovrin {

// A logger bound to one tag; its entries have the category general.
class TaggedLogger {
public:
    virtual ~TaggedLogger() = default;

    virtual void log(LogLevel level, const QString& message, const Json& data, const LogError& error) noexcept = 0;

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

    void v(const QString& message, const Json& data) noexcept { logIfEnabled(LogLevel::verbose, message, data, {}); }
    void d(const QString& message, const Json& data) noexcept { logIfEnabled(LogLevel::debug, message, data, {}); }
    void i(const QString& message, const Json& data) noexcept { logIfEnabled(LogLevel::info, message, data, {}); }
    void w(const QString& message, const Json& data, const LogError& error = {}) noexcept {
        logIfEnabled(LogLevel::warning, message, data, error);
    }
    void e(const QString& message, const Json& data, const LogError& error = {}) noexcept {
        logIfEnabled(LogLevel::error, message, data, error);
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
    void logIfEnabled(LogLevel level, const QString& message, const Json& data, const LogError& error) noexcept {
        if (isEnabled(level)) {
            log(level, message, data, error);
        }
    }
    template <typename F>
    void logLazily(LogLevel level, const QString& message, F& makeData) noexcept {
        if (!isEnabled(level)) {
            return;
        }
        try {
            log(level, message, makeData(), {});
        } catch (...) {
            // Logging never fails its caller, also when making the data throws.
        }
    }
};

// Forwards to the given logger, or, when none is given, to the process's core logger at the time of
// each call.
class TaggedLoggerImpl final : public TaggedLogger {
public:
    TaggedLoggerImpl(Logger* core, QString tag) : m_core(core), m_tag(std::move(tag)) {}

    void log(LogLevel level, const QString& message, const Json& data, const LogError& error) noexcept override;
    bool isEnabled(LogLevel level) const noexcept override;

    const QString& tagName() const { return m_tag; }

private:
    Logger* m_core;
    QString m_tag;
};

// Ignores every call.
class NoopTaggedLogger final : public TaggedLogger {
public:
    static std::shared_ptr<TaggedLogger> shared();

    void log(LogLevel, const QString&, const Json&, const LogError&) noexcept override {}
    bool isEnabled(LogLevel) const noexcept override { return false; }
};

} // namespace tovrin
