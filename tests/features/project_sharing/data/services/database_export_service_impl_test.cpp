/*
 * Checks how a project is cut into DbSyncChunks for sending: table order, chunk sizes, running
 * indexes, checksums, row keys and values, log lines and failures. ExportFixture fills a migrated
 * database and a storage folder, then drains the reader returned by exportProject into a vector
 * that the free helper functions compare. Rows must be added parent first, user then project then
 * node, because later rows carry the ids of earlier ones. The reader loads its data at the first
 * next() call, so whatever is inserted before that call is part of the export. The statistics and
 * the file id lookup are tested on the same kind of data, and the statistics are held against a
 * real export.
 */
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/json.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "features/project_sharing/data/services/database_row_converters.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovrin {
namespace {

using test::numberedId;

// Fixed times with single-digit months, days and hours, so the expected text
// 2026-03-05T09:41:07.000Z also checks the zero padding.
const DateTime kExportCreated = DateTime::utc(2026, 3, 5, 9, 41, 7);
const DateTime kExportUpdated = DateTime::utc(2026, 3, 6, 18, 0, 59);

// One device's database and storage folder, filled through the typed database layer.
struct ExportFixture {
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    // Declared before storage, whose path callback copies it while the members are being
    // initialised. The database and storage must likewise precede the service that is created from
    // them.
    QString folder = test::makeTestSubdir(QStringLiteral("storage"));
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<DatabaseExportService> service = createDatabaseExportService(database, storage);

    QString userId = numberedId('u', 1);
    QString projectId = numberedId('p', 1);

    // Storage is initialised and the one user inserted up front, because every project and node
    // added later carries this user's id. Both projects of a two-project test therefore belong to
    // the same user.
    ExportFixture() {
        test::await(storage->initialize());
        database->insert(db::UsersCompanion::insert(userId, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                    QStringLiteral("ada@example.com"), kExportCreated, kExportUpdated));
    }

    // Takes the id as a parameter so that a test can add a second project and show that its rows
    // are left out.
    void addProject(const QString& id) {
        database->insert(db::ProjectsCompanion::insert(id, QStringLiteral("Plant"), userId, kExportCreated,
                                                       kExportUpdated, {.description = QStringLiteral("Line 2")}));
    }
    // Puts the last character of the project id into the prefix, so node 1 of project 1 and node 1
    // of project 2 get different ids. Two projects whose ids end in the same character would
    // clash.
    static QString nodeId(const QString& project, int number) {
        return numberedId(QStringLiteral("n") + project.right(1), number);
    }
    QString addNode(const QString& project, int number) {
        const QString id = nodeId(project, number);
        database->insert(db::NodesCompanion::insert(id, userId, project, QStringLiteral("Motor %1").arg(number),
                                                    QStringLiteral("machine"), kExportCreated, kExportUpdated));
        return id;
    }
    // Adds the numbers first to first + count - 1, so 250 nodes from 0 end at 249, and a count of
    // 0 adds none. One transaction around the loop spares a separate commit for each row.
    void addNodes(const QString& project, int count, int first = 0) {
        database->transaction([&] {
            for (int i = first; i < first + count; ++i) {
                addNode(project, i);
            }
        });
    }
    // An image row linked to the node through a media data row; with content, its file too.
    QString addImage(const QString& nodeId, int number, const QString& storedPath, bool withFile) {
        const QString mediaDataId = numberedId('m', number);
        const QString imageId = numberedId('i', number);
        database->insert(db::MediaDatasCompanion::insert(mediaDataId, userId, nodeId, QStringLiteral("Photos"),
                                                         kExportCreated, kExportUpdated));
        database->insert(db::ImagesCompanion::insert(imageId, storedPath, kExportCreated, kExportUpdated));
        database->insert(
            db::MediaDataImagesCompanion::insert(numberedId(QStringLiteral("mi"), number), mediaDataId, imageId));
        if (withFile) {
            writeStoredFile(storedPath);
        }
        return imageId;
    }
    // The event that owns the attachment is created here too, and both ids come from number, which
    // must therefore not repeat within a fixture.
    QString addAttachment(const QString& nodeId, int number, const QString& storedPath, bool withFile) {
        const QString eventId = numberedId('e', number);
        const QString attachmentId = numberedId('a', number);
        database->insert(db::EventsCompanion::insert(eventId, userId, nodeId, QStringLiteral("Service"), kExportCreated,
                                                     kExportUpdated));
        // The row claims 2048 bytes while the stored file holds only the five of "bytes", so an
        // exported file_size of 2048 must come from the column and not from the disk.
        database->insert(db::EventAttachmentsCompanion::insert(attachmentId, eventId, QStringLiteral("document"),
                                                               storedPath, QStringLiteral("report.pdf"), kExportCreated,
                                                               {.fileSize = qint64(2048)}));
        if (withFile) {
            writeStoredFile(storedPath);
        }
        return attachmentId;
    }
    void writeStoredFile(const QString& storedPath) {
        const QString path = QDir(folder).filePath(storedPath);
        // The parent folder, such as images, has to exist before the file can be written into it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, QByteArrayLiteral("bytes"));
    }
    // The record belongs to the fixture's own project. Its values are old and new for every field,
    // so a null in the export can only mean that the export removed them.
    void addChangelog(const QString& id, const QString& objectType, const QString& field, qint64 localIndex) {
        database->insert(db::ChangelogsCompanion::insert(
            id, projectId, userId, numberedId('d', 1), QStringLiteral("update"), objectType, numberedId('o', 1),
            localIndex, field, QString(64, QLatin1Char('h')), kExportCreated,
            {.beforeValue = QStringLiteral("old"), .afterValue = QStringLiteral("new")}));
    }

