#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// What the user sees of a project: its row in `projects`. The main node bears the same name.
struct TemplateEntity {
    QString id; // the project id
    QString name;
    QString userId;
    std::optional<QString> description;
    DateTime createdAt;
    DateTime updatedAt;

    TemplateEntity copyWith(const QString& newName) const {
        TemplateEntity copy = *this;
        copy.name = newName;
        return copy;
    }

    bool operator==(const TemplateEntity&) const = default;
};

} // namespace tovrin
