#pragma once

namespace tovrin {

// The user's answer to "change the storage folder now?".
struct MigrationDecision {
    bool confirmed = false;
    // Move the images and attachments along; only meaningful when confirmed.
    bool migrateFiles = false;

    bool operator==(const MigrationDecision&) const = default;
};

} // namespace tovrin
