#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

namespace tovrin {

// A one-time access code for joining one project.
struct InviteCode {
    QString accessCode;
    QString projectId;
    QString projectName;
    DateTime createdAt;
    DateTime expiresAt;
    QString ownerDeviceId;
    // Only codes a joiner builds from "join_accepted" carry it.
    std::optional<int> schemaVersion;

    bool isValid(const DateTime& now) const { return now.isBefore(expiresAt); }

    bool operator==(const InviteCode&) const = default;
};

} // namespace tovrin
