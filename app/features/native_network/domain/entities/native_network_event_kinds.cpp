/*
 * Gives each kind of host event two forms for the log: a JSON map of its fields and one line of
 * text. In the maps, plain fields appear even at their defaults, while absent optionals and empty
 * lists leave no key. The maps of the five known kinds omit the timestamp, platform and event
 * type, so a caller that needs those reads them from the header. The unknown kind instead hands
 * back the message it was built with.
 */
#include "features/native_network/domain/entities/native_network_event_kinds.h"

namespace tovrin {

namespace {

const QString kNullText = QStringLiteral("null");

// Keeps a failure line complete when no error came with it: the text after the dash is then
// "null".
QString orNullText(const std::optional<QString>& value) {
    return value.value_or(kNullText);
}

Json textList(const QStringList& texts) {
    // Starting from an explicit array makes an empty list come out as [] rather than as a JSON
    // null.
    Json array = Json::array();
    for (const QString& text : texts) {
        array.push_back(text);
    }
    return array;
}

// Tests for presence, not for value, so a signal strength of 0 or an empty error text is still
// written.
template <typename T>
void putWhenPresent(Json& map, const char* key, const std::optional<T>& value) {
    if (value) {
        map[key] = *value;
    }
}

void putWhenNotEmpty(Json& map, const char* key, const QStringList& texts) {
    if (!texts.isEmpty()) {
        map[key] = textList(texts);
    }
}

// " [a, b]" for addresses, nothing for none.
QString addressPart(const QStringList& addresses) {
    // The leading space belongs to this part, so callers append it directly and a line without
    // addresses gets no trailing space.
    return addresses.isEmpty() ? QString() : QStringLiteral(" [") + addresses.join(QStringLiteral(", ")) + u']';
}

} // namespace

Json NetworkInterfaceChangeEvent::toDataMap() const {
    Json map{{"adapter", adapterName}, {"type", adapterType}, {"state", state}};
    putWhenNotEmpty(map, "ipAddresses", ipAddresses);
    putWhenPresent(map, "ssid", ssid);
    putWhenPresent(map, "signalStrength", signalStrength);
    return map;
}

QString NetworkInterfaceChangeEvent::summary() const {
    QString text = adapterType + QStringLiteral(" adapter \"") + adapterName + u'"';
    if (ssid) {
        text += QStringLiteral(" (") + *ssid + u')';
    }
    return text + QStringLiteral(" \u2192 ") + state + addressPart(ipAddresses);
}

Json ProcessNetworkBindEvent::toDataMap() const {
    Json map{{"bound", bound}, {"adapter", adapterName}, {"type", adapterType}, {"state", state}};
    putWhenNotEmpty(map, "ipAddresses", ipAddresses);
    return map;
}

QString ProcessNetworkBindEvent::summary() const {
    return QStringLiteral("LAN egress ") + (bound ? QStringLiteral("bound to") : QStringLiteral("not bound \u2014")) +
           u' ' + adapterType + QStringLiteral(" \"") + adapterName + QStringLiteral("\" (") + state + u')' +
           addressPart(ipAddresses);
}

Json DnsResolutionEvent::toDataMap() const {
    Json map{{"hostname", hostname}, {"success", success}};
    putWhenNotEmpty(map, "resolvedAddresses", resolvedAddresses);
    putWhenPresent(map, "durationMs", durationMs);
    putWhenPresent(map, "dnsServer", dnsServer);
    putWhenPresent(map, "error", error);
    return map;
}

QString DnsResolutionEvent::summary() const {
    if (!success) {
        return QStringLiteral("DNS failed: ") + hostname + QStringLiteral(" \u2014 ") + orNullText(error);
    }
    QString text = QStringLiteral("DNS resolved: ") + hostname + QStringLiteral(" \u2192 ") +
                   resolvedAddresses.join(QStringLiteral(", "));
    if (durationMs) {
        text += QStringLiteral(" (") + QString::number(*durationMs) + QStringLiteral("ms)");
    }
    return text;
}

Json TcpConnectionEvent::toDataMap() const {
    Json map{{"localAddress", localAddress}, {"localPort", localPort}, {"remoteAddress", remoteAddress},
             {"remotePort", remotePort},     {"state", state},         {"protocol", protocol}};
    putWhenPresent(map, "error", error);
    return map;
}

QString TcpConnectionEvent::summary() const {
    QString text = protocol.toUpper() + u' ' + localAddress + u':' + QString::number(localPort) +
                   QStringLiteral(" \u2192 ") + remoteAddress + u':' + QString::number(remotePort) +
                   QStringLiteral(" [") + state + u']';
    // The error is added whenever there is one, whatever the state says; unlike DNS and TLS, this
    // kind has no success flag to choose by.
    if (error) {
        text += QStringLiteral(" \u2014 ") + *error;
    }
    return text;
}

Json TlsHandshakeEvent::toDataMap() const {
    Json map{{"hostname", hostname}, {"success", success}};
    putWhenPresent(map, "protocolVersion", protocolVersion);
    putWhenPresent(map, "cipherSuite", cipherSuite);
    putWhenPresent(map, "certificateSubject", certificateSubject);
    // Written out by hand because the log takes the expiry as ISO-8601 text, whereas
    // putWhenPresent would store the value as it is.
    if (certificateExpiry) {
        map["certificateExpiry"] = certificateExpiry->toIso8601String();
    }
    putWhenPresent(map, "error", error);
    return map;
}

QString TlsHandshakeEvent::summary() const {
    if (!success) {
        return QStringLiteral("TLS handshake failed: ") + hostname + QStringLiteral(" \u2014 ") + orNullText(error);
    }
    // Without a protocol version the brackets hold the plain word "TLS", so the line keeps its
    // shape.
    return QStringLiteral("TLS handshake OK: ") + hostname + QStringLiteral(" (") +
           protocolVersion.value_or(QStringLiteral("TLS")) + u')';
}

Json UnknownNetworkEvent::toDataMap() const {
    // Callers can count on an object: anything else in raw, such as the null of a default-built
    // event, becomes {}.
    return raw.is_object() ? raw : Json::object();
}

QString UnknownNetworkEvent::summary() const {
    return QStringLiteral("Unknown native network event: ") + eventType;
}

bool UnknownNetworkEvent::operator==(const UnknownNetworkEvent& other) const {
    // The cast selects the header's own comparison. Without it the expression would pick this
    // operator again and recurse without end.
    return static_cast<const NativeNetworkEventHeader&>(*this) == other && raw == other.raw;
}

} // namespace tovrin