    // One row of each of the sixteen tables (two change records, one of them of a sensitive field).
    void fillEveryTable() {
        addProject(projectId);
        const QString nodeA = addNode(projectId, 1);
        const QString nodeB = addNode(projectId, 2);
        database->insert(db::RelationsCompanion::insert(numberedId('r', 1), userId, projectId, nodeA, nodeB,
                                                        kExportCreated, kExportUpdated));
        // This sort order is not exported: the key list expected for general_datas has no
        // sort_order, unlike the one for performance_parameters.
        database->insert(db::GeneralDatasCompanion::insert(numberedId('g', 1), userId, nodeA, QStringLiteral("Power"),
                                                           QStringLiteral("5 kW"), kExportCreated, kExportUpdated,
                                                           {.sortOrder = qint64(7)}));
        database->insert(db::MaintenanceDatasCompanion::insert(numberedId('k', 1), userId, nodeA, QStringLiteral("Oil"),
                                                               QStringLiteral("yearly"), kExportCreated,
                                                               kExportUpdated));
        database->insert(
            db::RemarksCompanion::insert(numberedId('q', 1), userId, nodeA, QStringLiteral("Noisy"), kExportCreated));
        addImage(nodeA, 1, QStringLiteral("images/") + numberedId('i', 1) + QStringLiteral(".jpeg"), true);
        database->insert(db::PerformanceParametersCompanion::insert(numberedId('x', 1), userId, nodeA,
                                                                    QStringLiteral("Speed"), kExportCreated,
                                                                    kExportUpdated, {.sortOrder = qint64(3)}));
        // Refers to parameter x 1, so it must follow the insertion of that parameter just above.
        database->insert(db::PerformanceValuesCompanion::insert(numberedId('v', 1), numberedId('x', 1), userId, nodeA,
                                                                QStringLiteral("1450"), kExportCreated));
        addAttachment(nodeB, 1, QStringLiteral("attachments/") + numberedId('a', 1) + QStringLiteral(".pdf"), true);
        addChangelog(numberedId('c', 1), QStringLiteral("nodes"), QStringLiteral("name"), 1);
        // The password field of a users row is what makes this record the sensitive one; the
        // record before it is an ordinary rename.
        addChangelog(numberedId('c', 2), QStringLiteral("users"), QStringLiteral("password"), 2);
        database->insert(db::ChangelogFieldDiffsCompanion::insert(numberedId('f', 1), numberedId('c', 1),
                                                                  QStringLiteral("name"), QStringLiteral("old"),
                                                                  QStringLiteral("new")));
    }

