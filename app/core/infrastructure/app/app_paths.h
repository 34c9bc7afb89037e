#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QProcessEnvironment;

namespace tovrin {

// Where the application keeps its files. The application-support folder is the platform's
// application-data folder for "Velkora"/"Tovrin", unless `--data-dir DIR` (or `--data-dir=DIR`) on
// the command line or the TOVRIN_DATA_DIR environment variable names another; the command line wins.
// Host and application call the same functions, so both see one folder.
class AppPaths {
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

    // Reads the data-folder choice from the arguments (without the program name) and the environment.
    static DataDirChoice chooseDataDir(const QStringList& arguments, const QProcessEnvironment& environment);

    // Applies a choice for the rest of the process; an absent folder means the platform default.
    static void setDataDirOverride(const std::optional<QString>& dir);
    static std::optional<QString> dataDirOverride();

    // The application-support folder, created when missing.
    static QString applicationSupportDir();
    // The folder for short-lived files.
    static QString temporaryDir();
    static QString preferencesFilePath();
};

} // namespace tovrin
