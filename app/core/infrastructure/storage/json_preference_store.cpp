/*
 * Implements typed preferences over a JSON object held in memory. Getters look a key up through
 * find() and copy the value out only if its type fits. Changes follow one pattern: copy the old
 * object, alter m_values, then let commit() call the subclass's persist() and restore the copy if
 * saving fails.
 */
#include "core/infrastructure/storage/json_preference_store.h"

#include <limits>
#include <utility>

namespace tovrin {

JsonPreferenceStore::JsonPreferenceStore(Json values) : m_values(std::move(values)) {
    // The other methods rely on m_values being an object: erasing by key or inserting a key would
    // throw on an array or a number.
    if (!m_values.is_object()) {
        m_values = Json::object();
    }
}

// The pointer leads into m_values and holds only until the next change, so getters use it at once.
const Json* JsonPreferenceStore::find(const QString& key) const {
    const auto it = m_values.find(key.toStdString());
    return it == m_values.end() ? nullptr : &*it;
}

std::optional<QString> JsonPreferenceStore::getString(const QString& key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<QString>();
}

std::optional<qint64> JsonPreferenceStore::getInt(const QString& key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The JSON library parses non-negative integers as unsigned, while setInt() stores signed
    // ones, so both forms must be read. A fractional number such as 3.0 matches neither branch.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<qint64>();
    }
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more would turn negative in the cast, so it counts
        // as no value.
        if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return static_cast<qint64>(unsignedValue);
        }
    }
    return std::nullopt;
}

std::optional<bool> JsonPreferenceStore::getBool(const QString& key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

bool JsonPreferenceStore::containsKey(const QString& key) const {
    return find(key) != nullptr;
}

QStringList JsonPreferenceStore::keys() const {
    QStringList result;
    for (const auto& [key, value] : m_values.items()) {
        result << QString::fromStdString(key);
    }
    return result;
}

// `previous` must be copied before the change, or there would be nothing to go back to.
bool JsonPreferenceStore::commit(Json previous) {
    if (persist()) {
        return true;
    }
    // The stored file still holds the old values: so does this store, and the caller is told.
    m_values = std::move(previous);
    return false;
}

bool JsonPreferenceStore::put(const QString& key, Json value) {
    Json previous = m_values;
    // An existing key keeps its place; a new key goes last.
    m_values[key.toStdString()] = std::move(value);
    return commit(std::move(previous));
}

bool JsonPreferenceStore::setString(const QString& key, const QString& value) {
    return put(key, value);
}

bool JsonPreferenceStore::setInt(const QString& key, qint64 value) {
    return put(key, static_cast<std::int64_t>(value));
}

bool JsonPreferenceStore::setBool(const QString& key, bool value) {
    return put(key, value);
}

bool JsonPreferenceStore::remove(const QString& key) {
    Json previous = m_values;
    // A missing key already satisfies the request, so it succeeds without a save.
    if (m_values.erase(key.toStdString()) == 0) {
        return true;
    }
    return commit(std::move(previous));
}

bool JsonPreferenceStore::write(const QList<PreferenceWrite>& changes) {
    Json previous = m_values;
    // Changes apply in order, so for a repeated key the last one decides.
    for (const PreferenceWrite& change : changes) {
        const std::string key = change.key.toStdString();
        if (std::holds_alternative<std::monostate>(change.value)) {
            m_values.erase(key);
        } else if (const auto* text = std::get_if<QString>(&change.value)) {
            m_values[key] = *text;
        } else if (const auto* number = std::get_if<qint64>(&change.value)) {
            m_values[key] = static_cast<std::int64_t>(*number);
        } else {
            m_values[key] = std::get<bool>(change.value);
        }
    }
    // A batch that leaves everything as it was, such as removing a missing key, succeeds without a
    // save; put() has no such test and saves even an equal value.
    if (m_values == previous) {
        return true;
    }
    return commit(std::move(previous));
}

bool JsonPreferenceStore::clear() {
    // The exchange empties the store and hands over the old object in one step, so no copy is
    // needed for the rollback.
    Json previous = std::exchange(m_values, Json::object());
    return commit(std::move(previous));
}

} // namespace tovrin
