#pragma once

#include <QHashFunctions>
#include <QString>

#include <utility>

namespace tovrin {

// A device's id, as discovery and sync know it.
class DeviceId {
public:
    DeviceId() = default;
    explicit DeviceId(QString value) : m_value(std::move(value)) {}

    const QString& value() const { return m_value; }

    bool operator==(const DeviceId&) const = default;

private:
    QString m_value;
};

inline size_t qHash(const DeviceId& key, size_t seed = 0) noexcept {
    return qHash(key.value(), seed);
}

} // namespace tovrin
