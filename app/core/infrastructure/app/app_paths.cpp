#include "core/infrastructure/app/app_paths.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <mutex>

namespace tovrin {

namespace {

std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<QString>& overrideSlot() {
    static std::optional<QString> dir;
    return dir;
}

QString absolute(const QString& path) {
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

AppPaths::DataDirChoice AppPaths::chooseDataDir(const QStringList& arguments, const QProcessEnvironment& environment) {
    DataDirChoice choice;
    const QString option = QString::fromLatin1(kDataDirOption);
    const QString withValue = option + QLatin1Char('=');
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString value;
        if (argument == option) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()) {
                choice.error = QStringLiteral("%1 needs a folder").arg(option);
                return choice;
            }
            value = arguments.at(++i);
        } else if (argument.startsWith(withValue)) {
            value = argument.mid(withValue.size());
            if (value.isEmpty()) {
                choice.error = QStringLiteral("%1 needs a folder").arg(option);
                return choice;
            }
        } else {
            continue;
        }
        choice.dataDir = absolute(value);
    }
    if (!choice.dataDir) {
        const QString fromEnvironment = environment.value(QString::fromLatin1(kDataDirEnvironment));
        if (!fromEnvironment.isEmpty()) {
            choice.dataDir = absolute(fromEnvironment);
        }
    }
    return choice;
}

void AppPaths::setDataDirOverride(const std::optional<QString>& dir) {
    std::lock_guard lock(overrideMutex());
    overrideSlot() = dir ? std::optional<QString>(absolute(*dir)) : std::nullopt;
}

std::optional<QString> AppPaths::dataDirOverride() {
    std::lock_guard lock(overrideMutex());
    return overrideSlot();
}

QString AppPaths::applicationSupportDir() {
    QString dir;
    if (const auto chosen = dataDirOverride()) {
        dir = *chosen;
    } else {
        // Not AppDataLocation: that depends on QCoreApplication's names being set first.
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
              QString::fromLatin1(kOrganizationName) + QLatin1Char('/') + QString::fromLatin1(kApplicationName);
    }
    QDir().mkpath(dir);
    return dir;
}

QString AppPaths::temporaryDir() {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString AppPaths::preferencesFilePath() {
    return applicationSupportDir() + QLatin1Char('/') + QString::fromLatin1(kPreferencesFileName);
}

} // namespace tovrin