    // Drains a new reader until next() returns nullopt. Each call starts a separate export, so
    // calling it twice compares two full reads of the database.
    std::vector<DbSyncChunk> exportAll() {
        std::unique_ptr<ProjectSnapshotReader> reader = service->exportProject(projectId);
        std::vector<DbSyncChunk> chunks;
        while (std::optional<DbSyncChunk> chunk = reader->next()) {
            chunks.push_back(std::move(*chunk));
        }
        return chunks;
    }

    // Falls back to empty statistics on failure, because a fatal assertion cannot be used in a
    // function that returns a value; the failed EXPECT has already marked the test.
    ExportStats stats() {
        FailureOr<ExportStats> result = test::await(service->getExportStats(projectId));
        EXPECT_TRUE(result.isRight());
        return result.isRight() ? result.right() : ExportStats{};
    }
};

// The chunks' tables with their row counts, in order.
std::vector<std::pair<QString, std::size_t>> exportShape(const std::vector<DbSyncChunk>& chunks) {
    std::vector<std::pair<QString, std::size_t>> shape;
    for (const DbSyncChunk& chunk : chunks) {
        shape.emplace_back(chunk.table(), chunk.rows().size());
    }
    return shape;
}

// The index starts at 0 and runs on across tables instead of restarting for each one, and every
// chunk carries the final total. Even the first chunk must therefore know how many will follow.
void expectIndexesRunThrough(const std::vector<DbSyncChunk>& chunks) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunkIndex(), static_cast<qint64>(i)) << chunks[i].table().toStdString();
        EXPECT_EQ(chunks[i].totalChunks(), static_cast<qint64>(chunks.size()));
        EXPECT_EQ(chunks[i].checksum(), DatabaseRowConverters::calculateChecksum(chunks[i].rows()));
    }
}

// Returns the first chunk of the table, so it suits tables that fit into one. The reference points
// into the vector, which must outlive it. A missing table throws, and GoogleTest reports that as a
// failed test.
const DbSyncChunk& chunkOf(const std::vector<DbSyncChunk>& chunks, const QString& table) {
    for (const DbSyncChunk& chunk : chunks) {
        if (chunk.table() == table) {
            return chunk;
        }
    }
    throw std::runtime_error("no chunk of " + table.toStdString());
}

TEST(DatabaseExportServiceTest, CutsNodesIntoHundredsWithOneRunningIndex) {
    ExportFixture fixture;
    fixture.addProject(fixture.projectId);
    // 250 nodes at 100 per chunk give 100, 100 and a remainder of 50. After users and projects at
    // 0 and 1, they take the indexes 2, 3 and 4.
    fixture.addNodes(fixture.projectId, 250);
    // Another project's nodes stay out.
    fixture.addProject(numberedId('p', 2));
    fixture.addNodes(numberedId('p', 2), 3);

    const std::vector<DbSyncChunk> chunks = fixture.exportAll();

    const std::vector<std::pair<QString, std::size_t>> expected = {{QStringLiteral("users"), 1},
                                                                   {QStringLiteral("projects"), 1},
                                                                   {QStringLiteral("nodes"), 100},
                                                                   {QStringLiteral("nodes"), 100},
                                                                   {QStringLiteral("nodes"), 50}};
    EXPECT_EQ(exportShape(chunks), expected);
    expectIndexesRunThrough(chunks);
    const auto node = [&](int number) { return ExportFixture::nodeId(fixture.projectId, number); };
    // The checksum reads row count, first id, last id. Node numbers start at 0, so the first
    // hundred ends at 99 and the next begins at 100, which also proves that no node is lost or
    // sent twice at a cut.
    EXPECT_EQ(chunks[2].checksum(), QStringLiteral("100:%1:%2").arg(node(0), node(99)));
    EXPECT_EQ(chunks[3].checksum(), QStringLiteral("100:%1:%2").arg(node(100), node(199)));
    EXPECT_EQ(chunks[4].checksum(), QStringLiteral("50:%1:%2").arg(node(200), node(249)));
}

