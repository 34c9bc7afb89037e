#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Which project (template) the user has open, if any.
struct AppContext {
    std::optional<QString> currentProjectId;

    // "AppContext(currentProjectId: <id>)", an absent id written null.
    QString toString() const;

    bool operator==(const AppContext&) const = default;
};

} // namespace tovrin
