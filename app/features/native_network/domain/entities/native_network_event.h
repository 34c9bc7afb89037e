#pragma once

#include "features/native_network/domain/entities/native_network_event_kinds.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace tovrin {

// A network event reported by the host, of one of the kinds in native_network_event_kinds.h.
// An immutable value, compared by all fields of its kind.
class NativeNetworkEvent {
public:
    using Kind = std::variant<NetworkInterfaceChangeEvent, ProcessNetworkBindEvent, DnsResolutionEvent,
                              TcpConnectionEvent, TlsHandshakeEvent, UnknownNetworkEvent>;

    // From any one kind, so that a kind passes wherever an event is expected.
    template <typename T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, NativeNetworkEvent> && std::is_constructible_v<Kind, T&&>)
        NativeNetworkEvent(T&& kind)
        : m_kind(std::forward<T>(kind)) {} // NOLINT(google-explicit-constructor)

    // Builds the kind named by "eventType". For the five known kinds "timestamp" (ISO-8601 text, read
    // strictly) and "platform" (text) are required, absent keys take their kind's defaults and a value of
    // the wrong type throws FormatException. Any other "eventType" gives an UnknownNetworkEvent, which reads
    // leniently and takes `now` when its timestamp is absent or unreadable.
    static NativeNetworkEvent fromJson(const Json& map, const DateTime& now);

    const NativeNetworkEventHeader& header() const;
    const DateTime& timestamp() const { return header().timestamp; }
    const QString& platform() const { return header().platform; }
    const QString& eventType() const { return header().eventType; }

    // The kind, or null when the event is of another kind.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_kind);
    }
    const Kind& kind() const { return m_kind; }

    // The log data of the event.
    Json toDataMap() const;
    // One line of text for the log.
    QString summary() const;

    bool operator==(const NativeNetworkEvent&) const = default;

private:
    Kind m_kind;
};

} // namespace tovrin
