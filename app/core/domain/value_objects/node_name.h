#pragma once

#include <QHashFunctions>
#include <QString>

#include <utility>

namespace tovrin {

// A node's display name.
class NodeName {
public:
    NodeName() = default;
    explicit NodeName(QString value) : m_value(std::move(value)) {}

    const QString& value() const { return m_value; }

    bool operator==(const NodeName&) const = default;

private:
    QString m_value;
};

inline size_t qHash(const NodeName& key, size_t seed = 0) noexcept {
    return qHash(key.value(), seed);
}

} // namespace tovrin
