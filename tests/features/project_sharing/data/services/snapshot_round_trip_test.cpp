#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/util/json.h"
#include "features/project_sharing/data/services/database_export_service_impl.h"
#include "features/project_sharing/data/services/database_import_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fixed_device_identity.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/sync_seed.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Crockford ids of 26 characters: no I, L, O or U.
QString srtId(const char* prefix, int number) {
    return QString::fromLatin1(prefix) +
           QStringLiteral("%1").arg(number, 26 - static_cast<int>(qstrlen(prefix)), 10, QLatin1Char('0'));
}

const QString kSrtOwner = srtId("01JW", 1);
const QString kSrtSecondUser = srtId("01JS", 2);
const QString kSrtJoiner = srtId("01JJ", 3);
const QString kSrtProject = srtId("01JP", 4);
const QString kSrtMainNode = srtId("01JN", 5);
const QString kSrtOwnerDevice = srtId("01JD", 6);
const QString kSrtThirdDevice = srtId("01JE", 7);
const QString kSrtJoinerDevice = srtId("01JF", 8);

const char* const kSrtTables[] = {"users",
                                  "projects",
                                  "nodes",
                                  "relations",
                                  "general_datas",
                                  "maintenance_datas",
                                  "remarks",
                                  "media_datas",
                                  "images",
                                  "media_data_images",
                                  "performance_parameters",
                                  "performance_values",
                                  "events",
                                  "event_attachments",
                                  "changelogs",
                                  "changelog_field_diffs"};

// The ten tables whose rows take the joining device's user.
bool srtTakesJoinerUser(const QString& table) {
    return table != QLatin1String("users") && table != QLatin1String("images") &&
           table != QLatin1String("media_data_images") && table != QLatin1String("event_attachments") &&
           table != QLatin1String("changelogs") && table != QLatin1String("changelog_field_diffs");
}

using SrtRow = std::vector<std::pair<QString, QString>>;

std::map<QString, SrtRow> srtRows(db::Database& database, const char* table) {
    std::map<QString, SrtRow> rows;
    for (const db::SqlRow& row :
         database.customSelect(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(QLatin1String(table)))) {
        SrtRow values;
        for (const auto& [name, value] : row.entries()) {
            values.emplace_back(name, value.toDebugString());
        }
        rows.emplace(row.value(QStringLiteral("id")).toText(), std::move(values));
    }
    return rows;
}

void srtSet(SrtRow& row, const char* column, const QString& value) {
    for (auto& [name, text] : row) {
        if (name == QLatin1String(column)) {
            text = value;
            return;
        }
    }
    ADD_FAILURE() << "no column " << column;
}

QString srtGet(const SrtRow& row, const char* column) {
    for (const auto& [name, text] : row) {
        if (name == QLatin1String(column)) {
            return text;
        }
    }
    return QString();
}

QString srtText(const QString& text) {
    return db::SqlValue(text).toDebugString();
}

