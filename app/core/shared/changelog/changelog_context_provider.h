#pragma once

#include "core/shared/changelog/changelog_context.h"

#include <functional>
#include <optional>

namespace tovrin {

class ChangelogContextProvider {
public:
    virtual ~ChangelogContextProvider() = default;
    // With the current project; throws when no user is loaded or no project is open.
    virtual ChangelogContext getCurrentContext() = 0;
    // With the given project, unchecked; throws when no user is loaded.
    virtual ChangelogContext getContextWithProjectId(const QString& projectId) = 0;
    // This device's id, read once and then kept; throws when it cannot be read.
    virtual QString deviceId() = 0;
};

// Reads the loaded owner user, the open project and this device's id (read once, then kept).
class ProductionChangelogContextProvider final : public ChangelogContextProvider {
public:
    struct Sources {
        std::function<std::optional<QString>()> loadedUserId; // the owner user, when loaded
        std::function<std::optional<QString>()> currentProjectId;
        std::function<QString()> deviceId;
    };

    explicit ProductionChangelogContextProvider(Sources sources) : m_sources(std::move(sources)) {}

    ChangelogContext getCurrentContext() override;
    ChangelogContext getContextWithProjectId(const QString& projectId) override;
    QString deviceId() override;

private:
    QString userId() const;

    Sources m_sources;
    std::optional<QString> m_deviceId;
};

} // namespace tovrin
