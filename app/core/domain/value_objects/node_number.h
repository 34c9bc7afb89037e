#pragma once

#include <QHashFunctions>
#include <QString>

#include <utility>

namespace tovrin {

// A node's display number among its siblings, as text; computed on reading, never stored.
class NodeNumber {
public:
    NodeNumber() = default;
    explicit NodeNumber(QString value) : m_value(std::move(value)) {}

    const QString& value() const { return m_value; }

    bool operator==(const NodeNumber&) const = default;

private:
    QString m_value;
};

inline size_t qHash(const NodeNumber& key, size_t seed = 0) noexcept {
    return qHash(key.value(), seed);
}

} // namespace tovrin
