/*
 * Turns announcement enums into text, guesses a peer's platform from its device name and matches
 * invite codes.
 */
#include "core/domain/entities/device_announcement.h"

namespace tovrin {

QString toString(AnnouncementSource source) {
    switch (source) {
    case AnnouncementSource::mdns:
        return QStringLiteral("AnnouncementSource.mdns");
    case AnnouncementSource::inboundWs:
        return QStringLiteral("AnnouncementSource.inboundWs");
    }
    // Reached only by a value outside the enum; the switch has no default, which lets a compiler
    // warn about an enumerator left out.
    return QStringLiteral("AnnouncementSource.mdns");
}

QString toString(PeerPlatform platform) {
    switch (platform) {
    case PeerPlatform::iOS:
        return QStringLiteral("PeerPlatform.iOS");
    case PeerPlatform::android:
        return QStringLiteral("PeerPlatform.android");
    case PeerPlatform::windows:
        return QStringLiteral("PeerPlatform.windows");
    case PeerPlatform::macOS:
        return QStringLiteral("PeerPlatform.macOS");
    case PeerPlatform::linux:
        return QStringLiteral("PeerPlatform.linux");
    case PeerPlatform::unknown:
        return QStringLiteral("PeerPlatform.unknown");
    }
    return QStringLiteral("PeerPlatform.unknown");
}

PeerPlatform peerPlatformFromDeviceName(const QString& deviceName) {
    // Lower-casing once makes the plain substring tests below case-insensitive: "MacBook Pro"
    // becomes "macbook pro", which contains "mac".
    const QString name = deviceName.toLower();
    // The first match wins, so the order matters: a name holding both "android" and "linux" gives
    // android.
    if (name.contains(QLatin1String("iphone")) || name.contains(QLatin1String("ipad"))) {
        return PeerPlatform::iOS;
    }
    if (name.contains(QLatin1String("android"))) {
        return PeerPlatform::android;
    }
    if (name.contains(QLatin1String("windows"))) {
        return PeerPlatform::windows;
    }
    if (name.contains(QLatin1String("mac"))) {
        return PeerPlatform::macOS;
    }
    if (name.contains(QLatin1String("linux"))) {
        return PeerPlatform::linux;
    }
    return PeerPlatform::unknown;
}

bool DeviceAnnouncement::hasInviteCode(const QString& code) const {
    // An announcement without a code matches nothing, whatever is passed in; with the code "ab12",
    // "AB12" matches.
    return inviteCode && inviteCode->toUpper() == code.toUpper();
}

} // namespace tovrin
