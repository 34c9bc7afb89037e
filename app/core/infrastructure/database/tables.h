/*
 * Holds the schema as macro lists and expands them into C++ declarations. Each column list takes a
 * macro C and applies it to its columns; the master list takes a macro T and hands it one entry
 * per table, with the name of that table's column list as the last argument. The source file
 * expands the same master list for the definitions, so declarations and definitions stay in step.
 * Editing a list changes the generated types and DDL together, but a table already in a database
 * file keeps its old columns until a migration alters it. A NotNull column marked Opt carries a
 * default in these lists, because an insert that leaves it out would otherwise break NOT NULL.
 */
#pragma once

// The nineteen tables of schema version 15: one column list each, in column order. Row types,
// insert/update records, column rules, DDL and reading are all generated from these lists.

#include "core/infrastructure/database/schema_macros.h"

// Gives the insertion time as whole seconds since 1970 in UTC: 1970-01-02 00:00:00 becomes 86400.
// strftime returns text, hence the cast to an integer. The outer parentheses are part of the SQL,
// since SQLite accepts an expression as a column default only inside them.
#define TOVRIN_DB_ADDED_AT_DEFAULT "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))"
#define TOVRIN_DB_REF_USERS_CASCADE "REFERENCES users (id) ON DELETE CASCADE"
// Cascades chain: deleting a project deletes its nodes, and each deleted node takes its relations,
// data rows, remarks and events with it.
#define TOVRIN_DB_REF_PROJECTS_CASCADE "REFERENCES projects (id) ON DELETE CASCADE"
// Used for both ends of a relation as well as for the rows that belong to a single node.
#define TOVRIN_DB_REF_NODES_CASCADE "REFERENCES nodes (id) ON DELETE CASCADE"

