#pragma once

#include "core/util/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// Announcement values as they appear in log lines.

// A per-project map as an object keyed by project id; null when absent.
template <typename Value>
Json projectMapJson(const std::optional<QMap<QString, Value>>& map) {
    if (!map) {
        return nullptr;
    }
    Json object = Json::object();
    for (auto it = map->cbegin(); it != map->cend(); ++it) {
        object[it.key().toStdString()] = it.value();
    }
    return object;
}

inline Json stringListJson(const QStringList& list) {
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(item);
    }
    return array;
}

} // namespace tovrin
