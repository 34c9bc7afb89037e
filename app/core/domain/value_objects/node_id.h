/*
 * Gives node ids their own type, so a plain QString does not convert silently; equality and hash
 * both use the text, which is stored unchecked.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <utility>

namespace tovrin {

// A node's id (a ULID).
class NodeId {
public:
    NodeId() = default;
    explicit NodeId(QString value) : m_value(std::move(value)) {}

    const QString& value() const { return m_value; }

    bool operator==(const NodeId&) const = default;

private:
    QString m_value;
};

inline size_t qHash(const NodeId& key, size_t seed = 0) noexcept {
    return qHash(key.value(), seed);
}

} // namespace tovrin
