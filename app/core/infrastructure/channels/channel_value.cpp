/*
 * Turns QVariant channel values into Json or into maps with text keys. Scalars are settled first
 * by their exact type; what is left is tried as a map, then as a list, then as text, with a depth
 * count carried through the recursion. Map keys of both outputs follow the same text conversion.
 */
#include "core/infrastructure/channels/channel_value.h"

#include "core/util/json.h"

#include <QAssociativeIterable>
#include <QByteArray>
#include <QMetaType>
#include <QSequentialIterable>

#include <cmath>

namespace tovrin {

namespace {

// Far beyond any real payload; deeper values are replaced by null.
constexpr int kMaxDepth = 64;

// Gives nullopt for anything that is not a scalar, which tells the callers to look for a
// container. Null is an answer of its own, Json(nullptr), and not nullopt.
std::optional<Json> scalarToJson(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return Json(nullptr);
    case QMetaType::Bool:
        return Json(value.toBool());
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Json(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Json(static_cast<std::uint64_t>(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double: {
        const double number = value.toDouble();
        // JSON has no NaN or infinity.
        return std::isfinite(number) ? Json(number) : Json(nullptr);
    }
    case QMetaType::QString:
        return Json(value.toString());
    case QMetaType::QChar:
        return Json(QString(value.toChar()));
    case QMetaType::QByteArray:
        return Json(QString::fromUtf8(value.toByteArray()));
    default:
        return std::nullopt;
    }
}

Json toJson(const QVariant& value, int depth) {
    if (auto scalar = scalarToJson(value)) {
        return *scalar;
    }
    // Scalars have returned by now, so the cut hits only containers and other types: a list at
    // depth 63 is still walked, but a list inside it, at depth 64, becomes null.
    if (depth >= kMaxDepth) {
        return nullptr;
    }
    if (value.canView<QAssociativeIterable>()) {
        Json object = Json::object();
        const auto map = value.value<QAssociativeIterable>();
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Keys with the same text, such as the number 1 and the text "1", share one member,
            // and the later one in iteration order wins.
            object[channelKeyToText(it.key()).toStdString()] = toJson(it.value(), depth + 1);
        }
        return object;
    }
    if (value.canView<QSequentialIterable>()) {
        Json array = Json::array();
        const auto list = value.value<QSequentialIterable>();
        for (const QVariant& item : list) {
            array.push_back(toJson(item, depth + 1));
        }
        return array;
    }
    if (value.canConvert<QString>()) {
        return Json(value.toString());
    }
    return nullptr;
}

} // namespace

Json channelValueToJson(const QVariant& value) {
    return toJson(value, 0);
}

QString channelKeyToText(const QVariant& key) {
    if (key.metaType().id() == QMetaType::QString) {
        return key.toString();
    }
    if (key.canConvert<QString>()) {
        return key.toString();
    }
    // A key with no text conversion is named by its JSON text; the depth count starts again at 0
    // for it.
    return toJsonText(channelValueToJson(key));
}

std::optional<QVariantMap> channelValueAsTextKeyedMap(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QVariantMap) {
        return value.toMap();
    }
    // Testing for a scalar first lets null and plain text leave here without being tried as a map.
    if (scalarToJson(value) || !value.canView<QAssociativeIterable>()) {
        return std::nullopt;
    }
    QVariantMap result;
    const auto map = value.value<QAssociativeIterable>();
    for (auto it = map.begin(); it != map.end(); ++it) {
        result.insert(channelKeyToText(it.key()), it.value());
    }
    return result;
}

} // namespace tovrin
