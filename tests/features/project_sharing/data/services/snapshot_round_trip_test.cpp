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
#include "support/snapshot_tables.h"
#include "support/sync_seed.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QString srtId(const char* prefix, int number) {
    return test::crockfordTestId(prefix, number);
}

const QString kSrtOwner = srtId("01JW", 1);
const QString kSrtSecondUser = srtId("01JS", 2);
const QString kSrtJoiner = srtId("01JJ", 3);
const QString kSrtProject = srtId("01JP", 4);
const QString kSrtMainNode = srtId("01JN", 5);
const QString kSrtOwnerDevice = srtId("01JD", 6);
const QString kSrtThirdDevice = srtId("01JE", 7);
const QString kSrtJoinerDevice = srtId("01JF", 8);

QString srtText(const QString& text) {
    return db::SqlValue(text).toDebugString();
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
        test::addSnapshotDetailRows(owner,
                                    test::SnapshotDetails{kSrtOwner, kSrtSecondUser, kSrtThirdDevice, kSrtProject,
                                                          m_nodes.at(0), m_nodes.at(2), m_ownerStorageRoot});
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

    int changeRecords = 0;
    for (const QString& table : test::snapshotTableNames()) {
        std::map<QString, test::SnapshotRow> expected = test::snapshotRows(*owner, table);
        std::map<QString, test::SnapshotRow> actual = test::snapshotRows(*joiner, table);
        if (table == QLatin1String("users")) {
            // This device's own user is kept beside the snapshot's.
            ASSERT_EQ(actual.erase(kSrtJoiner), 1u);
        }
        for (auto& [id, row] : expected) {
            test::applyImportConversions(table, row, kSrtJoiner, importTime);
            if (table == QLatin1String("images")) {
                // Stored under the canonical name, the image's id and the extension of the sent path.
                const QString sent = test::snapshotColumn(row, "local_path");
                const QString extension = sent.mid(sent.lastIndexOf(QLatin1Char('.')));
                EXPECT_EQ(extension, QStringLiteral(".jpg'"));
                test::setSnapshotColumn(row, "local_path",
                                        srtText(QStringLiteral("images/") + id + QStringLiteral(".jpg")));
            }
            changeRecords += table == QLatin1String("changelogs") ? 1 : 0;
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
