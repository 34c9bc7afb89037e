/*
 * Turns a JSON value into readable text by recursing through objects and arrays down to strings
 * and other scalars, so {"a": [1, "x"]} becomes {a: [1, x]}.
 */
#include "core/shared/logger/log_data_text.h"

#include "core/util/json.h"

#include <QStringList>

namespace tovrin {

QString logDataText(const Json& value) {
    if (value.is_object()) {
        QStringList parts;
        for (auto it = value.begin(); it != value.end(); ++it) {
            parts << QString::fromStdString(it.key()) + QStringLiteral(": ") + logDataText(it.value());
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_array()) {
        QStringList parts;
        for (const Json& item : value) {
            parts << logDataText(item);
        }
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // Strings must leave before the JSON fallback below, since JSON text would put quotes around
    // them.
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return toJsonText(value);
}

} // namespace tovrin
