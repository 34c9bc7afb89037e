/*
 * Assembles the project, user and device that a change record is stamped with. Both context calls
 * check the user first, then take the project from its source or from the caller, and read the
 * device id last, so a failed check never touches the device source.
 */
#include "core/shared/changelog/changelog_context_provider.h"

#include "core/error/exceptions.h"

namespace tovrin {

QString ProductionChangelogContextProvider::userId() const {
    const std::optional<QString> user = m_sources.loadedUserId ? m_sources.loadedUserId() : std::nullopt;
    if (!user) {
        throw StateError(QStringLiteral("User not loaded - cannot record changelog"));
    }
    return *user;
}

QString ProductionChangelogContextProvider::deviceId() {
    if (!m_deviceId) {
        // Kept only once the source has returned: a read that throws leaves the member empty, and
        // the next call tries again.
        m_deviceId = m_sources.deviceId();
    }
    return *m_deviceId;
}

ChangelogContext ProductionChangelogContextProvider::getCurrentContext() {
    const QString user = userId();
    const std::optional<QString> project = m_sources.currentProjectId ? m_sources.currentProjectId() : std::nullopt;
    if (!project) {
        throw StateError(QStringLiteral("No project context - cannot record changelog"));
    }
    return ChangelogContext{*project, user, deviceId()};
}

ChangelogContext ProductionChangelogContextProvider::getContextWithProjectId(const QString& projectId) {
    const QString user = userId();
    return ChangelogContext{projectId, user, deviceId()};
}

} // namespace tovrin
