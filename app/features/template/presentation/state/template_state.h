#pragma once

#include "features/template/domain/entities/template_entity.h"

#include <QList>
#include <QString>

#include <variant>

namespace tovrin {

struct TemplateInitial {
    bool operator==(const TemplateInitial&) const = default;
};
struct TemplateLoading {
    bool operator==(const TemplateLoading&) const = default;
};
// In query order: newest added first.
struct TemplatesLoaded {
    QList<TemplateEntity> templates;
    bool operator==(const TemplatesLoaded&) const = default;
};
struct TemplateError {
    QString message;
    bool operator==(const TemplateError&) const = default;
};

// The templates list's state.
class TemplateState {
public:
    using Value = std::variant<TemplateInitial, TemplateLoading, TemplatesLoaded, TemplateError>;

    TemplateState() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T> TemplateState(T value)
        : m_value(std::move(value)) {} // NOLINT: implicit by design

    const Value& value() const { return m_value; }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }

    QString toString() const;
    bool operator==(const TemplateState&) const = default;

private:
    Value m_value;
};

struct CreateTemplateInitial {
    bool operator==(const CreateTemplateInitial&) const = default;
};
struct CreateTemplateLoading {
    bool operator==(const CreateTemplateLoading&) const = default;
};
struct CreateTemplateSuccess {
    bool operator==(const CreateTemplateSuccess&) const = default;
};
struct CreateTemplateError {
    QString message;
    bool operator==(const CreateTemplateError&) const = default;
};

// The state of every change to templates (create, update, rename, duplicate, delete).
class CreateTemplateState {
public:
    using Value =
        std::variant<CreateTemplateInitial, CreateTemplateLoading, CreateTemplateSuccess, CreateTemplateError>;

    CreateTemplateState() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T> CreateTemplateState(T value)
        : m_value(std::move(value)) {} // NOLINT: implicit by design

    const Value& value() const { return m_value; }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }

    QString toString() const;
    bool operator==(const CreateTemplateState&) const = default;

private:
    Value m_value;
};

} // namespace tovrin
