/*
 * Decides where the program's files live and hands out the paths. chooseDataDir only works out a
 * choice from its inputs and changes nothing; the choice takes effect once its folder is given to
 * setDataDirOverride. From then on the path functions for application support and preferences use
 * it, so it should be set before they are first called. The override is shared by the whole
 * process and guarded by a mutex.
 */
#include "core/infrastructure/app/app_paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringDecoder>

#include <mutex>

namespace tovrin {

namespace {

std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or write this only while holding overrideMutex; the reference itself gives no protection.
std::optional<QString>& overrideSlot() {
    static std::optional<QString> dir;
    return dir;
}

// The text of a path's bytes, or nothing when they are not UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call. The decoding happens on conversion to QString, so hasError has to be asked after
    // it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QString absolute(const QString& path) {
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

// The result has three forms: a folder, an error, or neither, which means the platform default may
// be used. The raw bytes are kept until the choice is made, so that a name that is not UTF-8 can
// still be detected.
AppPaths::DataDirChoice AppPaths::chooseDataDir(const QByteArrayList& arguments, const Environment& environment) {
    DataDirChoice choice;
    const QByteArray option(kDataDirOption);
    const QByteArray withValue = option + '=';
    const QString optionText = QString::fromLatin1(kDataDirOption);
    std::optional<QByteArray> chosen;
    // The loop runs to the end, so the last option wins: "--data-dir a --data-dir=b" chooses b,
    // and a later option without a value is still an error.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray& argument = arguments.at(i);
        if (argument == option) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()) {
                choice.error = QStringLiteral("%1 needs a folder").arg(optionText);
                return choice;
            }
            // Steps over the value as well, so a folder name that looks like an option is not read
            // again as one.
            chosen = arguments.at(++i);
        } else if (argument.startsWith(withValue)) {
            chosen = argument.mid(withValue.size());
            if (chosen->isEmpty()) {
                choice.error = QStringLiteral("%1 needs a folder").arg(optionText);
                return choice;
            }
        }
    }
    if (!chosen) {
        const std::optional<QByteArray> fromEnvironment = environment(kDataDirEnvironment);
        // An empty variable counts as not set and leads to the default folder.
        if (fromEnvironment && !fromEnvironment->isEmpty()) {
            chosen = *fromEnvironment;
        }
    }
    if (chosen) {
        const std::optional<QString> text = utf8Text(*chosen);
        if (!text) {
            choice.error = QStringLiteral("The data folder \"%1\" has a name that is not UTF-8 text; rename it or "
                                          "choose another folder with %2")
                               .arg(QString::fromUtf8(*chosen), optionText);
            return choice;
        }
        choice.dataDir = absolute(*text);
        return choice;
    }
    // The platform default lies under XDG_DATA_HOME, else under HOME/.local/share; without either it
    // would land in "/.local/share".
    const std::optional<QByteArray> dataHome = environment("XDG_DATA_HOME");
    const std::optional<QByteArray> home = environment("HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is used in its place.
    // With "data" and HOME "/home/u" the base is "/home/u".
    const bool dataHomeUsable = dataHome && dataHome->startsWith('/');
    const std::optional<QByteArray> base = dataHomeUsable ? dataHome : home;
    if (!base || base->isEmpty() || *base == "/") {
        choice.error = QStringLiteral("HOME is not set, so there is no folder for Tovrin's data; start it with "
                                      "%1 DIR or set %2")
                           .arg(optionText, QString::fromLatin1(kDataDirEnvironment));
        return choice;
    }
    // The default folder is only checked here, not stored: dataDir stays empty on success, so the
    // path is worked out later by applicationSupportPath.
    if (!utf8Text(*base)) {
        choice.error = QStringLiteral("The home folder \"%1\" has a name that is not UTF-8 text; start Tovrin with "
                                      "%2 DIR or set %3")
                           .arg(QString::fromUtf8(*base), optionText, QString::fromLatin1(kDataDirEnvironment));
    }
    return choice;
}

AppPaths::Environment AppPaths::systemEnvironment() {
    // Keeps a variable that is set but empty apart from one that is not set, which qgetenv alone
    // would not do.
    return [](const char* name) -> std::optional<QByteArray> {
        if (!qEnvironmentVariableIsSet(name)) {
            return std::nullopt;
        }
        return qgetenv(name);
    };
}

void AppPaths::setDataDirOverride(const std::optional<QString>& dir) {
    // The path is made absolute now, so a later change of the working directory does not move the
    // data folder.
    std::lock_guard lock(overrideMutex());
    overrideSlot() = dir ? std::optional<QString>(absolute(*dir)) : std::nullopt;
}

std::optional<QString> AppPaths::dataDirOverride() {
    // Returns a copy made under the lock, so the caller can use it after another thread has
    // changed the override.
    std::lock_guard lock(overrideMutex());
    return overrideSlot();
}

QString AppPaths::applicationSupportDir() {
    const QString dir = applicationSupportPath();
    // mkpath also creates missing parent folders and leaves an existing folder as it is, so this
    // can be called repeatedly.
    QDir().mkpath(dir);
    return dir;
}

QString AppPaths::applicationSupportPath() {
    QString dir;
    if (const auto chosen = dataDirOverride()) {
        dir = *chosen;
    } else {
        // Not AppDataLocation: that depends on QCoreApplication's names being set first.
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
              QString::fromLatin1(kOrganizationName) + QLatin1Char('/') + QString::fromLatin1(kApplicationName);
    }
    return dir;
}

QString AppPaths::temporaryDir() {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString AppPaths::preferencesFilePath() {
    // Asking for this path also creates the folder around it, as it goes through
    // applicationSupportDir.
    return applicationSupportDir() + QLatin1Char('/') + QString::fromLatin1(kPreferencesFileName);
}

} // namespace tovrin