TEST(DatabaseExportServiceTest, SendsEachImageInAChunkOfItsOwn) {
    ExportFixture fixture;
    fixture.addProject(fixture.projectId);
    const QString nodeId = fixture.addNode(fixture.projectId, 1);
    QStringList imageIds;
    for (int i = 1; i <= 3; ++i) {
        // The files are really written, so these images are exported as present ones.
        imageIds << fixture.addImage(nodeId, i, QStringLiteral("images/%1.jpg").arg(numberedId('i', i)), true);
    }

    const std::vector<DbSyncChunk> chunks = fixture.exportAll();

    expectIndexesRunThrough(chunks);
    QStringList checksums;
    for (const DbSyncChunk& chunk : chunks) {
        if (chunk.table() == QLatin1String("images")) {
            // With a single row the first and last id are the same, which is why the expected text
            // repeats one id, as in 1:id:id.
            ASSERT_EQ(chunk.rows().size(), 1u);
            checksums << *chunk.checksum();
        }
    }
    EXPECT_EQ(checksums,
              (QStringList{QStringLiteral("1:%1:%1").arg(imageIds[0]), QStringLiteral("1:%1:%1").arg(imageIds[1]),
                           QStringLiteral("1:%1:%1").arg(imageIds[2])}));
    // Media data before the images, the links after them.
    const std::vector<std::pair<QString, std::size_t>> expected = {
        {QStringLiteral("users"), 1},       {QStringLiteral("projects"), 1},         {QStringLiteral("nodes"), 1},
        {QStringLiteral("media_datas"), 3}, {QStringLiteral("images"), 1},           {QStringLiteral("images"), 1},
        {QStringLiteral("images"), 1},      {QStringLiteral("media_data_images"), 3}};
    EXPECT_EQ(exportShape(chunks), expected);
}

TEST(DatabaseExportServiceTest, SkipsEmptyTablesWithoutAGapInTheIndexes) {
    ExportFixture fixture;
    fixture.addProject(fixture.projectId);
    fixture.addNode(fixture.projectId, 1);
    fixture.addChangelog(numberedId('c', 1), QStringLiteral("nodes"), QStringLiteral("name"), 1);

    const std::vector<DbSyncChunk> chunks = fixture.exportAll();

    // Just four of the sixteen tables have rows. An empty table takes no chunk and no index, so
    // changelogs follows nodes directly at index 3.
    const std::vector<std::pair<QString, std::size_t>> expected = {{QStringLiteral("users"), 1},
                                                                   {QStringLiteral("projects"), 1},
                                                                   {QStringLiteral("nodes"), 1},
                                                                   {QStringLiteral("changelogs"), 1}};
    EXPECT_EQ(exportShape(chunks), expected);
    expectIndexesRunThrough(chunks);
    const QList<LogEntry> completed = fixture.logs.withMessage(QStringLiteral("Export completed"));
    ASSERT_EQ(completed.size(), 1);
    // The logged total counts the chunks produced, not the tables looked at.
    EXPECT_EQ(completed[0].data->at("totalChunks"), 4);
    EXPECT_EQ(completed[0].tag, QStringLiteral("DbExport"));
}

TEST(DatabaseExportServiceTest, AnUnknownProjectYieldsNoChunkAndLogsCompletion) {
    ExportFixture fixture;

    // The fixture's user exists, yet not even a users chunk appears: the user is exported through
    // the project, and without a project there is nothing to start from.
    EXPECT_TRUE(fixture.exportAll().empty());

    EXPECT_EQ(fixture.logs.withMessage(QStringLiteral("Starting export")).size(), 1);
    const QList<LogEntry> completed = fixture.logs.withMessage(QStringLiteral("Export completed"));
    ASSERT_EQ(completed.size(), 1);
    // An empty export still counts as completed and logs a total of 0, unlike a failed one, which
    // logs no completion.
    EXPECT_EQ(*completed[0].data, (Json{{"projectId", fixture.projectId.toStdString()}, {"totalChunks", 0}}));
}

