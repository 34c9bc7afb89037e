#include "core/shared/changelog_replay/handlers/base_table_handler.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

namespace {

Json entryData(const ChangelogEntry& entry) {
    Json data = Json::object();
    data["objectId"] = entry.objectId;
    data["fieldName"] = entry.fieldName;
    return data;
}

Json failureData(const ChangelogEntry& entry, const QString& error) {
    Json data = Json::object();
    data["objectType"] = entry.objectType;
    data["objectId"] = entry.objectId;
    data["error"] = error;
    return data;
}

} // namespace

QString BaseTableHandler::normalizeFieldName(const QString& name) {
    if (!name.contains(QLatin1Char('_'))) {
        return name;
    }
    const QStringList pieces = name.split(QLatin1Char('_'));
    QString result = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces.at(i);
        if (!piece.isEmpty()) {
            result += piece.left(1).toUpper() + piece.mid(1);
        }
    }
    return result;
}

std::optional<DateTime> BaseTableHandler::parseDateTime(const std::optional<QString>& text) {
    return text ? DateTime::tryParse(*text) : std::nullopt;
}

ReplayResult BaseTableHandler::createRow(const ChangelogEntry& entry, const std::optional<ReplayFields>& addFields) {
    if (rowExists(entry.objectId)) {
        AppLogger::changelog()->v(QStringLiteral("Row already exists"), entryData(entry));
        return updateField(entry);
    }
    ReplayFields fields;
    if (addFields) {
        fields = *addFields;
    } else {
        fields.insert(normalizeFieldName(entry.fieldName), entry.afterValue);
    }
    const std::optional<ReplayInsertRecord> record = toCompanion(fields, entry.objectId, entry.projectId, entry.userId);
    if (!record || record->table == nullptr) {
        return ReplayFailed{entry.id, QStringLiteral("Cannot create companion for ") + entry.objectType};
    }
    try {
        m_database.insertColumns(*record->table, record->recordName.toLatin1().constData(), record->columns,
                                 db::InsertMode::insertOrIgnore);
    } catch (const db::InvalidDataException& refused) {
        // Other fields of the row may still be on their way: the engine tries again after its sweep.
        AppLogger::changelog()->d(QStringLiteral("Replay: deferring incomplete createRow (missing required field)"),
                                  failureData(entry, refused.message()));
        return ReplaySkipped{entry.id, SkipReason::rowNotFound};
    } catch (const std::exception& error) {
        const QString text = describeException(std::current_exception());
        AppLogger::sync()->e(QStringLiteral("Replay: failed to createRow"), failureData(entry, text), LogError(error));
        return ReplayFailed{entry.id, text};
    }
    AppLogger::changelog()->d(QStringLiteral("Creating new row"), entryData(entry));
    return ReplaySuccess{entry.id,
                         QStringLiteral("Created ") + entry.objectType + QStringLiteral(" row ") + entry.objectId};
}

ReplayResult BaseTableHandler::updateField(const ChangelogEntry& entry) {
    if (!rowExists(entry.objectId)) {
        Json data = Json::object();
        data["objectId"] = entry.objectId;
        AppLogger::changelog()->w(QStringLiteral("Row not found"), data);
        return ReplaySkipped{entry.id, SkipReason::rowNotFound};
    }
    const QString field = normalizeFieldName(entry.fieldName);
    const std::optional<QString> current = getFieldValue(entry.objectId, field);
    if (current == entry.afterValue) {
        AppLogger::changelog()->d(QStringLiteral("No change needed, value already matches"), entryData(entry));
        return ReplaySkipped{entry.id, SkipReason::noChange};
    }
    try {
        if (!performFieldUpdate(entry.objectId, field, entry.afterValue)) {
            return ReplayFailed{entry.id, QStringLiteral("Unknown field: ") + entry.fieldName};
        }
    } catch (const std::exception& error) {
        const QString text = describeException(std::current_exception());
        AppLogger::sync()->e(QStringLiteral("Replay: failed to updateField"), failureData(entry, text),
                             LogError(error));
        return ReplayFailed{entry.id, text};
    }
    Json data = entryData(entry);
    data["afterValue"] = jsonOrNull(entry.afterValue);
    AppLogger::changelog()->d(QStringLiteral("Updating field"), data);
    return ReplaySuccess{entry.id, QStringLiteral("Updated ") + entry.objectType + QLatin1Char('.') + entry.fieldName +
                                       QStringLiteral(" on ") + entry.objectId};
}

ReplayResult BaseTableHandler::deleteRow(const ChangelogEntry& entry) {
    if (!rowExists(entry.objectId)) {
        Json data = Json::object();
        data["objectType"] = entry.objectType;
        data["objectId"] = entry.objectId;
        AppLogger::sync()->w(QStringLiteral("Replay: deleteRow skipped because row is missing"), data);
        return ReplaySkipped{entry.id, SkipReason::deletedRow};
    }
    try {
        performDelete(entry.objectId);
    } catch (const std::exception& error) {
        const QString text = describeException(std::current_exception());
        AppLogger::sync()->e(QStringLiteral("Replay: failed to deleteRow"), failureData(entry, text), LogError(error));
        return ReplayFailed{entry.id, text};
    }
    Json data = Json::object();
    data["objectId"] = entry.objectId;
    AppLogger::changelog()->d(QStringLiteral("Deleting row"), data);
    return ReplaySuccess{entry.id,
                         QStringLiteral("Deleted ") + entry.objectType + QStringLiteral(" row ") + entry.objectId};
}

} // namespace tovrin