void srtWrite(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A project made by the application's own data layers on one data folder, with the rows a sync with
// a third device leaves (change records of a second user), sent as wire text to a second data folder.
class SnapshotRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ownerDir = test::makeTestSubdir(QStringLiteral("owner"));
        m_joinerDir = test::makeTestSubdir(QStringLiteral("joiner"));
        test::SyncSeedFolder seed(m_ownerDir, kSrtOwnerDevice,
                                  test::SyncSeedProject{kSrtOwner, kSrtProject, QStringLiteral("Plant"), kSrtMainNode});
        seed.writeIdentity();
        seed.createOwnerAndProject();
        m_nodes = seed.addNodes(3, QStringLiteral("Pump"));
        m_imageIds = seed.addPhotos(m_nodes.at(0), QStringLiteral("Photos"),
                                    {QByteArray("first photo"), QByteArray("second photo")});
        seed.renameNode(m_nodes.at(1), QStringLiteral("Feed pump"));
        m_ownerDatabasePath = seed.databasePath();
        seed.close();

        const std::optional<QString> before = AppPaths::dataDirOverride();
        AppPaths::setDataDirOverride(m_ownerDir);
        m_ownerStorageRoot = AppPaths::applicationSupportDir();
        AppPaths::setDataDirOverride(before);
    }

    // The rows the seeding layers do not make, as a node's detail screens store them, and a change
    // record a second user made on a third device, received here by a sync.
    void addDetails(db::Database& owner) {
        const QString node = m_nodes.at(0);
        owner.customStatement(QStringLiteral("INSERT INTO users (id, name, nickname, email, created_at, updated_at) "
                                             "VALUES (?, 'Second', 'sec', 'second@example.com', 1000, 2000)"),
                              {kSrtSecondUser});
        owner.customStatement(
            QStringLiteral("INSERT INTO general_datas VALUES (?, ?, ?, 'Maker', 'Acme', 4, 1000, 2000)"),
            {srtId("01JG", 1), kSrtOwner, node});
        owner.customStatement(
            QStringLiteral("INSERT INTO maintenance_datas VALUES (?, ?, ?, 'Oil', 'Monthly', 1000, 2000)"),
            {srtId("01JM", 1), kSrtOwner, node});
        owner.customStatement(QStringLiteral("INSERT INTO remarks VALUES (?, ?, ?, 'Leaks a little', 1000)"),
                              {srtId("01JK", 1), kSrtOwner, node});
        owner.customStatement(
            QStringLiteral("INSERT INTO performance_parameters VALUES (?, ?, ?, 'Flow', 2, 1000, 2000)"),
            {srtId("01JA", 1), kSrtOwner, node});
        owner.customStatement(QStringLiteral("INSERT INTO performance_values VALUES (?, ?, ?, ?, '12.5', 'ok', 1000)"),
                              {srtId("01JB", 1), srtId("01JA", 1), kSrtOwner, node});
        owner.customStatement(
            QStringLiteral("INSERT INTO events VALUES (?, ?, ?, 'Repair', 'Seal', 'seal', 1000, 2000)"),
            {srtId("01JH", 1), kSrtOwner, node});
        const QString attachment = srtId("01JT", 1);
        owner.customStatement(QStringLiteral("INSERT INTO event_attachments VALUES (?, ?, 'document', ?, "
                                             "'manual.pdf', 7, 1000)"),
                              {attachment, srtId("01JH", 1), QStringLiteral("attachments/%1.pdf").arg(attachment)});
        srtWrite(QDir(m_ownerStorageRoot).filePath(QStringLiteral("attachments/%1.pdf").arg(attachment)),
                 QByteArray("manual!"));
        const QString record = srtId("01JC", 1);
        owner.customStatement(
            QStringLiteral("INSERT INTO changelogs VALUES (?, ?, ?, ?, 'update', 'node', ?, 1, 'name', 'Pump 3', "
                           "'Spare pump', ?, 3000, 4000)"),
            {record, kSrtProject, kSrtSecondUser, kSrtThirdDevice, m_nodes.at(2), QString(64, QLatin1Char('c'))});
        owner.customStatement(QStringLiteral("INSERT INTO changelog_field_diffs VALUES (?, ?, 'name', 'Pump 3', "
                                             "'Spare pump')"),
                              {srtId("01JX", 1), record});
    }

    // Every chunk of the owner's export, as the text a frame carries and read back from it.
    std::vector<DbSyncChunk> exportAsWireText(const std::shared_ptr<db::Database>& owner) {
        const QString root = m_ownerStorageRoot;
        auto storage = std::make_shared<ImageStorageService>([root]() -> QCoro::Task<QString> { co_return root; });
        test::await(storage->initialize());
        DatabaseExportServiceImpl exporter(owner, storage);
        std::vector<DbSyncChunk> chunks;
        const std::unique_ptr<ProjectSnapshotReader> reader = exporter.exportProject(kSrtProject);
        while (std::optional<DbSyncChunk> chunk = reader->next()) {
            const QByteArray wire = toJsonBytes(chunk->toPayload());
            chunks.push_back(DbSyncChunk::fromPayload(parseJson(wire)));
        }
        return chunks;
    }

    test::LogCapture m_logs;
    QString m_ownerDir;
    QString m_joinerDir;
    QString m_ownerDatabasePath;
    QString m_ownerStorageRoot;
    QStringList m_nodes;
    QStringList m_imageIds;
};