TEST(DatabaseExportServiceTest, ReadsNothingUntilTheFirstChunkIsAskedFor) {
    ExportFixture fixture;
    fixture.addProject(fixture.projectId);
    // Making the reader must not start the export, which the missing start line proves.
    std::unique_ptr<ProjectSnapshotReader> reader = fixture.service->exportProject(fixture.projectId);
    EXPECT_TRUE(fixture.logs.withMessage(QStringLiteral("Starting export")).isEmpty());

    // Rows written after the reader was made but before its first chunk are in the snapshot.
    fixture.addNodes(fixture.projectId, 2);
    std::vector<DbSyncChunk> chunks;
    while (std::optional<DbSyncChunk> chunk = reader->next()) {
        chunks.push_back(std::move(*chunk));
    }
    EXPECT_EQ(chunkOf(chunks, QStringLiteral("nodes")).rows().size(), 2u);
    // Asking again after the end keeps returning nullopt and does not log the completion a second
    // time.
    EXPECT_FALSE(reader->next().has_value());
    EXPECT_EQ(fixture.logs.withMessage(QStringLiteral("Export completed")).size(), 1);
    const QList<LogEntry> created = fixture.logs.withMessage(QStringLiteral("Chunk created"));
    // One line each for users, projects and nodes, so entry 2 is the nodes chunk. The log names
    // the table ExportTable.nodes, while the chunk itself carries plain nodes.
    ASSERT_EQ(created.size(), 3);
    EXPECT_EQ(*created[2].data, (Json{{"table", "ExportTable.nodes"}, {"chunkIndex", 2}, {"rowCount", 2}}));
    const QList<LogEntry> loaded = fixture.logs.withMessage(QStringLiteral("Pre-loaded all tables"));
    ASSERT_EQ(loaded.size(), 1);
    // tableCount takes in just the tables that have rows. It equals totalChunks here because each
    // of the three fits into one chunk.
    EXPECT_EQ(*loaded[0].data, (Json{{"totalChunks", 3}, {"tableCount", 3}}));
}

TEST(DatabaseExportServiceTest, TwoExportsOfAnUnchangedProjectGiveTheSameWireText) {
    ExportFixture fixture;
    fixture.fillEveryTable();
    // Numbers 10 to 139 keep clear of nodes 1 and 2 from fillEveryTable. Together they make 132
    // nodes, enough for a second nodes chunk.
    fixture.addNodes(fixture.projectId, 130, 10);

    const auto wireText = [&] {
        QStringList texts;
        for (const DbSyncChunk& chunk : fixture.exportAll()) {
            // Comparing the whole serialised payload catches a change in row order, key order,
            // index or checksum between two runs.
            texts << toJsonText(chunk.toPayload());
        }
        return texts;
    };
    const QStringList first = wireText();
    // Fifteen tables with one chunk each plus two chunks of nodes.
    EXPECT_EQ(first.size(), 17);
    EXPECT_EQ(wireText(), first);
}

