#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The parts of the program an entry can belong to; general when none is given.
enum class LogCategory {
    general,
    database,
    network,
    navigation,
    userAction,
    state,
    useCase,
    repository,
    changelog,
    validation,
    performance,
    lifecycle,
    discovery,
    sync,
    crud,
    appLifecycle,
    lifecycleObserver,
    mdnsService,
    networkTransmission,
    userJourney,
    databaseState,
    connectionQuality,
    platformNetwork,
};

inline constexpr int kLogCategoryCount = 23;

QString logCategoryName(LogCategory category);        // "userAction"
QString logCategoryDisplayName(LogCategory category); // "User Action"
std::optional<LogCategory> logCategoryFromName(const QString& name);

} // namespace tovrin
