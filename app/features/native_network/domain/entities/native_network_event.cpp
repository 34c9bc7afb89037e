/*
 * Turns a JSON object from the host into one of several typed network events. fromJson picks a
 * reader by the text in "eventType"; the readers of known kinds share the field helpers, which
 * treat null like an absent key and throw FormatException on a wrong type. Anything with another
 * type goes to readUnknown, which keeps the raw message and falls back to defaults. The accessors
 * at the end visit the stored variant to reach the header, data map or summary of whichever kind
 * it holds.
 */
#include "features/native_network/domain/entities/native_network_event.h"

#include "core/error/exceptions.h"

#include <cstdint>
#include <limits>

namespace tovrin {

namespace {

// The value under key, or null when the key is absent or null.
const Json* eventField(const Json& map, const char* key) {
    // The pointer leads into the map, so it must not outlive it.
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Builds the exception without throwing it; the call sites throw, which lets the compiler see that
// they do not go on.
FormatException wrongEventFieldType(const char* key, const char* expected) {
    return FormatException(
        QStringLiteral("Native network event \"%1\" must be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

// Absent or null gives nullopt, but a value of another type throws: a number under "ssid" rejects
// the whole event.
std::optional<QString> optionalEventText(const Json& map, const char* key) {
    const Json* value = eventField(map, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw wrongEventFieldType(key, "a text");
    }
    return QString::fromStdString(value->get<std::string>());
}

// The fallback covers absent and null only; an empty text is kept and a wrong type still throws.
QString eventText(const Json& map, const char* key, const QString& fallback) {
    return optionalEventText(map, key).value_or(fallback);
}

QString requiredEventText(const Json& map, const char* key) {
    std::optional<QString> text = optionalEventText(map, key);
    if (!text) {
        throw wrongEventFieldType(key, "present");
    }
    return *text;
}

// An absent flag reads as false, so a DNS or TLS event without "success" counts as failed. The
// number 1 is not accepted as true.
bool eventFlag(const Json& map, const char* key) {
    const Json* value = eventField(map, key);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        throw wrongEventFieldType(key, "a boolean");
    }
    return value->get<bool>();
}

std::optional<qint64> optionalEventInteger(const Json& map, const char* key) {
    const Json* value = eventField(map, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Tested first because is_number_integer also holds for unsigned values, and a large one would
    // not survive the conversion to qint64. The largest accepted value is 9223372036854775807; one
    // more throws.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            throw wrongEventFieldType(key, "a 64-bit integer");
        }
        return static_cast<qint64>(number);
    }
    // Numbers with a fraction part in the text, such as 5.0, are stored as floating point and are
    // refused here.
    if (!value->is_number_integer()) {
        throw wrongEventFieldType(key, "an integer");
    }
    return value->get<qint64>();
}

QStringList eventTexts(const Json& map, const char* key) {
    QStringList texts;
    const Json* value = eventField(map, key);
    if (value == nullptr) {
        return texts;
    }
    if (!value->is_array()) {
        throw wrongEventFieldType(key, "a list of texts");
    }
    // One element that is no text rejects the whole list, and with it the event; nothing is
    // skipped silently.
    for (const Json& element : *value) {
        if (!element.is_string()) {
            throw wrongEventFieldType(key, "a list of texts");
        }
        texts.append(QString::fromStdString(element.get<std::string>()));
    }
    return texts;
}

// Takes the header base of the event, so one function serves each known kind. Timestamp and
// platform have no fallback here; handleNativeEvent fills in absent ones before it calls fromJson.
void readEventHeader(NativeNetworkEventHeader& header, const Json& map, const QString& eventType) {
    header.timestamp = DateTime::parse(requiredEventText(map, "timestamp"));
    header.platform = requiredEventText(map, "platform");
    header.eventType = eventType;
}

// The adapter fields that interface changes and bind reports share.
template <typename AdapterEvent>
void readAdapterFields(AdapterEvent& event, const Json& map) {
    // The event's own initial value is passed as the fallback, so defaults are kept in the struct
    // and not repeated here. The address list has no such fallback and becomes empty when absent.
    event.adapterName = eventText(map, "adapterName", event.adapterName);
    event.adapterType = eventText(map, "adapterType", event.adapterType);
    event.state = eventText(map, "state", event.state);
    event.ipAddresses = eventTexts(map, "ipAddresses");
}

NetworkInterfaceChangeEvent readInterfaceChange(const Json& map, const QString& eventType) {
    NetworkInterfaceChangeEvent event;
    readEventHeader(event, map, eventType);
    readAdapterFields(event, map);
    // These stay unset when the host does not send them, so "not reported" differs from an empty
    // text or zero.
    event.ssid = optionalEventText(map, "ssid");
    event.signalStrength = optionalEventInteger(map, "signalStrength");
    return event;
}

ProcessNetworkBindEvent readProcessBind(const Json& map, const QString& eventType) {
    ProcessNetworkBindEvent event;
    readEventHeader(event, map, eventType);
    // Without the key the event says that the process is not bound.
    event.bound = eventFlag(map, "bound");
    readAdapterFields(event, map);
    return event;
}

DnsResolutionEvent readDnsResolution(const Json& map, const QString& eventType) {
    DnsResolutionEvent event;
    readEventHeader(event, map, eventType);
    event.hostname = eventText(map, "hostname", event.hostname);
    event.success = eventFlag(map, "success");
    event.resolvedAddresses = eventTexts(map, "resolvedAddresses");
    // An absent duration stays unset rather than becoming 0 ms.
    event.durationMs = optionalEventInteger(map, "durationMs");
    event.dnsServer = optionalEventText(map, "dnsServer");
    event.error = optionalEventText(map, "error");
    return event;
}

TcpConnectionEvent readTcpConnection(const Json& map, const QString& eventType) {
    TcpConnectionEvent event;
    readEventHeader(event, map, eventType);
    event.localAddress = eventText(map, "localAddress", event.localAddress);
    // An absent port keeps the value the struct starts with.
    event.localPort = optionalEventInteger(map, "localPort").value_or(event.localPort);
    event.remoteAddress = eventText(map, "remoteAddress", event.remoteAddress);
    event.remotePort = optionalEventInteger(map, "remotePort").value_or(event.remotePort);
    event.state = eventText(map, "state", event.state);
    event.protocol = eventText(map, "protocol", event.protocol);
    event.error = optionalEventText(map, "error");
    return event;
}

TlsHandshakeEvent readTlsHandshake(const Json& map, const QString& eventType) {
    TlsHandshakeEvent event;
    readEventHeader(event, map, eventType);
    event.hostname = eventText(map, "hostname", event.hostname);
    event.success = eventFlag(map, "success");
    event.protocolVersion = optionalEventText(map, "protocolVersion");
    event.cipherSuite = optionalEventText(map, "cipherSuite");
    event.certificateSubject = optionalEventText(map, "certificateSubject");
    // Must be text when present; text that is no date is as good as none.
    if (const std::optional<QString> expiry = optionalEventText(map, "certificateExpiry")) {
        event.certificateExpiry = DateTime::tryParse(*expiry);
    }
    event.error = optionalEventText(map, "error");
    return event;
}

// Reads what it can and never throws: the message only feeds the log.
UnknownNetworkEvent readUnknown(const Json& map, const DateTime& now) {
    // Unlike optionalEventText, treats a value of the wrong type as absent instead of throwing.
    const auto lenientText = [&map](const char* key) -> std::optional<QString> {
        const auto it = map.find(key);
        if (it == map.end() || !it->is_string()) {
            return std::nullopt;
        }
        return QString::fromStdString(it->get<std::string>());
    };
    UnknownNetworkEvent event;
    // Keeps the whole message, including fields that no reader here knows.
    event.raw = map;
    const std::optional<QString> stamp = lenientText("timestamp");
    // Falls back to the given time, in local form, when the timestamp is absent, is no text or
    // cannot be parsed.
    event.timestamp = (stamp ? DateTime::tryParse(*stamp) : std::nullopt).value_or(now.toLocal());
    event.platform = lenientText("platform").value_or(QStringLiteral("unknown"));
    event.eventType = lenientText("eventType").value_or(QStringLiteral("unknown"));
    return event;
}

} // namespace

// Throws for a value that is no object and for bad fields of a known kind. `now` is used only for
// unknown events.
NativeNetworkEvent NativeNetworkEvent::fromJson(const Json& map, const DateTime& now) {
    if (!map.is_object()) {
        throw FormatException(QStringLiteral("A native network event must be an object"));
    }
    const auto typeIt = map.find("eventType");
    // A missing eventType or one that is no text, such as 42, becomes an empty text and is
    // compared like any other. The comparisons are exact, so a difference in case does not match.
    const QString eventType =
        typeIt != map.end() && typeIt->is_string() ? QString::fromStdString(typeIt->get<std::string>()) : QString();
    if (eventType == QLatin1String(NetworkInterfaceChangeEvent::kType)) {
        return readInterfaceChange(map, eventType);
    }
    if (eventType == QLatin1String(ProcessNetworkBindEvent::kType)) {
        return readProcessBind(map, eventType);
    }
    if (eventType == QLatin1String(DnsResolutionEvent::kType)) {
        return readDnsResolution(map, eventType);
    }
    if (eventType == QLatin1String(TcpConnectionEvent::kType)) {
        return readTcpConnection(map, eventType);
    }
    if (eventType == QLatin1String(TlsHandshakeEvent::kType)) {
        return readTlsHandshake(map, eventType);
    }
    return readUnknown(map, now);
}

const NativeNetworkEventHeader& NativeNetworkEvent::header() const {
    // The written return type is needed: without it the lambda would return a copy of the concrete
    // kind, with a different type for each, and std::visit would not compile. The reference points
    // into this event and is valid only while the event lives unchanged.
    return std::visit([](const auto& kind) -> const NativeNetworkEventHeader& { return kind; }, m_kind);
}

Json NativeNetworkEvent::toDataMap() const {
    return std::visit([](const auto& kind) { return kind.toDataMap(); }, m_kind);
}

QString NativeNetworkEvent::summary() const {
    return std::visit([](const auto& kind) { return kind.summary(); }, m_kind);
}

} // namespace tovrin