TEST(DatabaseExportServiceTest, WritesEachTablesKeysInColumnOrder) {
    ExportFixture fixture;
    fixture.fillEveryTable();

    const std::vector<DbSyncChunk> chunks = fixture.exportAll();

    // The lists are compared in order, so the JSON object has to keep insertion order; sorted keys
    // would put email before id. Images and event_attachments end with three file_ keys that
    // describe the stored file and follow the table's own columns.
    const std::map<QString, std::vector<std::string>> expected = {
        {QStringLiteral("users"), {"id", "name", "nickname", "email", "created_at", "updated_at"}},
        {QStringLiteral("projects"), {"id", "user_id", "name", "description", "created_at", "updated_at"}},
        {QStringLiteral("nodes"),
         {"id", "user_id", "project_id", "name", "type", "description", "created_at", "updated_at"}},
        {QStringLiteral("relations"),
         {"id", "user_id", "project_id", "source_id", "target_id", "description", "created_at", "updated_at"}},
        {QStringLiteral("general_datas"), {"id", "user_id", "node_id", "key", "value", "created_at", "updated_at"}},
        {QStringLiteral("maintenance_datas"), {"id", "user_id", "node_id", "key", "value", "created_at", "updated_at"}},
        {QStringLiteral("remarks"), {"id", "user_id", "node_id", "remark", "created_at"}},
        {QStringLiteral("media_datas"), {"id", "user_id", "node_id", "name", "created_at", "updated_at"}},
        {QStringLiteral("images"),
         {"id", "local_path", "global_path", "created_at", "updated_at", "file_content", "file_extension",
          "file_missing"}},
        {QStringLiteral("media_data_images"), {"id", "media_data_id", "image_id"}},
        {QStringLiteral("performance_parameters"),
         {"id", "user_id", "node_id", "name", "sort_order", "created_at", "updated_at"}},
        {QStringLiteral("performance_values"),
         {"id", "parameter_id", "user_id", "node_id", "value", "description", "created_at"}},
        {QStringLiteral("events"),
         {"id", "user_id", "node_id", "title", "description", "tags", "created_at", "updated_at"}},
        {QStringLiteral("event_attachments"),
         {"id", "event_id", "type", "file_path", "file_name", "file_size", "created_at", "file_content",
          "file_extension", "file_missing"}},
        {QStringLiteral("changelogs"),
         {"id", "project_id", "user_id", "origin_device_id", "action_type", "object_type", "object_id", "local_index",
          "field_name", "before_value", "after_value", "hash", "created_at", "received_at"}},
        {QStringLiteral("changelog_field_diffs"), {"id", "changelog_id", "field_name", "before_value", "after_value"}},
    };
    // The loop below pairs chunk i with table i, which holds only while every table yields exactly
    // one chunk. ASSERT stops the test before a different count could mismatch them or run past
    // the end.
    ASSERT_EQ(chunks.size(), 16u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].table(), ExportTable::all()[i].wireName());
        std::vector<std::string> keys;
        for (const auto& item : chunks[i].rows().front().items()) {
            // The first row stands for the whole chunk.
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys, expected.at(chunks[i].table())) << chunks[i].table().toStdString();
    }
    // Values: UTC times with milliseconds, integers as integers, NULL as null.
    const Json& node = chunkOf(chunks, QStringLiteral("nodes")).rows().front();
    EXPECT_EQ(node.at("created_at"), "2026-03-05T09:41:07.000Z");
    EXPECT_EQ(node.at("updated_at"), "2026-03-06T18:00:59.000Z");
    EXPECT_TRUE(node.at("description").is_null());
    EXPECT_EQ(chunkOf(chunks, QStringLiteral("performance_parameters")).rows().front().at("sort_order"), 3);
    EXPECT_EQ(chunkOf(chunks, QStringLiteral("event_attachments")).rows().front().at("file_size"), 2048);
    // The fixture never sets received_at. The key must still be present, with a null value, rather
    // than be left out.
    EXPECT_TRUE(chunkOf(chunks, QStringLiteral("changelogs")).rows().front().at("received_at").is_null());
}

TEST(DatabaseExportServiceTest, SensitiveChangeRecordsTravelWithoutTheirValues) {
    ExportFixture fixture;
    fixture.fillEveryTable();

    const std::vector<DbSyncChunk> chunks = fixture.exportAll();
    // Both records fit into one chunk, so chunkOf sees them all.
    const Json& records = chunkOf(chunks, QStringLiteral("changelogs")).rows();

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].at("field_name"), "name");
    EXPECT_EQ(records[0].at("before_value"), "old");
    EXPECT_EQ(records[0].at("after_value"), "new");
    EXPECT_EQ(records[1].at("field_name"), "password");
    // The record and its field name still travel, so the receiver learns that the password changed
    // but not from what to what.
    EXPECT_TRUE(records[1].at("before_value").is_null());
    EXPECT_TRUE(records[1].at("after_value").is_null());
}

