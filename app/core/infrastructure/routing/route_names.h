/*
 * Gives the string keys under which AppRoutes registers the routes and RouteTable::findByName
 * looks them up. The comparison is exact and the first equal name wins, so the values must stay
 * distinct. A name says nothing about parameters: RouteTable::locationFor takes those from the
 * pattern in RoutePaths.
 */
#pragma once

namespace tovrin {

// The names of the application's routes; screens navigate by these rather than by paths.
struct RouteNames {
    static constexpr const char* templates = "templates";
    static constexpr const char* networkAccess = "networkAccess";
    static constexpr const char* graph = "graph";
    static constexpr const char* nodeInfo = "nodeInfo";
    static constexpr const char* mediaDataDetails = "mediaDataDetails";
    static constexpr const char* performanceTimeline = "performanceTimeline";
    // EventFormRouteData serves both this route and eventEdit; its path() picks one by whether an
    // event is set.
    static constexpr const char* eventCreate = "eventCreate";
    static constexpr const char* eventDetails = "eventDetails";
    // Building this location by name takes both nodeId and eventId.
    static constexpr const char* eventEdit = "eventEdit";
    static constexpr const char* shareProject = "shareProject";
    static constexpr const char* scanQr = "scanQr";
    static constexpr const char* joinProject = "joinProject";
    static constexpr const char* generateInvite = "generateInvite";
    static constexpr const char* syncProgress = "syncProgress";
    static constexpr const char* syncDetails = "syncDetails";
    static constexpr const char* syncedDevices = "syncedDevices";
    static constexpr const char* storageFolder = "storageFolder";
    static constexpr const char* diagnosticLogs = "diagnosticLogs";
    static constexpr const char* privacyPolicy = "privacyPolicy";
    static constexpr const char* logDetail = "logDetail";
    static constexpr const char* logAnalytics = "logAnalytics";
    static constexpr const char* sessionComparison = "sessionComparison";
};

} // namespace tovrin
