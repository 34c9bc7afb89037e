#pragma once

#include <QString>

#include <variant>

namespace tovrin {

// The in-app log history of the running session.
struct LogSourceCurrentMemory {
    bool operator==(const LogSourceCurrentMemory&) const = default;
};
// The newest stored session log file.
struct LogSourceCurrentFile {
    bool operator==(const LogSourceCurrentFile&) const = default;
};
// One file of the stored-files list.
struct LogSourceExistingFile {
    QString path;
    bool operator==(const LogSourceExistingFile&) const = default;
};
// A file the user picks in the open-file dialog.
struct LogSourceExternalImport {
    bool operator==(const LogSourceExternalImport&) const = default;
};

// What the user chose to analyse or compare.
using LogSource =
    std::variant<LogSourceCurrentMemory, LogSourceCurrentFile, LogSourceExistingFile, LogSourceExternalImport>;

} // namespace tovrin