TEST(DatabaseExportServiceTest, FileExtensionComesFromTheFileNameOnly) {
    const struct {
        const char* label;
        QString path;
        // The expected extension includes its dot; nullopt means that the file name has none.
        std::optional<QString> extension;
    } cases[] = {
        {"image", QStringLiteral("images/01HZ.jpeg"), QStringLiteral(".jpeg")},
        {"dotted folder, bare name", QStringLiteral("img.d/file"), std::nullopt},
        {"dotted folder, backslash", QStringLiteral("img.d\\file"), std::nullopt},
        {"backslash with extension", QStringLiteral("attachments\\a.tar.gz"), QStringLiteral(".gz")},
        {"no folder", QStringLiteral("report.pdf"), QStringLiteral(".pdf")},
        {"no dot", QStringLiteral("images/photo"), std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const auto& item : cases) {
        // The label is printed on failure, because the path alone would not say which rule broke.
        EXPECT_EQ(DatabaseRowConverters::fileExtensionOf(item.path), item.extension) << item.label;
    }
}

TEST(DatabaseExportServiceTest, FileRowsSayWhetherTheFileIsHere) {
    ExportFixture fixture;
    fixture.addProject(fixture.projectId);
    const QString nodeId = fixture.addNode(fixture.projectId, 1);
    fixture.addImage(nodeId, 1, QStringLiteral("images/present.jpeg"), true);
    fixture.addImage(nodeId, 2, QStringLiteral("images/absent.png"), false);
    fixture.addImage(nodeId, 3, QStringLiteral("img.d/file"), false);
    // A path that climbs out of the storage folder. It is exported like any other row, but must be
    // reported as missing and without an extension.
    fixture.addImage(nodeId, 4, QStringLiteral("../../etc/passwd"), false);
    fixture.addAttachment(nodeId, 1, QStringLiteral("attachments/here.pdf"), true);
    fixture.addAttachment(nodeId, 2, QStringLiteral("attachments/gone.pdf"), false);

    const std::vector<DbSyncChunk> chunks = fixture.exportAll();

    // Keyed by stored path, so the checks below do not depend on the order in which the images are
    // exported.
    std::map<QString, std::pair<Json, bool>> images;
    for (const DbSyncChunk& chunk : chunks) {
        if (chunk.table() == QLatin1String("images")) {
            // Each image has a chunk of its own, so the first row is the only one.
            const Json& row = chunk.rows().front();
            // Holds for the present file too: the row only says whether the file is here, and its
            // bytes are not in the chunk.
            EXPECT_TRUE(row.at("file_content").is_null());
            images[QString::fromStdString(row.at("local_path").get<std::string>())] = {
                row.at("file_extension"), row.at("file_missing").get<bool>()};
        }
    }
    // Looking up a path that was never exported would create the pair null and false. No expected
    // pair looks like that, so a lost image fails its comparison.
    EXPECT_EQ(images[QStringLiteral("images/present.jpeg")], std::make_pair(Json(".jpeg"), false));
    // The extension is taken from the stored path, so it is known even when the file is missing.
    EXPECT_EQ(images[QStringLiteral("images/absent.png")], std::make_pair(Json(".png"), true));
    EXPECT_EQ(images[QStringLiteral("img.d/file")], std::make_pair(Json(nullptr), true));
    EXPECT_EQ(images[QStringLiteral("../../etc/passwd")], std::make_pair(Json(nullptr), true));
    const Json& attachments = chunkOf(chunks, QStringLiteral("event_attachments")).rows();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].at("file_extension"), ".pdf");
    EXPECT_FALSE(attachments[0].at("file_missing").get<bool>());
    EXPECT_TRUE(attachments[1].at("file_missing").get<bool>());
    EXPECT_TRUE(attachments[1].at("file_content").is_null());
}

TEST(DatabaseExportServiceTest, StatsEqualTheExportsTotals) {
    const struct {
        const char* label;
        int nodes;
        // The cases give 3 chunks with 3 rows, 6 chunks with 253 rows, and 9 chunks with 13 rows.
        // In the last, three images add three chunks of their own, while media data and links take
        // one chunk of three rows each.
        int images;
    } cases[] = {{"no nodes", 0, 0}, {"250 nodes", 250, 0}, {"3 images", 1, 3}};
    for (const auto& item : cases) {
        // A new fixture per case gives each an empty log, so exactly one statistics line can be
        // expected below.
        ExportFixture fixture;
        fixture.addProject(fixture.projectId);
        fixture.addNodes(fixture.projectId, item.nodes);
        for (int i = 1; i <= item.images; ++i) {
            // addNodes starts at 0, so node 0 is the one that exists in the images case. The files
            // are left out because a missing file does not change the row or chunk counts.
            fixture.addImage(ExportFixture::nodeId(fixture.projectId, 0), i,
                             QStringLiteral("images/%1.jpg").arg(numberedId('i', i)), false);
        }
        fixture.addChangelog(numberedId('c', 1), QStringLiteral("nodes"), QStringLiteral("name"), 1);
        // Rows of another project are neither exported nor counted.
        fixture.addProject(numberedId('p', 2));
        fixture.addNodes(numberedId('p', 2), 4);

        const std::vector<DbSyncChunk> chunks = fixture.exportAll();
        qint64 rows = 0;
        for (const DbSyncChunk& chunk : chunks) {
            rows += static_cast<qint64>(chunk.rows().size());
        }

        // Nothing is written between the export and this call, so both see the same data and must
        // agree exactly.
        const ExportStats stats = fixture.stats();
        EXPECT_EQ(stats.totalChunks, static_cast<qint64>(chunks.size())) << item.label;
        EXPECT_EQ(stats.totalRows, rows) << item.label;
        const QList<LogEntry> computed = fixture.logs.withMessage(QStringLiteral("Computed export stats"));
        ASSERT_EQ(computed.size(), 1) << item.label;
        EXPECT_EQ(*computed[0].data, (Json{{"projectId", fixture.projectId.toStdString()},
                                           {"totalRows", rows},
                                           {"totalChunks", static_cast<qint64>(chunks.size())}}))
            << item.label;
    }
}

