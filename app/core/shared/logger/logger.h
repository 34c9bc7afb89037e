#pragma once

#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_error.h"
#include "core/shared/logger/log_level.h"
#include "core/util/json_fwd.h"

#include <QString>

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>

namespace tovrin {

class CategorizedLogger;
class TaggedLogger;

// A callable that makes an entry's data only when the entry is kept (`[&] { return Json{...}; }`).
template <typename F>
concept LogDataFactory =
    std::is_class_v<std::remove_cvref_t<F>> && std::invocable<F&> && !std::is_same_v<std::remove_cvref_t<F>, Json>;

// The logging operations. Data is a JSON object (null for none). Logging never throws.
class Logger {
public:
    virtual ~Logger() = default;

    virtual void log(LogLevel level, const QString& message, const Json& data, const LogError& error,
                     const std::optional<QString>& tag, LogCategory category) noexcept = 0;

    // Whether an entry at this level is kept; a caller may skip building its data when not.
    virtual bool isEnabled(LogLevel level) const noexcept {
        Q_UNUSED(level);
        return true;
    }

    // Without data the entry carries JSON null; these live in the source so that callers need not see
    // the JSON library.
    void v(const QString& message) noexcept;
    void d(const QString& message) noexcept;
    void i(const QString& message) noexcept;
    void w(const QString& message) noexcept;
    void e(const QString& message) noexcept;

    void v(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt,
           LogCategory category = LogCategory::general) noexcept {
        log(LogLevel::verbose, message, data, {}, tag, category);
    }
    void d(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt,
           LogCategory category = LogCategory::general) noexcept {
        log(LogLevel::debug, message, data, {}, tag, category);
    }
    void i(const QString& message, const Json& data, const std::optional<QString>& tag = std::nullopt,
           LogCategory category = LogCategory::general) noexcept {
        log(LogLevel::info, message, data, {}, tag, category);
    }
    void w(const QString& message, const Json& data, const LogError& error = {},
           const std::optional<QString>& tag = std::nullopt, LogCategory category = LogCategory::general) noexcept {
        log(LogLevel::warning, message, data, error, tag, category);
    }
    void e(const QString& message, const Json& data, const LogError& error = {},
           const std::optional<QString>& tag = std::nullopt, LogCategory category = LogCategory::general) noexcept {
        log(LogLevel::error, message, data, error, tag, category);
    }

    // Cheap loggers bound to this logger and a category or a tag; made anew on every call.
    std::shared_ptr<CategorizedLogger> category(LogCategory category);
    std::shared_ptr<TaggedLogger> tag(const QString& name);
};

} // namespace tovrin
