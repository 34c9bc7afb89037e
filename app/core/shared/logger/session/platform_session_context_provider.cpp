/*
 * Gathers the facts about this run into one LogSessionContext and caches it. collect calls build
 * the first time and hands out copies afterwards, so the session id and start time stay the same
 * for the life of the provider. The helpers turn a missing service, an exception or a blank value
 * into a fallback, which lets build fill every field without error handling of its own.
 */
#include "core/shared/logger/session/platform_session_context_provider.h"

#include "core/shared/logger/simple_log_id_generator.h"

#include <QTimeZone>

namespace tovrin {

namespace {

const QString kUnknown = QStringLiteral("unknown");

QString orUnknown(const QString& value) {
    // Trimming serves the test only: a value with some text in it is returned with its outer
    // spaces intact.
    return value.trimmed().isEmpty() ? kUnknown : value;
}

// A missing provider and a failed read both come back as nullopt, so build has a single fallback
// to handle.
std::optional<PackageInfo> readPackage(PackageInfoProvider* provider) {
    if (provider == nullptr) {
        return std::nullopt;
    }
    try {
        return provider->read();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<DeviceInfo> readDevice(DeviceInfoService* service) {
    if (service == nullptr) {
        return std::nullopt;
    }
    try {
        return service->read();
    } catch (...) {
        return std::nullopt;
    }
}

QString timeZoneAbbreviation(const DateTime& at) {
    try {
        const QTimeZone zone = QTimeZone::systemTimeZone();
        if (!zone.isValid()) {
            return kUnknown;
        }
        // The abbreviation depends on the date where clocks change: a zone may read "CET" in
        // January and "CEST" in July. That is why the moment is passed in.
        return orUnknown(zone.abbreviation(at.toQDateTime()));
    } catch (...) {
        return kUnknown;
    }
}

} // namespace

PlatformSessionContextProvider::PlatformSessionContextProvider(QString environment, QString locale,
                                                               std::shared_ptr<DeviceInfoService> deviceInfo,
                                                               std::shared_ptr<PackageInfoProvider> packageInfo,
                                                               std::shared_ptr<const WallClock> clock)
    : m_environment(std::move(environment)), m_locale(std::move(locale)), m_deviceInfo(std::move(deviceInfo)),
      m_packageInfo(std::move(packageInfo)), m_clock(std::move(clock)) {}

QCoro::Task<LogSessionContext> PlatformSessionContextProvider::collect() {
    // Nothing is awaited between this test and the assignment, so a second call on the same thread
    // cannot start another build. The cache has no lock, so calls from different threads must not
    // overlap.
    if (!m_context) {
        m_context = build();
    }
    // A copy: QCoro moves from a non-const lvalue handed to co_return, which would empty the cache.
    LogSessionContext context = *m_context;
    co_return context;
}

LogSessionContext PlatformSessionContextProvider::build() const {
    LogSessionContext context;
    // Unlike the package and device services, the clock is required and must not be null.
    context.startedAt = m_clock->now().toLocal();
    context.sessionId = QStringLiteral("sess-") + SimpleLogIdGenerator::generate(*m_clock);

    const std::optional<PackageInfo> package = readPackage(m_packageInfo.get());
    // Each field falls back by itself: a package with a name but a blank version keeps the name
    // and shows "unknown" for the version.
    context.appName = package ? orUnknown(package->appName) : kUnknown;
    context.appVersion = package ? orUnknown(package->version) : kUnknown;
    context.buildNumber = package ? orUnknown(package->buildNumber) : kUnknown;

    context.envFlavor = orUnknown(m_environment);

    const std::optional<DeviceInfo> device = readDevice(m_deviceInfo.get());
    if (device) {
        context.platform = platformName();
        // Name "Linux", version "12" and a blank build number give "Linux 12 (unknown)".
        context.osVersion = orUnknown(device->osName) + QLatin1Char(' ') + orUnknown(device->osDisplayVersion) +
                            QStringLiteral(" (") + orUnknown(device->osBuildNumber) + QLatin1Char(')');
        context.deviceModel = orUnknown(device->computerName);
        // An empty machine id stays empty: the pseudonym then shows "-" for "none".
        context.deviceId = device->machineId;
    } else {
        context.platform = kUnknown;
        context.osVersion = kUnknown;
        context.deviceModel = kUnknown;
        // The id becomes the text "unknown" rather than empty, which keeps a failed read apart
        // from a device that reports no machine id.
        context.deviceId = kUnknown;
    }

    context.locale = orUnknown(m_locale);
    // Uses the session's own start time, so startedAt must be set before this line.
    context.timezone = timeZoneAbbreviation(context.startedAt);
    return context;
}

} // namespace tovrin