// clang-format off
#define TOVRIN_DB_USERS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(name,      "name",       Text, NotNull, Req, 1, 100, nullptr, nullptr) \
    C(nickname,  "nickname",   Text, NotNull, Req, 1, 100, nullptr, nullptr) \
    C(email,     "email",      Text, NotNull, Req, 1, 100, nullptr, nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt, "updated_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// createdAt must come from the caller, while addedAt may be left to the database, which then
// stamps the moment this file received the row. The two can differ for a project created earlier
// or elsewhere, so neither can stand in for the other.
#define TOVRIN_DB_PROJECTS_COLUMNS(C) \
    C(id,          "id",          Text, NotNull, Req, 26, 26,  nullptr, nullptr) \
    C(name,        "name",        Text, NotNull, Req, 1, 255,  nullptr, nullptr) \
    C(userId,      "user_id",     Text, NotNull, Req, 26, 26,  nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(description, "description", Text, Null,    Opt, -1, -1,  nullptr, nullptr) \
    C(createdAt,   "created_at",  Time, NotNull, Req, -1, -1,  nullptr, nullptr) \
    C(updatedAt,   "updated_at",  Time, NotNull, Req, -1, -1,  nullptr, nullptr) \
    C(addedAt,     "added_at",    Time, NotNull, Opt, -1, -1,  TOVRIN_DB_ADDED_AT_DEFAULT, nullptr)

// A node hangs on both its user and its project, and goes when either is deleted. The two
// references are separate: they check that the user and the project exist, not that the project
// belongs to that user, so code that writes nodes has to supply a matching pair.
#define TOVRIN_DB_NODES_COLUMNS(C) \
    C(id,          "id",          Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,      "user_id",     Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(projectId,   "project_id",  Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_PROJECTS_CASCADE) \
    C(name,        "name",        Text, NotNull, Req, 1, 255, nullptr, nullptr) \
    C(type,        "type",        Text, NotNull, Req, 1, 25,  nullptr, nullptr) \
    C(description, "description", Text, Null,    Opt, -1, -1, nullptr, nullptr) \
    C(createdAt,   "created_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt,   "updated_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr)

// Both ends cascade, so a relation cannot outlive either node. With relations A to B and B to C,
// deleting B removes both rows and leaves A and C. The references check only that each end exists,
// not that the two nodes share the relation's project.
#define TOVRIN_DB_RELATIONS_COLUMNS(C) \
    C(id,          "id",          Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,      "user_id",     Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(projectId,   "project_id",  Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_PROJECTS_CASCADE) \
    C(sourceId,    "source_id",   Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(targetId,    "target_id",   Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(description, "description", Text, Null,    Opt, -1, -1, nullptr, nullptr) \
    C(createdAt,   "created_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt,   "updated_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr)

// The default for sortOrder is SQL text for the DDL, which is why the number stands in quotes.
// Rows inserted without a sort order all get 0 and tie, so a query that needs a stable order has
// to add a second sort key.
#define TOVRIN_DB_GENERAL_DATAS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,    "user_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,    "node_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(key,       "key",        Text, NotNull, Req, 1, 100, nullptr, nullptr) \
    C(value,     "value",      Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(sortOrder, "sort_order", Int,  NotNull, Opt, -1, -1, "0",     nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt, "updated_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// Has the columns of the general data list except sort_order, so a query that orders these rows
// must use another column, such as created_at.
#define TOVRIN_DB_MAINTENANCE_DATAS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,    "user_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,    "node_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(key,       "key",        Text, NotNull, Req, 1, 100, nullptr, nullptr) \
    C(value,     "value",      Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt, "updated_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// There is no updated_at here, so code that treats tables alike cannot count on that column being
// present.
#define TOVRIN_DB_REMARKS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,    "user_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,    "node_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(remark,    "remark",     Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// objectId has no REFERENCES clause: objectType says what kind of object it names, and the entry
// can stay after that object is deleted. originDeviceId has none either, so it may name a device
// without a row in peer_devices. Deleting the project or the user does remove the entry. hash and
// localIndex are required at insert, and they are the two slots copyWith can replace in a record.
// beforeValue and afterValue may be NULL, which a reader must keep apart from an empty text.
#define TOVRIN_DB_CHANGELOGS_COLUMNS(C) \
    C(id,             "id",               Text, NotNull, Req, 26, 26,  nullptr, nullptr) \
    C(projectId,      "project_id",       Text, NotNull, Req, 26, 26,  nullptr, TOVRIN_DB_REF_PROJECTS_CASCADE) \
    C(userId,         "user_id",          Text, NotNull, Req, 26, 26,  nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(originDeviceId, "origin_device_id", Text, NotNull, Req, 26, 26,  nullptr, nullptr) \
    C(actionType,     "action_type",      Text, NotNull, Req, 1, 25,   nullptr, nullptr) \
    C(objectType,     "object_type",      Text, NotNull, Req, 1, 25,   nullptr, nullptr) \
    C(objectId,       "object_id",        Text, NotNull, Req, 26, 26,  nullptr, nullptr) \
    C(localIndex,     "local_index",      Int,  NotNull, Req, -1, -1,  nullptr, nullptr) \
    C(fieldName,      "field_name",       Text, NotNull, Req, 1, 100,  nullptr, nullptr) \
    C(beforeValue,    "before_value",     Text, Null,    Opt, -1, -1,  nullptr, nullptr) \
    C(afterValue,     "after_value",      Text, Null,    Opt, -1, -1,  nullptr, nullptr) \
    C(hash,           "hash",             Text, NotNull, Req, 64, 64,  nullptr, nullptr) \
    C(createdAt,      "created_at",       Time, NotNull, Req, -1, -1,  nullptr, nullptr) \
    C(receivedAt,     "received_at",      Time, Null,    Opt, -1, -1,  nullptr, nullptr)

// Unlike the same columns in changelogs, beforeValue and afterValue are NOT NULL here, so a
// missing value has to be turned into text before the insert or the insert fails. The rows go with
// their changelog.
#define TOVRIN_DB_CHANGELOG_FIELD_DIFFS_COLUMNS(C) \
    C(id,          "id",           Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(changelogId, "changelog_id", Text, NotNull, Req, 26, 26, nullptr, "REFERENCES changelogs (id) ON DELETE CASCADE") \
    C(fieldName,   "field_name",   Text, NotNull, Req, 1, 100, nullptr, nullptr) \
    C(beforeValue, "before_value", Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(afterValue,  "after_value",  Text, NotNull, Req, -1, -1, nullptr, nullptr)

// The changelog's id is itself the primary key, so a changelog has at most one row here and a
// second plain insert of the same id fails. Without a REFERENCES clause the row does not depend on
// changelogs: it can be written before the entry exists there and remains after the entry is
// deleted.
#define TOVRIN_DB_APPLIED_CHANGELOGS_COLUMNS(C) \
    C(changelogId, "changelog_id", Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(appliedAt,   "applied_at",   Time, NotNull, Req, -1, -1, nullptr, nullptr)

// Holds no image column; images are attached through media_data_images, so one media row can have
// none, one or many. Deleting the node removes the media row and, through it, those links.
#define TOVRIN_DB_MEDIA_DATAS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,    "user_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,    "node_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(name,      "name",       Text, NotNull, Req, 1, 255, nullptr, nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt, "updated_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// Nothing here refers to a user, project or node, so no cascade reaches this table. When the last
// link to an image goes, its row stays until some code deletes it explicitly.
#define TOVRIN_DB_IMAGES_COLUMNS(C) \
    C(id,         "id",          Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(localPath,  "local_path",  Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(globalPath, "global_path", Text, Null,    Opt, -1, -1, nullptr, nullptr) \
    C(createdAt,  "created_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt,  "updated_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr)

// Links media rows to images many to many. Deleting an image that two media rows use removes both
// links but neither media row. The primary key is the link's own id, so that key does not prevent
// the same pair from being linked twice.
#define TOVRIN_DB_MEDIA_DATA_IMAGES_COLUMNS(C) \
    C(id,          "id",            Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(mediaDataId, "media_data_id", Text, NotNull, Req, 26, 26, nullptr, "REFERENCES media_datas (id) ON DELETE CASCADE") \
    C(imageId,     "image_id",      Text, NotNull, Req, 26, 26, nullptr, "REFERENCES images (id) ON DELETE CASCADE")

// The user reference has no ON DELETE action, so with foreign keys enforced a user cannot be
// deleted while a device row still names them: delete the devices first. publicKey is the one
// column in these lists marked Never, and being nullable it lets a row exist without it. lastIp is
// bounded but nullable, so an unknown address is stored as NULL and not as an empty text, which
// would be shorter than 7.
#define TOVRIN_DB_PEER_DEVICES_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req,   26, 26, nullptr, nullptr) \
    C(userId,    "user_id",    Text, NotNull, Req,   26, 26, nullptr, "REFERENCES users (id)") \
    C(name,      "name",       Text, NotNull, Req,   1, 100, nullptr, nullptr) \
    C(publicKey, "public_key", Text, Null,    Never, -1, -1, nullptr, nullptr) \
    C(lastIp,    "last_ip",    Text, Null,    Opt,   7, 45,  nullptr, nullptr) \
    C(lastPort,  "last_port",  Int,  Null,    Opt,   -1, -1, nullptr, nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req,   -1, -1, nullptr, nullptr) \
    C(updatedAt, "updated_at", Time, NotNull, Req,   -1, -1, nullptr, nullptr)

// Neither reference cascades, so these rows must be deleted before their project or peer device.
// This also reaches further up: deleting a user cascades to their projects, and the whole delete
// fails if one of those projects still has a row here. A safe order for removing a user is sync
// statuses, then peer devices, then the user. The two counters start at 0 when left out, while the
// two times stay NULL until they are set.
#define TOVRIN_DB_SYNC_STATUSES_COLUMNS(C) \
    C(id,                 "id",                  Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(projectId,          "project_id",          Text, NotNull, Req, 26, 26, nullptr, "REFERENCES projects (id)") \
    C(peerDeviceId,       "peer_device_id",      Text, NotNull, Req, 26, 26, nullptr, "REFERENCES peer_devices (id)") \
    C(lastSentAt,         "last_sent_at",        Time, Null,    Opt, -1, -1, nullptr, nullptr) \
    C(lastReceivedAt,     "last_received_at",    Time, Null,    Opt, -1, -1, nullptr, nullptr) \
    C(changelogsSent,     "changelogs_sent",     Int,  NotNull, Opt, -1, -1, "0",     nullptr) \
    C(changelogsReceived, "changelogs_received", Int,  NotNull, Opt, -1, -1, "0",     nullptr) \
    C(updatedAt,          "updated_at",          Time, NotNull, Req, -1, -1, nullptr, nullptr)

// As with general data, rows that leave out sortOrder share 0. Deleting a parameter deletes its
// values through their parameter_id.
#define TOVRIN_DB_PERFORMANCE_PARAMETERS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,    "user_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,    "node_id",    Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(name,      "name",       Text, NotNull, Req, 1, 200, nullptr, nullptr) \
    C(sortOrder, "sort_order", Int,  NotNull, Opt, -1, -1, "0",     nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt, "updated_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// A value names its user and node as well as its parameter, so deleting any of the three removes
// it; the writer has to keep them consistent with the parameter's own user and node. value is
// text, so SQL compares it as text: '10' sorts before '9' unless the query casts it. There is no
// updated_at.
#define TOVRIN_DB_PERFORMANCE_VALUES_COLUMNS(C) \
    C(id,          "id",           Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(parameterId, "parameter_id", Text, NotNull, Req, 26, 26, nullptr, "REFERENCES performance_parameters (id) ON DELETE CASCADE") \
    C(userId,      "user_id",      Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,      "node_id",      Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(value,       "value",        Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(description, "description",  Text, Null,    Opt, -1, -1, nullptr, nullptr) \
    C(createdAt,   "created_at",   Time, NotNull, Req, -1, -1, nullptr, nullptr)

// The defaults are SQL string literals, so their single quotes belong inside the C++ string.
// description and tags may be left out of an insert but cannot be NULL, unlike description in
// nodes, which can.
#define TOVRIN_DB_EVENTS_COLUMNS(C) \
    C(id,          "id",          Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(userId,      "user_id",     Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_USERS_CASCADE) \
    C(nodeId,      "node_id",     Text, NotNull, Req, 26, 26, nullptr, TOVRIN_DB_REF_NODES_CASCADE) \
    C(title,       "title",       Text, NotNull, Req, 1, 200, nullptr, nullptr) \
    C(description, "description", Text, NotNull, Opt, -1, -1, "''",    nullptr) \
    C(tags,        "tags",        Text, NotNull, Opt, -1, -1, "''",    nullptr) \
    C(createdAt,   "created_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(updatedAt,   "updated_at",  Time, NotNull, Req, -1, -1, nullptr, nullptr)

// Belongs to a user and node only through its event, so finding an attachment's owner takes a join
// on events. The cascade deletes the row alone; the file at filePath is not touched by it, so code
// that wants the file gone must read the path before deleting the event. fileSize may be NULL, and
// a reader must allow for that.
#define TOVRIN_DB_EVENT_ATTACHMENTS_COLUMNS(C) \
    C(id,        "id",         Text, NotNull, Req, 26, 26, nullptr, nullptr) \
    C(eventId,   "event_id",   Text, NotNull, Req, 26, 26, nullptr, "REFERENCES events (id) ON DELETE CASCADE") \
    C(type,      "type",       Text, NotNull, Req, 1, 20,  nullptr, nullptr) \
    C(filePath,  "file_path",  Text, NotNull, Req, -1, -1, nullptr, nullptr) \
    C(fileName,  "file_name",  Text, NotNull, Req, 1, 255, nullptr, nullptr) \
    C(fileSize,  "file_size",  Int,  Null,    Opt, -1, -1, nullptr, nullptr) \
    C(createdAt, "created_at", Time, NotNull, Req, -1, -1, nullptr, nullptr)

// T(Row, Record, WithRecord|NoRecord, getter, "sql_name", "primary_key", COLUMNS), in creation order.
#define TOVRIN_DB_TABLES(T) \
    T(User,                 UsersCompanion,                 WithRecord, users,                 "users",                  "id",           TOVRIN_DB_USERS_COLUMNS) \
    T(Project,              ProjectsCompanion,              WithRecord, projects,              "projects",               "id",           TOVRIN_DB_PROJECTS_COLUMNS) \
    T(Node,                 NodesCompanion,                 WithRecord, nodes,                 "nodes",                  "id",           TOVRIN_DB_NODES_COLUMNS) \
    T(Relation,             RelationsCompanion,             WithRecord, relations,             "relations",              "id",           TOVRIN_DB_RELATIONS_COLUMNS) \
    T(GeneralData,          GeneralDatasCompanion,          WithRecord, generalDatas,          "general_datas",          "id",           TOVRIN_DB_GENERAL_DATAS_COLUMNS) \
    T(MaintenanceData,      MaintenanceDatasCompanion,      WithRecord, maintenanceDatas,      "maintenance_datas",      "id",           TOVRIN_DB_MAINTENANCE_DATAS_COLUMNS) \
    T(Remark,               RemarksCompanion,               WithRecord, remarks,               "remarks",                "id",           TOVRIN_DB_REMARKS_COLUMNS) \
    T(Changelog,            ChangelogsCompanion,            WithRecord, changelogs,            "changelogs",             "id",           TOVRIN_DB_CHANGELOGS_COLUMNS) \
    T(ChangelogFieldDiff,   ChangelogFieldDiffsCompanion,   WithRecord, changelogFieldDiffs,   "changelog_field_diffs",  "id",           TOVRIN_DB_CHANGELOG_FIELD_DIFFS_COLUMNS) \
    T(AppliedChangelog,     AppliedChangelogsCompanion,     WithRecord, appliedChangelogs,     "applied_changelogs",     "changelog_id", TOVRIN_DB_APPLIED_CHANGELOGS_COLUMNS) \
    T(MediaData,            MediaDatasCompanion,            WithRecord, mediaDatas,            "media_datas",            "id",           TOVRIN_DB_MEDIA_DATAS_COLUMNS) \
    T(Image,                ImagesCompanion,                WithRecord, images,                "images",                 "id",           TOVRIN_DB_IMAGES_COLUMNS) \
    T(MediaDataImage,       MediaDataImagesCompanion,       WithRecord, mediaDataImages,       "media_data_images",      "id",           TOVRIN_DB_MEDIA_DATA_IMAGES_COLUMNS) \
    T(PeerDeviceEntry,      PeerDevicesCompanion,           WithRecord, peerDevices,           "peer_devices",           "id",           TOVRIN_DB_PEER_DEVICES_COLUMNS) \
    T(SyncStatusEntry,      SyncStatusesCompanion,          NoRecord,   syncStatuses,          "sync_statuses",          "id",           TOVRIN_DB_SYNC_STATUSES_COLUMNS) \
    T(PerformanceParameter, PerformanceParametersCompanion, WithRecord, performanceParameters, "performance_parameters", "id",           TOVRIN_DB_PERFORMANCE_PARAMETERS_COLUMNS) \
    T(PerformanceValue,     PerformanceValuesCompanion,     WithRecord, performanceValues,     "performance_values",     "id",           TOVRIN_DB_PERFORMANCE_VALUES_COLUMNS) \
    T(Event,                EventsCompanion,                WithRecord, events,                "events",                 "id",           TOVRIN_DB_EVENTS_COLUMNS) \
    T(EventAttachment,      EventAttachmentsCompanion,      WithRecord, eventAttachments,      "event_attachments",      "id",           TOVRIN_DB_EVENT_ATTACHMENTS_COLUMNS)
// clang-format on

namespace tovrin::db {

// The hasRecord word picks the helper macro by token pasting, so it must be spelled exactly
// WithRecord or NoRecord. sync_statuses is the one NoRecord entry. COLUMNS arrives as a bare macro
// name and expands only when a helper applies it to its own column macro, which lets one list
// serve several purposes.
#define TOVRIN_DB_DECLARE_TABLE(Row, Record, hasRecord, getter, sqlName, pk, COLUMNS)                                  \
    TOVRIN_DB_DECLARE_ROW(Row, COLUMNS)                                                                                \
    TOVRIN_DB_DECLARE_RECORD_##hasRecord(Row, Record, COLUMNS)
// Expands to the declarations for all tables in list order, inside this namespace. It has to stand
// before copyWith, whose signature needs ChangelogsCompanion to be declared.
TOVRIN_DB_TABLES(TOVRIN_DB_DECLARE_TABLE)
#undef TOVRIN_DB_DECLARE_TABLE

// Gives a new record with `hash` and/or `localIndex` replaced; every other slot is kept.
ChangelogsCompanion copyWith(const ChangelogsCompanion& record, std::optional<QString> hash = std::nullopt,
                             std::optional<qint64> localIndex = std::nullopt);

// Every table, in creation order.
const std::vector<const TableInfo*>& allTables();

} // namespace tovrin::db
