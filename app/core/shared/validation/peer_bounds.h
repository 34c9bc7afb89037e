#pragma once

#include <QString>

namespace tovrin {

// Limits on what other devices can make this device hold: any host on the LAN can send announcements
// and messages, so ids, addresses, ports and names are bounded before anything is stored.
namespace peer_bounds {

constexpr qsizetype kMaxIdLength = 64;
constexpr qsizetype kMaxAddressLength = 45;
constexpr qsizetype kMaxEntries = 1000;
constexpr qsizetype kMaxNameLength = 100;

// 1 to 64 characters.
bool isValidId(const QString& id);
// At most 45 characters that parse as an IPv4 or IPv6 address.
bool isValidAddress(const QString& address);
bool isValidPort(int port);
// An IPv4 address mapped into IPv6 ("::ffff:a.b.c.d") as plain IPv4; any other text as it stands.
QString plainAddress(const QString& address);
// The name cut to 100 characters, never inside a surrogate pair.
QString boundedName(const QString& name);

} // namespace peer_bounds

} // namespace tovrin
