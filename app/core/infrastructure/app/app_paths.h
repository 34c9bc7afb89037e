#pragma once

#include "core/util/export.h"

#include <QByteArrayList>
#include <QString>

#include <functional>
#include <optional>

namespace tovrin {

// Where the application keeps its files. The application-support folder is the platform's
// application-data folder for "Velkora"/"Tovrin", unless `--data-dir DIR` (or `--data-dir=DIR`) on
// the command line or the TOVRIN_DATA_DIR environment variable names another; the command line wins.
// Host and application call the same functions, so both see one folder. A folder whose path is not
// UTF-8 text is refused (Qt could only open another folder in its place), and so is the default
// folder when neither HOME nor XDG_DATA_HOME says where it is.
class TOVRIN_EXPORT AppPaths {
public:
    static constexpr const char* kOrganizationName = "Velkora";
    static constexpr const char* kApplicationName = "Tovrin";
    static constexpr const char* kDataDirOption = "--data-dir";
    static constexpr const char* kDataDirEnvironment = "TOVRIN_DATA_DIR";
    static constexpr const char* kPreferencesFileName = "preferences.json";

    struct DataDirChoice {
        std::optional<QString> dataDir; // absolute path, when one was named
        QString error;                  // non-empty when the arguments were malformed
    };

    // An environment variable's bytes, when it is set.
    using Environment = std::function<std::optional<QByteArray>(const char* name)>;

    // Reads the data-folder choice from the arguments (without the program name, as the system gives
    // their bytes) and the environment.
    static DataDirChoice chooseDataDir(const QByteArrayList& arguments, const Environment& environment);
    // The process's own environment.
    static Environment systemEnvironment();

    // Applies a choice for the rest of the process; an absent folder means the platform default.
    static void setDataDirOverride(const std::optional<QString>& dir);
    static std::optional<QString> dataDirOverride();

    // The application-support folder, created when missing.
    static QString applicationSupportDir();
    // Its path, without creating it (the host's crash records, before the application has started).
    static QString applicationSupportPath();
    // The folder for short-lived files.
    static QString temporaryDir();
    static QString preferencesFilePath();
};

} // namespace tovrin
