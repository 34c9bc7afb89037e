#pragma once

#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What every host network event carries.
struct NativeNetworkEventHeader {
    // When the host saw the event.
    DateTime timestamp;
    // The reporting platform.
    QString platform;
    // The kind, as the host sent it.
    QString eventType;

    bool operator==(const NativeNetworkEventHeader&) const = default;
};

// An interface came up, went down or changed its addresses ("interface_change").
struct NetworkInterfaceChangeEvent : NativeNetworkEventHeader {
    static constexpr const char* kType = "interface_change";

    QString adapterName = QStringLiteral("unknown");
    // "wifi", "ethernet", "loopback", "cellular", "vpn" or "other".
    QString adapterType = QStringLiteral("unknown");
    // "up", "down" or "changed".
    QString state = QStringLiteral("unknown");
    QStringList ipAddresses;
    std::optional<QString> ssid;
    std::optional<qint64> signalStrength;

    Json toDataMap() const;
    QString summary() const;
    bool operator==(const NetworkInterfaceChangeEvent&) const = default;
};

// Whether the process's LAN traffic is bound to an adapter ("process_network_bind").
struct ProcessNetworkBindEvent : NativeNetworkEventHeader {
    static constexpr const char* kType = "process_network_bind";

    bool bound = false;
    QString adapterName = QStringLiteral("unknown");
    QString adapterType = QStringLiteral("unknown");
    QString state = QStringLiteral("unknown");
    QStringList ipAddresses;

    Json toDataMap() const;
    QString summary() const;
    bool operator==(const ProcessNetworkBindEvent&) const = default;
};

// One name lookup ("dns").
struct DnsResolutionEvent : NativeNetworkEventHeader {
    static constexpr const char* kType = "dns";

    QString hostname;
    bool success = false;
    QStringList resolvedAddresses;
    std::optional<qint64> durationMs;
    std::optional<QString> dnsServer;
    std::optional<QString> error;

    Json toDataMap() const;
    QString summary() const;
    bool operator==(const DnsResolutionEvent&) const = default;
};

// One TCP connection's state ("tcp").
struct TcpConnectionEvent : NativeNetworkEventHeader {
    static constexpr const char* kType = "tcp";

    QString localAddress;
    qint64 localPort = 0;
    QString remoteAddress;
    qint64 remotePort = 0;
    QString state = QStringLiteral("unknown");
    QString protocol = QStringLiteral("tcp");
    std::optional<QString> error;

    Json toDataMap() const;
    QString summary() const;
    bool operator==(const TcpConnectionEvent&) const = default;
};

// One TLS handshake ("tls").
struct TlsHandshakeEvent : NativeNetworkEventHeader {
    static constexpr const char* kType = "tls";

    QString hostname;
    bool success = false;
    std::optional<QString> protocolVersion;
    std::optional<QString> cipherSuite;
    std::optional<QString> certificateSubject;
    std::optional<DateTime> certificateExpiry;
    std::optional<QString> error;

    Json toDataMap() const;
    QString summary() const;
    bool operator==(const TlsHandshakeEvent&) const = default;
};

// Any other event type: the message is kept whole, for the log.
struct UnknownNetworkEvent : NativeNetworkEventHeader {
    // The message as received (a JSON object).
    Json raw;

    Json toDataMap() const;
    QString summary() const;
    bool operator==(const UnknownNetworkEvent& other) const;
};

} // namespace tovrin