TEST(DatabaseExportServiceTest, AFailingSelectionFailsTheStatsAndEndsTheExport) {
    ExportFixture fixture;
    fixture.fillEveryTable();
    // Removing a table makes its query fail, and performance_values comes late in the order, after
    // tables that can still be read.
    fixture.database->customStatement(QStringLiteral("DROP TABLE performance_values"));

    // Calls the service directly because the stats() helper expects success. The failure comes
    // back as a Left value with a fixed prefix before the detail.
    FailureOr<ExportStats> stats = test::await(fixture.service->getExportStats(fixture.projectId));
    ASSERT_TRUE(stats.isLeft());
    EXPECT_TRUE(stats.left().errorMessage().startsWith(QStringLiteral("Failed to compute export stats: ")))
        << stats.left().errorMessage().toStdString();
    EXPECT_EQ(fixture.logs.withMessage(QStringLiteral("Failed to compute export stats")).size(), 1);

    std::unique_ptr<ProjectSnapshotReader> reader = fixture.service->exportProject(fixture.projectId);
    // The export reports the same failure by throwing instead. The reader is finished afterwards:
    // the next call returns nullopt and does not try again.
    EXPECT_THROW(reader->next(), db::DatabaseException);
    EXPECT_FALSE(reader->next().has_value());
    // No chunk was made even of the users, though their table is intact, because all tables are
    // read before the first chunk is handed out. A receiver therefore gets either a full snapshot
    // or no chunk at all.
    EXPECT_TRUE(fixture.logs.withMessage(QStringLiteral("Chunk created")).isEmpty());
    EXPECT_TRUE(fixture.logs.withMessage(QStringLiteral("Export completed")).isEmpty());
}

TEST(DatabaseExportServiceTest, FileIdsComeFromTheProjectsMediaDataAndEvents) {
    ExportFixture fixture;
    fixture.addProject(fixture.projectId);
    const QString nodeId = fixture.addNode(fixture.projectId, 1);
    // The files need not be on disk: the ids come from the database rows alone.
    const QString imageA = fixture.addImage(nodeId, 1, QStringLiteral("images/a.jpg"), false);
    const QString imageB = fixture.addImage(nodeId, 2, QStringLiteral("images/b.jpg"), false);
    const QString attachment = fixture.addAttachment(nodeId, 1, QStringLiteral("attachments/a.pdf"), false);
    // Another project's files stay out.
    fixture.addProject(numberedId('p', 2));
    const QString otherNode = fixture.addNode(numberedId('p', 2), 1);
    // The numbers go on from those above, 3 for the image and 2 for the attachment, because the
    // fixture derives row ids from them across both projects.
    fixture.addImage(otherNode, 3, QStringLiteral("images/c.jpg"), false);
    fixture.addAttachment(otherNode, 2, QStringLiteral("attachments/b.pdf"), false);

    const ProjectFileIds ids = test::await(fixture.service->getProjectFileIds(fixture.projectId));
    // Compared as sets, since the order of the ids carries no meaning.
    EXPECT_EQ(ids.imageIds, (QSet<QString>{imageA, imageB}));
    EXPECT_EQ(ids.attachmentIds, (QSet<QString>{attachment}));

    // Project 9 was never inserted. An unknown project gives two empty sets rather than an error.
    const ProjectFileIds none = test::await(fixture.service->getProjectFileIds(numberedId('p', 9)));
    EXPECT_TRUE(none.imageIds.isEmpty());
    EXPECT_TRUE(none.attachmentIds.isEmpty());
}

} // namespace
} // namespace tovrin
