/*
 * Turns a project offer into the compact JSON text of a QR code and back, and derives values from
 * it such as the time left and the addresses to try. Reading goes through one helper that throws
 * at the first bad field; fromQrString() catches that, logs it and returns none, so a caller gets
 * a complete offer or nothing. Writing checks no field, so the rules on addresses, port and times
 * apply only when a text is read.
 */
#include "features/project_sharing/domain/entities/qr_payload.h"

#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"

#include <limits>
#include <stdexcept>

namespace tovrin {

namespace {

// Whole milliseconds below the time, also before 1970.
qint64 qrFlooredMilliseconds(const DateTime& time) {
    const qint64 micros = time.microsecondsSinceEpoch();
    // Integer division rounds toward zero, which would move a time before 1970 up. For -1500
    // microseconds the negative branch gives -((1500 + 999) / 1000) = -2, where -1500 / 1000 would
    // give -1.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// Not a format fault of the text: a number no date-time can hold.
DateTime qrTimeFromMilliseconds(qint64 milliseconds) {
    // The largest count whose product with 1000 still fits in a qint64, so the time can also be
    // expressed in microseconds.
    constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / 1000;
    if (milliseconds > kLimit || milliseconds < -kLimit) {
        throw std::out_of_range("milliseconds since the epoch out of range");
    }
    return DateTime::fromMillisecondsSinceEpoch(milliseconds, true);
}

QrPayload qrPayloadFromText(const QString& text) {
    // Tested before the parse, so an oversized text costs no parsing.
    if (text.size() > QrPayload::kMaxQrTextLength) {
        throw FormatException(QStringLiteral("QR payload longer than %1 characters").arg(QrPayload::kMaxQrTextLength));
    }
    const std::optional<Json> parsed = parseWsFrame(text);
    if (!parsed) {
        throw FormatException(QStringLiteral("QR payload too long"));
    }
    const Json& json = *parsed;
    if (!json.is_object()) {
        throw FormatException(QStringLiteral("QR payload must be a JSON object, got %1").arg(jsonKindName(json)));
    }
    QrPayload payload;
    payload.ipAddress = requireString(json, QStringLiteral("i"));
    if (!isDialableIpv4(payload.ipAddress)) {
        throw FormatException(QStringLiteral("Field 'i' must be a dialable IPv4 address"));
    }
    // Only dialable addresses, each once, and no more than an offer needs: the list is a peer's claim.
    if (const auto ips = json.find("ips"); ips != json.end() && ips->is_array()) {
        for (const Json& entry : *ips) {
            // The cap counts kept addresses, so skipped entries take up no place.
            if (payload.candidateIps.size() >= QrPayload::kMaxConnectIps) {
                break;
            }
            // A bad entry is skipped and does not fail the offer. Other kinds must be filtered out
            // here because get_ref throws when the value is not a string.
            if (!entry.is_string()) {
                continue;
            }
            const QString ip = QString::fromStdString(entry.get_ref<const std::string&>());
            if (!ip.isEmpty() && isDialableIpv4(ip) && !payload.candidateIps.contains(ip)) {
                payload.candidateIps.append(ip);
            }
        }
    }
    // connectIps() returns this list alone when it is not empty, so the primary has to be in it.
    // If four other addresses were kept, prepending makes five and the last one is dropped, never
    // the primary.
    if (!payload.candidateIps.contains(payload.ipAddress)) {
        payload.candidateIps.prepend(payload.ipAddress);
        while (payload.candidateIps.size() > QrPayload::kMaxConnectIps) {
            payload.candidateIps.removeLast();
        }
    }
    const qint64 port = requireInt(json, QStringLiteral("p"));
    // Compared as qint64 before the cast; narrowing first could turn a huge number into a
    // valid-looking port.
    if (port < 1 || port > 65535) {
        throw FormatException(QStringLiteral("Field 'p' must be a port from 1 to 65535, got %1").arg(port));
    }
    payload.port = static_cast<int>(port);
    payload.projectId = requireString(json, QStringLiteral("pid"));
    payload.projectName = requireString(json, QStringLiteral("pn"));
    payload.accessCode = requireString(json, QStringLiteral("ac"));
    payload.ownerDeviceId = requireString(json, QStringLiteral("oid"));
    payload.ownerDeviceName = optionalString(json, QStringLiteral("odn")).value_or(QString());
    const qint64 schemaVersion = requireInt(json, QStringLiteral("sv"));
    if (schemaVersion < std::numeric_limits<int>::min() || schemaVersion > std::numeric_limits<int>::max()) {
        throw FormatException(QStringLiteral("Field 'sv' out of range"));
    }
    payload.schemaVersion = static_cast<int>(schemaVersion);
    const qint64 createdMs = requireInt(json, QStringLiteral("ca"));
    const qint64 expiresMs = requireInt(json, QStringLiteral("ea"));
    payload.createdAt = qrTimeFromMilliseconds(createdMs);
    payload.expiresAt = qrTimeFromMilliseconds(expiresMs);
    // Equal times pass. The raw milliseconds are compared, after both have proved convertible.
    if (createdMs > expiresMs) {
        throw FormatException(QStringLiteral("Field 'ca' lies after 'ea'"));
    }
    return payload;
}

} // namespace

DateTime::Duration QrPayload::timeRemaining(const DateTime& now) const {
    // At the exact expiry the difference is already zero, so only later times need the clamp that
    // keeps the result from going negative.
    if (now.isAfter(expiresAt)) {
        return DateTime::Duration::zero();
    }
    return expiresAt.difference(now);
}

DateTime::Duration QrPayload::clockSkewFrom(const DateTime& time) const {
    return time.difference(createdAt);
}

QString QrPayload::wsUrl() const {
    return wsUrlFor(ipAddress, port);
}

QStringList QrPayload::connectIps() const {
    // An offer read from a QR text has its primary in the list, so the fallback serves offers
    // filled in by code without one.
    return candidateIps.isEmpty() ? QStringList{ipAddress} : candidateIps;
}

QString QrPayload::toQrString() const {
    Json json = Json::object();
    json["i"] = ipAddress;
    // The reader puts "i" into the list by itself, so a list of just the primary needs no key.
    if (candidateIps.size() > 1) {
        Json ips = Json::array();
        for (const QString& ip : candidateIps) {
            ips.push_back(ip);
        }
        json["ips"] = std::move(ips);
    }
    json["p"] = port;
    json["pid"] = projectId;
    json["pn"] = projectName;
    json["ac"] = accessCode;
    json["oid"] = ownerDeviceId;
    if (!ownerDeviceName.isEmpty()) {
        json["odn"] = ownerDeviceName;
    }
    json["sv"] = schemaVersion;
    json["ca"] = qrFlooredMilliseconds(createdAt);
    json["ea"] = qrFlooredMilliseconds(expiresAt);
    // The indent of -1 gives one line without spaces, and the replace handler substitutes invalid
    // UTF-8 where the default one would throw.
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QrPayload> QrPayload::fromQrString(const QString& text) {
    const auto log = AppLogger::tag(QStringLiteral("QrPayload"));
    try {
        return qrPayloadFromText(text);
    } catch (const FormatException& error) {
        log->w(QStringLiteral("Failed to parse QR string: %1").arg(error.message()),
               Json{{"input_length", text.size()}});
    } catch (const std::exception& error) {
        // Takes the failures that are not format faults, such as the std::out_of_range from
        // qrTimeFromMilliseconds().
        log->w(QStringLiteral("Failed to parse QR string"),
               Json{{"error", QString::fromUtf8(error.what())}, {"input_length", text.size()}});
    }
    return std::nullopt;
}

QString connectionDetailsText(const QrPayload& payload) {
    const QStringList lines = {
        tr(QStringLiteral("ipAddress")) + QStringLiteral(": ") + payload.ipAddress,
        tr(QStringLiteral("port")) + QStringLiteral(": ") + QString::number(payload.port),
        tr(QStringLiteral("projectIdOptional")) + QStringLiteral(": ") + payload.projectName,
        tr(QStringLiteral("oneTimeAccessCodeOtp")) + QStringLiteral(": ") + payload.accessCode,
    };
    return lines.join(QLatin1Char('\n'));
}

} // namespace tovrin
