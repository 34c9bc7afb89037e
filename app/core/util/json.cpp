/*
 * Wraps the JSON library's parsing and printing for Qt strings and bytes, with UTF-8 between them.
 */
#include "core/util/json.h"

namespace tovrin {

Json parseJson(const QByteArray& utf8) {
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception& e) {
        throw FormatException(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(e.what())));
    }
}

Json parseJson(const QString& text) {
    return parseJson(text.toUtf8());
}

QByteArray toJsonBytes(const Json& value, int indent) {
    // The replace handler puts U+FFFD for invalid UTF-8, where the default one throws; an indent
    // of -1 gives one line.
    const std::string text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString toJsonText(const Json& value, int indent) {
    return QString::fromUtf8(toJsonBytes(value, indent));
}

} // namespace tovrin
