#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tovrin::avahi {

// TXT entries in record order → attributes. An entry without "=" or with an empty key carries no
// attribute and is dropped; a repeated key stays where it was (the reader takes the first).
DnsSdAttributes attributesFromTxtEntries(const QList<QByteArray>& entries);
// Attributes → TXT entries "key=value" (UTF-8), in order.
QList<QByteArray> txtEntriesFromAttributes(const DnsSdAttributes& attributes);

// The name to try after `name` collided: "<name> (2)", then " (3)"… on the unsuffixed name (the suffix
// peers strip), shortened so the label stays within DNS's 63 bytes.
QString nextCollisionName(const QString& name);

// Error texts for an avahi error code, worded so the mDNS back-end and the advertiser classify them:
// a lost daemon connection is "DefunctConnection" on a browse and a plain broadcast error on a
// publication; the daemon's per-client limits read as error 4 (the request budget); a refusal of access
// as "NoAuth" / "PolicyDenied".
QString browseErrorText(int avahiError, const QString& what);
QString broadcastErrorText(int avahiError, const QString& what);
// "<prefix>: the Avahi daemon cannot be reached (<cause>)", for a connection that could not be made.
QString daemonUnreachableText(const QString& prefix, int avahiError);
// Whether the code means the daemon connection is gone.
bool isConnectionLoss(int avahiError);

} // namespace tovrin::avahi
