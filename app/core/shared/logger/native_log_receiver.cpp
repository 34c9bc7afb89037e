/*
 * Receives log calls from the host over a method channel and passes them to the application's
 * logger. start installs handleCall as the channel's handler; handleCall gives each "log" call to
 * dispatch, which reads tag, message, level and data from the payload and logs under the host's
 * tag. A payload that makes dispatch throw ends as a warning under the receiver's own tag, not as
 * an error to the host.
 */
#include "core/shared/logger/native_log_receiver.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/channels/channel_value.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QMetaType>

#include <exception>
#include <optional>

namespace tovrin {

namespace {

const QString kLogTag = QStringLiteral("NativeLogReceiver");

// A text field: absent or null gives nullopt, text gives the text, anything else is a broken payload.
std::optional<QString> readChannelText(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    if (!value.isValid() || value.metaType().id() == QMetaType::Nullptr) {
        return std::nullopt;
    }
    if (value.metaType().id() != QMetaType::QString) {
        throw FormatException(QStringLiteral("\"%1\" is %2, not text").arg(key, QString::fromUtf8(value.typeName())));
    }
    return value.toString();
}

// Returns without an entry when there is no core logger, the arguments are no map or the tag is
// empty. A text field of the wrong type throws, and handleCall catches that.
void dispatch(const QVariant& arguments) {
    if (AppLogger::coreLogger() == nullptr) {
        return;
    }
    const auto map = channelValueAsTextKeyedMap(arguments);
    if (!map) {
        return;
    }
    // Trimmed before the emptiness test, so a tag of blanks drops the line, while " Wifi " is
    // logged as "Wifi".
    const QString tag = readChannelText(*map, QStringLiteral("tag")).value_or(QString()).trimmed();
    const QString message = readChannelText(*map, QStringLiteral("message")).value_or(QString());
    if (tag.isEmpty()) {
        return;
    }
    // Only the single letters e, w and i select a level, in either case. A missing level and any
    // other text, even "error", end at debug.
    const QString level = readChannelText(*map, QStringLiteral("level")).value_or(QStringLiteral("d")).toLower();
    // Stays null when the payload has no data map; the line is still logged.
    Json data = nullptr;
    if (const auto dataMap = channelValueAsTextKeyedMap(map->value(QStringLiteral("data")))) {
        data = channelValueToJson(*dataMap);
    }

    const auto logger = AppLogger::tag(tag);
    if (level == QLatin1String("e")) {
        logger->e(message, data);
    } else if (level == QLatin1String("w")) {
        logger->w(message, data);
    } else if (level == QLatin1String("i")) {
        logger->i(message, data);
    } else {
        logger->d(message, data);
    }
}

} // namespace

QString NativeLogReceiver::channelName() {
    return QStringLiteral("com.velkora/native_logger");
}

NativeLogReceiver::NativeLogReceiver(std::shared_ptr<MethodChannel> channel) : m_channel(std::move(channel)) {}

void NativeLogReceiver::start() {
    if (m_started) {
        return;
    }
    if (!m_channel) {
        AppLogger::tag(kLogTag)->w(
            QStringLiteral("Native log receiver skipped — binary messenger not ready (test env?)"),
            Json{{"channel", channelName()}, {"detail", "no channel messenger"}});
        return;
    }
    // handleCall is static, so the handler holds no pointer to this object and does not depend on
    // its lifetime.
    m_channel->setMethodCallHandler(MethodChannel::SyncHandler(&NativeLogReceiver::handleCall));
    // Set only once the handler is in place. Without a channel it stays false, so a further start
    // logs the warning again.
    m_started = true;
    AppLogger::tag(kLogTag)->i(QStringLiteral("Native log receiver attached"), Json{{"channel", channelName()}});
}

MethodResult NativeLogReceiver::handleCall(const MethodCall& call) {
    if (call.method == QLatin1String("log")) {
        try {
            dispatch(call.arguments);
        } catch (...) {
            // Logs only the type of the payload, not its content; an invalid variant has no type
            // and gives null.
            const Json rawType =
                call.arguments.isValid() ? Json(QString::fromUtf8(call.arguments.typeName())) : Json(nullptr);
            AppLogger::tag(kLogTag)->w(QStringLiteral("Failed to parse native log payload"), Json{{"rawType", rawType}},
                                       LogError(std::current_exception()));
        }
    }
    return MethodResult::success();
}

} // namespace tovrin
