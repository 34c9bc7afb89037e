#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <algorithm>

namespace tovrin {

// The path patterns of the application's routes and the one way ids are put into them.
struct RoutePaths {
    static constexpr const char* templates = "/";
    static constexpr const char* networkAccess = "/network-access";
    static constexpr const char* graph = "/graph/:projectId";
    static constexpr const char* nodeInfo = "/node/:nodeId";
    static constexpr const char* mediaDataDetails = "/node/:nodeId/media/:mediaDataId";
    static constexpr const char* performanceTimeline = "/node/:nodeId/performance/:parameterId/timeline";
    static constexpr const char* eventCreate = "/node/:nodeId/event/new";
    static constexpr const char* eventDetails = "/node/:nodeId/event/:eventId";
    static constexpr const char* eventEdit = "/node/:nodeId/event/:eventId/edit";
    static constexpr const char* shareProject = "/share-project/:projectId";
    static constexpr const char* scanQr = "/scan-qr";
    static constexpr const char* joinProject = "/join-project";
    static constexpr const char* generateInvite = "/generate-invite/:projectId";
    static constexpr const char* syncProgress = "/sync-progress";
    static constexpr const char* syncDetails = "/sync-details";
    static constexpr const char* syncedDevices = "/synced-devices";
    static constexpr const char* storageFolder = "/settings/storage-folder";
    static constexpr const char* diagnosticLogs = "/settings/diagnostic-logs";
    static constexpr const char* privacyPolicy = "/settings/privacy-policy";
    static constexpr const char* logDetail = "/settings/diagnostic-logs/detail";
    static constexpr const char* logAnalytics = "/settings/diagnostic-logs/analytics";
    static constexpr const char* sessionComparison = "/settings/diagnostic-logs/compare";

    // An id as one path segment: everything but the unreserved characters percent-encoded (UTF-8), so
    // "/", "?", "#", "%" and spaces in an id cannot split or cut the path. The route table decodes
    // with decodeSegment; the two must stay each other's inverse.
    static QString encodeSegment(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
    static QString decodeSegment(const QString& segment) { return QUrl::fromPercentEncoding(segment.toUtf8()); }

    // The pattern with the first occurrence of each placeholder (":nodeId") replaced by its value, encoded
    // with encodeSegment. Placeholders are found in the pattern, not in values already put in.
    static QString fill(const QString& pattern, const QList<QPair<QString, QString>>& values) {
        QList<QPair<qsizetype, qsizetype>> spots; // (position in pattern, index in values)
        for (qsizetype i = 0; i < values.size(); ++i) {
            const qsizetype at = pattern.indexOf(values[i].first);
            if (at >= 0) {
                spots.append({at, i});
            }
        }
        std::sort(spots.begin(), spots.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QString path = pattern;
        for (const auto& [at, index] : spots) {
            path.replace(at, values[index].first.size(), encodeSegment(values[index].second));
        }
        return path;
    }
};

} // namespace tovrin
