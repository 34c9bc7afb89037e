/*
 * Translates log categories to their names and display texts, and names back to categories. All
 * three functions read one constant table: the two that take a category use its enum value as the
 * index, while the one that takes a name scans the rows. LogEntry stores the name in its JSON, so
 * changing a name here makes lines already written with the old one read back as general.
 */
#include "core/shared/logger/log_category.h"

#include <array>

namespace tovrin {

namespace {
struct CategoryInfo {
    LogCategory category;
    const char* name;
    const char* displayName;
};
// Rows must stand in the enum's order, because the enum value is the index: userAction has the
// value 4 and finds the fifth row. A missing row still compiles and leaves a last row with null
// texts.
constexpr std::array<CategoryInfo, kLogCategoryCount> kCategories = {{
    {LogCategory::general, "general", "General"},
    {LogCategory::database, "database", "Database"},
    {LogCategory::network, "network", "Network"},
    {LogCategory::navigation, "navigation", "Navigation"},
    {LogCategory::userAction, "userAction", "User Action"},
    {LogCategory::state, "state", "State"},
    {LogCategory::useCase, "useCase", "Use Case"},
    {LogCategory::repository, "repository", "Repository"},
    {LogCategory::changelog, "changelog", "Changelog"},
    {LogCategory::validation, "validation", "Validation"},
    {LogCategory::performance, "performance", "Performance"},
    {LogCategory::lifecycle, "lifecycle", "Lifecycle"},
    {LogCategory::discovery, "discovery", "Discovery"},
    {LogCategory::sync, "sync", "Sync"},
    {LogCategory::crud, "crud", "CRUD"},
    {LogCategory::appLifecycle, "appLifecycle", "AppLifecycle"},
    {LogCategory::lifecycleObserver, "lifecycleObserver", "LifecycleObserver"},
    {LogCategory::mdnsService, "mdnsService", "MDNS Service"},
    {LogCategory::networkTransmission, "networkTransmission", "Network Transmission"},
    {LogCategory::userJourney, "userJourney", "User Journey"},
    {LogCategory::databaseState, "databaseState", "Database State"},
    {LogCategory::connectionQuality, "connectionQuality", "Connection Quality"},
    {LogCategory::platformNetwork, "platformNetwork", "Platform Network"},
}};
} // namespace

QString logCategoryName(LogCategory category) {
    return QString::fromLatin1(kCategories[static_cast<int>(category)].name);
}

QString logCategoryDisplayName(LogCategory category) {
    return QString::fromLatin1(kCategories[static_cast<int>(category)].displayName);
}

// The match is exact and case-sensitive: "userAction" is found, "User Action" is not. An unknown
// name gives nullopt, which leaves the fallback to the caller.
std::optional<LogCategory> logCategoryFromName(const QString& name) {
    for (const auto& info : kCategories) {
        if (name == QLatin1String(info.name)) {
            return info.category;
        }
    }
    return std::nullopt;
}

} // namespace tovrin
