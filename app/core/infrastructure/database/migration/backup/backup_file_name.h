#pragma once

#include "core/util/date_time.h"

#include <QString>

#include <optional>

class QRegularExpression;

namespace tovrin::db {

// Names of pre-migration backups: "pre-migration-v<version>-<local time>.sqlite", the time in
// ISO-8601 without a zone and with every ':' written as '-' (file names must not hold ':').
class BackupFileName {
public:
    struct Parsed {
        std::optional<DateTime> timestamp; // absent when the name holds no readable time
        int version = 0;
    };

    static QString build(const DateTime& time, int version);
    // Nothing when the name is not a backup's.
    static std::optional<Parsed> parse(const QString& name);

private:
    static const QRegularExpression& pattern();
    static std::optional<DateTime> parseTimestamp(const QString& text);
};

} // namespace tovrin::db
