#pragma once

#include "core/error/exceptions.h"

#include <optional>

namespace tovrin {

// An error the operating system reported, with its numeric code.
class OsError : public TovrinException {
public:
    OsError(const QString& message, int code) : TovrinException(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A socket operation failed: where (address and port, when known) and the system's error, when any.
class SocketException : public TovrinException {
public:
    explicit SocketException(const QString& message, std::optional<QString> address = std::nullopt,
                             std::optional<int> port = std::nullopt, std::optional<int> osErrorCode = std::nullopt)
        : TovrinException(message), m_address(std::move(address)), m_port(port), m_osErrorCode(osErrorCode) {}

    // The host text of the address ("0.0.0.0", "::", "192.168.1.5").
    const std::optional<QString>& address() const { return m_address; }
    const std::optional<int>& port() const { return m_port; }
    const std::optional<int>& osErrorCode() const { return m_osErrorCode; }

private:
    std::optional<QString> m_address;
    std::optional<int> m_port;
    std::optional<int> m_osErrorCode;
};

} // namespace tovrin
