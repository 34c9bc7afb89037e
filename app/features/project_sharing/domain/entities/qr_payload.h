#pragma once

#include "core/util/date_time.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// A project offer: where the owner's server listens, what it shares and the access code. Immutable.
class QrPayload {
public:
    // Most connect addresses an offer read from a QR text keeps (primary included).
    static constexpr int kMaxConnectIps = 4;
    // A QR code holds under 3 kB; the bound leaves room for generous hand-made offers and caps the
    // parse of a hostile one.
    static constexpr qsizetype kMaxQrTextLength = 128 * 1024;

    QString ipAddress;
    QStringList candidateIps;
    int port = 0;
    QString projectId;
    QString projectName;
    QString accessCode;
    QString ownerDeviceId;
    QString ownerDeviceName;
    int schemaVersion = 0;
    DateTime createdAt;
    DateTime expiresAt;

    bool isValid(const DateTime& now) const { return now.isBefore(expiresAt); }
    // Zero once expired.
    DateTime::Duration timeRemaining(const DateTime& now) const;
    // How far `time` lies after the offer's creation (a wrong clock on either side shows here).
    DateTime::Duration clockSkewFrom(const DateTime& time) const;
    QString wsUrl() const;
    // candidateIps, or the primary alone when there are none.
    QStringList connectIps() const;

    // Compact JSON: "i", "ips" (more than one address only), "p", "pid", "pn", "ac", "oid", "odn" (when
    // not empty), "sv", "ca", "ea" (milliseconds since the epoch, rounded down).
    QString toQrString() const;
    // The offer in a QR text, or none (logged under "QrPayload"); never throws. Beyond the field rules,
    // the primary must be a dialable IPv4 address, connect addresses that are not are dropped and at most
    // kMaxConnectIps are kept, the port must lie in 1–65535 and the creation must not lie after the expiry.
    static std::optional<QrPayload> fromQrString(const QString& text);

    bool operator==(const QrPayload&) const = default;
};

// The four "label: value" lines the share dialog shows and copies: address, port, project name, code.
QString connectionDetailsText(const QrPayload& payload);

} // namespace tovrin