TEST_F(SnapshotRoundTripTest, AProjectMadeByTheRepositoriesArrivesWithOnlyTheDocumentedConversions) {
    auto owner = std::make_shared<test::MigratedDatabase>(m_ownerDatabasePath);
    addDetails(*owner);
    const std::vector<DbSyncChunk> chunks = exportAsWireText(owner);
    ASSERT_FALSE(chunks.empty());

    auto joiner = std::make_shared<test::MigratedDatabase>(QDir(m_joinerDir).filePath(QStringLiteral("tovrin.db")));
    joiner->customStatement(QStringLiteral("INSERT INTO users (id, name, nickname, email, created_at, updated_at) "
                                           "VALUES (?, 'Joiner', 'joi', 'joiner@example.com', 500, 500)"),
                            {kSrtJoiner});
    const QString joinerRoot = QDir(m_joinerDir).filePath(QStringLiteral("storage"));
    auto storage =
        std::make_shared<ImageStorageService>([joinerRoot]() -> QCoro::Task<QString> { co_return joinerRoot; });
    test::await(storage->initialize());
    auto clock = std::make_shared<test::FakeHybridClock>();
    const DateTime importTime = clock->current;
    DatabaseImportServiceImpl importer(
        joiner, clock, std::make_shared<test::InlineIsolateRunner>(), storage,
        std::make_shared<test::FixedDeviceIdentity>(kSrtJoinerDevice, QStringLiteral("Joiner's")),
        std::make_shared<ProjectImportBackup>(joiner, m_joinerDir));
    ASSERT_TRUE(test::await(importer.prepareForImport(kSrtJoiner, kSrtProject)).isRight());
    for (const DbSyncChunk& chunk : chunks) {
        const FailureOr<qint64> imported = test::await(importer.importChunk(chunk));
        ASSERT_TRUE(imported.isRight()) << chunk.table().toStdString() << " chunk " << chunk.chunkIndex();
    }
    ASSERT_TRUE(test::await(importer.finalizeImport()).isRight());

    const QString importText = db::SqlValue(importTime).toDebugString();
    int changeRecords = 0;
    for (const char* tableName : kSrtTables) {
        const QString table = QString::fromLatin1(tableName);
        std::map<QString, SrtRow> expected = srtRows(*owner, tableName);
        std::map<QString, SrtRow> actual = srtRows(*joiner, tableName);
        if (table == QLatin1String("users")) {
            // This device's own user is kept beside the snapshot's.
            ASSERT_EQ(actual.erase(kSrtJoiner), 1u);
        }
        for (auto& [id, row] : expected) {
            if (srtTakesJoinerUser(table)) {
                srtSet(row, "user_id", srtText(kSrtJoiner));
            }
            if (table == QLatin1String("projects")) {
                srtSet(row, "added_at", importText);
            }
            if (table == QLatin1String("general_datas")) {
                srtSet(row, "sort_order", QStringLiteral("0"));
            }
            if (table == QLatin1String("images")) {
                // Stored under the canonical name, the image's id and the extension of the sent path.
                const QString sent = srtGet(row, "local_path");
                const QString extension = sent.mid(sent.lastIndexOf(QLatin1Char('.')));
                EXPECT_EQ(extension, QStringLiteral(".jpg'"));
                srtSet(row, "local_path", srtText(QStringLiteral("images/") + id + QStringLiteral(".jpg")));
            }
            if (table == QLatin1String("changelogs")) {
                ++changeRecords;
                if (srtGet(row, "received_at") == db::SqlValue().toDebugString()) {
                    // The owner's own records arrive from another origin: they take the import time.
                    srtSet(row, "received_at", importText);
                }
            }
        }
        EXPECT_EQ(actual, expected) << table.toStdString();
        EXPECT_FALSE(expected.empty()) << table.toStdString();
    }
    EXPECT_GT(changeRecords, 5);

    // The photos keep their canonical stored names: the file phase brings their bytes there.
    for (const QString& imageId : m_imageIds) {
        const auto rows = joiner->customSelect(QStringLiteral("SELECT local_path FROM images WHERE id = ?"), {imageId});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().value(QStringLiteral("local_path")).toText(),
                  QStringLiteral("images/") + imageId + QStringLiteral(".jpg"));
    }
    EXPECT_EQ(joiner->customSelect(QStringLiteral("PRAGMA foreign_key_check")).size(), 0u);
}

// A change record of a user the project's owner row does not name (made on a third device) travels
// with its user's row, so its chunk can be stored under the joiner's foreign keys.
TEST_F(SnapshotRoundTripTest, TheExportNamesEveryUserTheChangeRecordsReferTo) {
    auto owner = std::make_shared<test::MigratedDatabase>(m_ownerDatabasePath);
    addDetails(*owner);
    const std::vector<DbSyncChunk> chunks = exportAsWireText(owner);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks.front().table(), QStringLiteral("users"));
    QStringList users;
    for (const Json& row : chunks.front().rows()) {
        users << row.at("id").get<QString>();
    }
    users.sort();
    QStringList expected{kSrtOwner, kSrtSecondUser};
    expected.sort();
    EXPECT_EQ(users, expected);
}

} // namespace
} // namespace tovrin
