/*
 * Wraps an id's text in a type of its own, so plain text can't become an id implicitly; equality
 * and hashing both rest on that text, so equal ids hash alike.
 */
#pragma once

#include <QHashFunctions>
#include <QString>

#include <utility>

namespace tovrin {

// A user's id.
class UserId {
public:
    UserId() = default;
    explicit UserId(QString value) : m_value(std::move(value)) {}

    const QString& value() const { return m_value; }
    QString toString() const { return QStringLiteral("UserId(") + m_value + QLatin1Char(')'); }

    bool operator==(const UserId&) const = default;

private:
    QString m_value;
};

inline size_t qHash(const UserId& key, size_t seed = 0) noexcept {
    return qHash(key.value(), seed);
}

} // namespace tovrin
