#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tovrin {

// One change of a multi-key write: a value to store under the key, or the key's removal.
struct PreferenceWrite {
    QString key;
    std::variant<std::monostate, QString, qint64, bool> value; // monostate: remove the key

    static PreferenceWrite string(QString key, QString value) { return {std::move(key), std::move(value)}; }
    static PreferenceWrite integer(QString key, qint64 value) { return {std::move(key), value}; }
    static PreferenceWrite boolean(QString key, bool value) { return {std::move(key), value}; }
    static PreferenceWrite removal(QString key) { return {std::move(key), std::monostate()}; }
};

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
    // Applies every change, in order, as one save: a reader (also after a crash) sees all of them or
    // none. False, with nothing changed, when the save failed.
    virtual bool write(const QList<PreferenceWrite>& changes) = 0;
};

} // namespace tovrin
