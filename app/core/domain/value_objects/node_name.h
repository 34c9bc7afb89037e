#pragma once

#include "core/shared/validation/text_sanitizer.h"

#include <QHashFunctions>
#include <QString>

#include <utility>

namespace tovrin {

// A node's display name, one line without control or direction characters (whatever was stored).
class NodeName {
public:
    NodeName() = default;
    explicit NodeName(const QString& value) : m_value(TextSanitizer::singleLine(value)) {}

    const QString& value() const { return m_value; }

    bool operator==(const NodeName&) const = default;

private:
    QString m_value;
};

inline size_t qHash(const NodeName& key, size_t seed = 0) noexcept {
    return qHash(key.value(), seed);
}

} // namespace tovrin
