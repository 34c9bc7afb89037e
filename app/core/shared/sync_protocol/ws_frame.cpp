#include "core/shared/sync_protocol/ws_frame.h"

#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/ws_transport_limits.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

Json parseWsFrameUtf8(const QByteArray& utf8) {
    try {
        // `depth` counts the containers around an event: a container opened at depth 64 is the 65th level.
        return Json::parse(utf8.constBegin(), utf8.constEnd(), [](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (opens && depth >= kWsMaxFrameDepth) {
                throw FormatException(QStringLiteral("JSON nested deeper than %1 levels").arg(kWsMaxFrameDepth));
            }
            return true;
        });
    } catch (const Json::exception& error) {
        throw FormatException(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace

std::optional<Json> parseWsFrame(const QString& text) {
    if (text.size() > kWsMaxFrameLength) {
        return std::nullopt;
    }
    // A lone surrogate has no UTF-8 form: toUtf8 would replace it and hide the damage.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            throw FormatException(QStringLiteral("Invalid JSON: unpaired surrogate at %1").arg(i));
        }
    }
    return parseWsFrameUtf8(text.toUtf8());
}

std::optional<Json> parseWsFrame(const QByteArray& bytes) {
    if (bytes.size() > kWsMaxFrameLength) {
        return std::nullopt;
    }
    return parseWsFrameUtf8(bytes);
}

} // namespace tovrin
