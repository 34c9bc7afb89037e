#pragma once

#include "core/infrastructure/platform/device_info_service.h"
#include "core/util/date_time.h"

#include <QHash>
#include <QString>

#include <memory>

namespace tovrin {

class TaggedLogger;
class WallClock;

// Log lines of the local-network gate that the sharing and paired-devices screens show when the
// system denies them the local network: when it was shown, granted, retried, left, and for how long.
class LocalNetworkGateTelemetry {
public:
    static constexpr const char* kJoinSurface = "join";

    // The platform text defaults to the one this build runs on ("linux" here).
    explicit LocalNetworkGateTelemetry(std::shared_ptr<const WallClock> wallClock, QString platform = platformName());

    // Once per shown gate on the join surface; false when it is already shown.
    bool noteShown();
    // False when the surface was not denied.
    bool noteGranted(const QString& surface);
    bool noteRetry(bool sameCode);
    // False when no gate was shown.
    bool noteClosed(const QString& via);
    void noteSettingsOpened(const QString& surface);
    void noteSurfaceClosed(const QString& surface);

private:
    qint64 millisecondsSince(const DateTime& start) const;

    std::shared_ptr<const WallClock> m_wallClock;
    QString m_platform;
    std::shared_ptr<TaggedLogger> m_log;
    QHash<QString, DateTime> m_deniedSince;
    QHash<QString, DateTime> m_shownAt;
};

} // namespace tovrin
