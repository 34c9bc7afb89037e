#pragma once

#include "core/shared/logger/logger.h"

namespace tovrin {

// A logger bound to one tag; its entries have the category general.
class TaggedLogger {
public:
    virtual ~TaggedLogger() = default;

    virtual void log(LogLevel level, const QString& message, const Json& data, const LogError& error) noexcept = 0;

    // Without data the entry carries JSON null (see Logger).
    void v(const QString& message) noexcept;
    void d(const QString& message) noexcept;
    void i(const QString& message) noexcept;
    void w(const QString& message) noexcept;
    void e(const QString& message) noexcept;

    void v(const QString& message, const Json& data) noexcept { log(LogLevel::verbose, message, data, {}); }
    void d(const QString& message, const Json& data) noexcept { log(LogLevel::debug, message, data, {}); }
    void i(const QString& message, const Json& data) noexcept { log(LogLevel::info, message, data, {}); }
    void w(const QString& message, const Json& data, const LogError& error = {}) noexcept {
        log(LogLevel::warning, message, data, error);
    }
    void e(const QString& message, const Json& data, const LogError& error = {}) noexcept {
        log(LogLevel::error, message, data, error);
    }
};

// Forwards to the given logger, or, when none is given, to the process's core logger at the time of
// each call.
class TaggedLoggerImpl final : public TaggedLogger {
public:
    TaggedLoggerImpl(Logger* core, QString tag) : m_core(core), m_tag(std::move(tag)) {}

    void log(LogLevel level, const QString& message, const Json& data, const LogError& error) noexcept override;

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
};

} // namespace tovrin
