/*
 * Turns a field's value into the text of a change record, compares two values and looks one up by
 * name. Conversion and comparison both branch on the alternative the variant holds, so the stored
 * type decides the result.
 */
#include "core/shared/changelog/field_value.h"

#include "core/util/number_format.h"

#include <cmath>

namespace tovrin {

std::optional<QString> FieldValue::toRecordText() const {
    return std::visit(
        [](const auto& v) -> std::optional<QString> {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<V, QString>) {
                return v;
            } else if constexpr (std::is_same_v<V, qint64>) {
                return QString::number(v);
            } else if constexpr (std::is_same_v<V, double>) {
                // NaN and the infinities are spelled out first, so formatDouble gets finite
                // numbers only.
                if (std::isnan(v)) {
                    return QStringLiteral("NaN");
                }
                if (std::isinf(v)) {
                    return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
                }
                return formatDouble(v);
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? QStringLiteral("true") : QStringLiteral("false");
            } else {
                // Peers in other time zones must read the same instant.
                return v.toUtc().toIso8601String();
            }
        },
        m_value);
}

bool FieldValue::operator==(const FieldValue& other) const {
    const auto number = [](const Variant& v) -> std::optional<double> {
        if (const auto* i = std::get_if<qint64>(&v)) {
            return static_cast<double>(*i);
        }
        if (const auto* d = std::get_if<double>(&v)) {
            return *d;
        }
        return std::nullopt;
    };
    const auto a = number(m_value);
    const auto b = number(other.m_value);
    if (a && b) {
        // Two whole numbers are compared as qint64, because a double holds integers exactly only
        // up to 2^53: 9007199254740993 and 9007199254740992 would be equal after the cast.
        if (std::holds_alternative<qint64>(m_value) && std::holds_alternative<qint64>(other.m_value)) {
            return std::get<qint64>(m_value) == std::get<qint64>(other.m_value);
        }
        return *a == *b;
    }
    // Reached when at least one side is no number. Variants holding different alternatives are
    // unequal, so null differs from an empty text and true from 1.
    return m_value == other.m_value;
}

// The first match wins if a name occurs twice. The pointer leads into the map and dangles once the
// map is changed or destroyed.
const FieldValue* findField(const FieldMap& fields, const QString& key) {
    for (const auto& [name, value] : fields) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace tovrin
