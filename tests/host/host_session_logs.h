#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace tovrin::test {

// Every line of the data folder's session logs as JSON, oldest session first (file names end with the
// session's start time).
inline QList<QJsonObject> hostSessionLogLines(const QString& dataDir) {
    QList<QJsonObject> lines;
    QDir logs(dataDir + QStringLiteral("/diagnostic_logs"));
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty()) {
                lines << QJsonDocument::fromJson(line).object();
            }
        }
    }
    return lines;
}

// How often a message stands in all session logs of the folder.
inline qsizetype hostSessionLogCount(const QString& dataDir, const QString& message) {
    qsizetype count = 0;
    for (const QJsonObject& line : hostSessionLogLines(dataDir)) {
        count += line.value(QStringLiteral("message")).toString() == message ? 1 : 0;
    }
    return count;
}

} // namespace tovrin::test
