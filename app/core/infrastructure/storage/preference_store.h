#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The key-value preference store: strings, 64-bit integers and booleans under text keys, kept in
// the order the keys were first written. A getter answers nothing when the key is missing or holds
// another type. A setter answers false when the value could not be saved durably; the value is
// still kept for this run and saved with the next successful write.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<qint64> getInt(const QString& key) const = 0;
    virtual std::optional<bool> getBool(const QString& key) const = 0;
    virtual bool containsKey(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    virtual bool setString(const QString& key, const QString& value) = 0;
    virtual bool setInt(const QString& key, qint64 value) = 0;
    virtual bool setBool(const QString& key, bool value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual bool clear() = 0;
};

} // namespace tovrin
