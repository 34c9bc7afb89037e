#pragma once

#include "core/infrastructure/storage/preference_store.h"
#include "core/util/json.h"

namespace tovrin {

// A preference store over one ordered JSON object. Subclasses decide where the object is saved.
class JsonPreferenceStore : public PreferenceStore {
public:
    std::optional<QString> getString(const QString& key) const override;
    std::optional<qint64> getInt(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    bool containsKey(const QString& key) const override;
    QStringList keys() const override;

    bool setString(const QString& key, const QString& value) override;
    bool setInt(const QString& key, qint64 value) override;
    bool setBool(const QString& key, bool value) override;
    bool remove(const QString& key) override;
    bool clear() override;
    bool write(const QList<PreferenceWrite>& changes) override;

protected:
    explicit JsonPreferenceStore(Json values = Json::object());

    const Json& values() const { return m_values; }
    // Saves the whole object; false when it could not be saved.
    virtual bool persist() = 0;

private:
    const Json* find(const QString& key) const;
    bool put(const QString& key, Json value);
    // Saves the changed values; when that fails, goes back to `previous` and returns false.
    bool commit(Json previous);

    Json m_values;
};

// The store tests use, and the fallback when no file can be had. persist() can be told to fail.
class InMemoryPreferenceStore final : public JsonPreferenceStore {
public:
    InMemoryPreferenceStore() = default;

    void setFailWrites(bool fail) { m_failWrites = fail; }

protected:
    bool persist() override { return !m_failWrites; }

private:
    bool m_failWrites = false;
};

} // namespace tovrin
