/*
 * Fills a data folder through the application's own repositories, use cases and stores, so that
 * its database, preferences, photos and pair keys have the form the program writes. The database,
 * preferences and clock are opened when first needed and shared by the folder's methods; close()
 * lets go of the files. The project has to be created before nodes are added to it, since these
 * start from its main node. Failures found while seeding are thrown, often after reading a value
 * back. The free functions at the end copy or read database files without a folder object.
 */
#include "support/sync_seed.h"

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/native_sqlite.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/shared_prefs_sync_session_key_store.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_hash_generator.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/graph/data/factories/default_graph_changelog_recorder_factory.h"
#include "features/graph/data/factories/default_graph_datasource_factory.h"
#include "features/graph/data/factories/default_graph_operations_factory.h"
#include "features/graph/data/repositories/graph_repository_impl.h"
#include "features/graph/domain/usecases/create_node.h"
#include "features/graph/domain/usecases/edit_node.h"
#include "features/image_picker/data/datasources/image_picker_datasource_impl.h"
#include "features/lan_discovery/data/services/device_identity_service_impl.h"
#include "features/node_info/data/factories/default_node_info_changelog_recorder_factory.h"
#include "features/node_info/data/factories/default_node_info_datasource_factory.h"
#include "features/node_info/data/factories/default_node_info_operations_factory.h"
#include "features/node_info/data/repositories/node_info_repository_impl.h"
#include "features/node_info/domain/usecases/create_media_data.h"
#include "features/synced_devices/data/pinned_device_storage_impl.h"
#include "features/template/data/factories/default_template_changelog_recorder_factory.h"
#include "features/template/data/factories/default_template_datasource_factory.h"
#include "features/template/data/factories/default_template_operations_factory.h"
#include "features/user/data/factories/default_user_changelog_recorder_factory.h"
#include "features/user/data/factories/default_user_datasource_factory.h"
#include "features/user/data/factories/default_user_operations_factory.h"
#include "features/user/data/models/user_model.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "support/event_loop_helpers.h"
#include "support/migrated_database.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace tovrin::test {

namespace {

// Marked noreturn, so a function with a result, such as loadNode, may end in this call without a
// return statement.
[[noreturn]] void syncSeedFail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// Unwraps a use case's result or throws with `what` in front of the error message. right() is read
// only once a failure has been ruled out.
template <typename T>
T syncSeedValue(FailureOr<T> result, const QString& what) {
    if (result.isLeft()) {
        syncSeedFail(what + QStringLiteral(": ") + result.left().errorMessage());
    }
    return result.right();
}

// The system's clock moved by an offset the seeding may change.
class SyncSeedWallClock final : public WallClock {
public:
    // The offset is added at each reading, so a change shows in the next one: an offset of -60000
    // ms puts the clock a minute behind the system's.
    DateTime now() const override { return m_system.now().add(std::chrono::milliseconds(m_offsetMs.load())); }
    void setOffset(std::chrono::milliseconds offset) { m_offsetMs.store(offset.count()); }

private:
    SystemWallClock m_system;
    // Atomic, so the offset can be changed while another thread reads the clock.
    std::atomic<qint64> m_offsetMs{0};
};

} // namespace

// The state behind a folder. The data folder, device id and project have to be filled in before
// db() or prefs() first runs, because those calls copy them or work out paths from them.
struct SyncSeedFolder::Parts {
    QString dataDir;
    QString deviceId;
    SyncSeedProject project;
    std::optional<std::optional<QString>> previousOverride;

    std::shared_ptr<SyncSeedWallClock> wall = std::make_shared<SyncSeedWallClock>();
    std::shared_ptr<HlcClock> clock;
    // Must stay below `wall`: members are initialised in the order they are declared, and this
    // initialiser reads it.
    std::shared_ptr<UlidGenerator> ids = std::make_shared<UlidGenerator>(wall, std::make_shared<SystemSecureRandom>());
    std::shared_ptr<FilePreferenceStore> preferences;
    std::shared_ptr<db::Database> database;
    std::shared_ptr<ChangelogContextProvider> context;
    std::shared_ptr<RecordInsertChangelog> recordInsert;
    std::shared_ptr<RecordUpdateChangelog> recordUpdate;
    std::shared_ptr<RecordDeleteChangelog> recordDelete;
    std::shared_ptr<GraphRepository> graph;

    // The program's own paths for this folder, worked out while the folder is the data folder.
    template <typename F>
    auto inFolder(F&& body) const {
        // The override is one setting for the whole process, so the earlier value is saved first
        // and put back by Restore, also when the body throws. The body has to return a finished
        // path; anything it left to be looked up later would use the wrong folder.
        const std::optional<QString> before = AppPaths::dataDirOverride();
        AppPaths::setDataDirOverride(dataDir);
        struct Restore {
            std::optional<QString> before;
            ~Restore() { AppPaths::setDataDirOverride(before); }
        } restore{before};
        // The result is made before `restore` is destroyed, so the body still runs under this
        // folder's override.
        return body();
    }

    // Made at first use, so that it starts from the offset set before.
    std::shared_ptr<HlcClock> hlc() {
        if (!clock) {
            clock = std::make_shared<HlcClock>(wall);
        }
        return clock;
    }

    // Opens the preferences once and gives the same store until close(). open() hands back a store
    // even when loading failed, so the load error is checked separately before the store is used.
    FilePreferenceStore& prefs() {
        if (!preferences) {
            const QString path = inFolder([] { return AppPaths::preferencesFilePath(); });
            preferences = FilePreferenceStore::open(path);
            if (!preferences->loadError().isEmpty()) {
                syncSeedFail(QStringLiteral("preferences of ") + dataDir + QStringLiteral(": ") +
                             preferences->loadError());
            }
        }
        return *preferences;
    }
    std::shared_ptr<FilePreferenceStore> sharedPrefs() {
        // Called for its effect: it opens the store and checks it, so the pointer returned below
        // is set.
        prefs();
        return preferences;
    }

    // Opens the database and builds the context, recorders and graph repository along with it.
    // They are null until then, so a method that uses any of them calls db() first. Later calls
    // just return the open database.
    db::Database& db() {
        if (!database) {
            // Only the path lookup needs the override; the database is then opened by the path it
            // gave.
            const QString path = inFolder([] { return db::Database::resolveDatabaseFile(); });
            database = std::make_shared<MigratedDatabase>(path);
            // The insert, update and delete recorders share this one repository, and with it one
            // clock, one id source and one local-index provider, so changes of different kinds are
            // numbered from the same source.
            auto changelogs = std::make_shared<ChangelogRepositoryImpl>(*database, ids, hlc(),
                                                                        std::make_shared<LocalIndexProvider>(*database),
                                                                        std::make_shared<Sha256HashGenerator>());
            // Local copies, captured by value below, so the context's callbacks do not reach back
            // into this object.
            const QString owner = project.ownerId;
            const QString projectId = project.projectId;
            const QString device = deviceId;
            context = std::make_shared<ProductionChangelogContextProvider>(ProductionChangelogContextProvider::Sources{
                [owner] { return std::optional<QString>(owner); },
                [projectId] { return std::optional<QString>(projectId); }, [device] { return QString(device); }});
            recordInsert = std::make_shared<RecordInsertChangelog>(changelogs);
            recordUpdate = std::make_shared<RecordUpdateChangelog>(changelogs);
            recordDelete = std::make_shared<RecordDeleteChangelog>(changelogs);
            graph = createGraphRepository(
                DefaultGraphDatasourceFactory(std::make_shared<DefaultGraphChangelogRecorderFactory>(),
                                              std::make_shared<DefaultGraphOperationsFactory>())
                    .create(hlc(), context, database, ids, recordDelete, recordInsert, recordUpdate));
        }
        return *database;
    }

    // Asks the repository for the project's nodes and searches them by id. An unknown id throws,
    // so callers can use the result without checking it.
    Node loadNode(const QString& nodeId) {
        db();
        const QList<Node> nodes =
            syncSeedValue(await(graph->getNodesByProjectId(project.projectId)), QStringLiteral("loading the nodes"));
        for (const Node& node : nodes) {
            if (node.id().value() == nodeId) {
                return node;
            }
        }
        syncSeedFail(QStringLiteral("no node ") + nodeId + QStringLiteral(" in ") + dataDir);
    }
};

// Makes the folder itself but opens nothing in it; the database and preferences wait for the first
// method that needs them.
SyncSeedFolder::SyncSeedFolder(QString dataDir, QString deviceId, SyncSeedProject project)
    : m(std::make_unique<Parts>()) {
    m->dataDir = std::move(dataDir);
    m->deviceId = std::move(deviceId);
    m->project = std::move(project);
    QDir().mkpath(m->dataDir);
}

// Defined here, where Parts is a complete type, as the unique_ptr needs that to destroy it.
SyncSeedFolder::~SyncSeedFolder() {
    close();
}

// Releases what was built on the database first and the database after it. With the pointers null
// again, the next method that needs them reopens the files. The clocks and the id generator are
// kept, so a reopened folder goes on from the same ones. A second call finds nothing left to
// release.
void SyncSeedFolder::close() {
    m->graph.reset();
    m->recordInsert.reset();
    m->recordUpdate.reset();
    m->recordDelete.reset();
    m->context.reset();
    if (m->database) {
        // Closed explicitly, so the file does not stay open should something else still hold the
        // shared pointer.
        m->database->close();
        m->database.reset();
    }
    m->preferences.reset();
}

// Works out the path without opening or creating the database.
QString SyncSeedFolder::databasePath() const {
    return m->inFolder([] { return db::Database::resolveDatabaseFile(); });
}

QString SyncSeedFolder::preferencesPath() const {
    return m->inFolder([] { return AppPaths::preferencesFilePath(); });
}

// Takes effect at once for the wall clock, which the id generator and the hlc() clock share. An
// offset that the hlc() clock should start from has to be set before the first call that creates
// that clock.
void SyncSeedFolder::setClockOffset(std::chrono::milliseconds offset) {
    m->wall->setOffset(offset);
}

// Saves the device id and owner id to the preferences and leaves the database alone. setString
// reports its own success; the owner setter gives nothing to check, so the id is read back and the
// store's last write error is looked at too.
void SyncSeedFolder::writeIdentity() {
    FilePreferenceStore& prefs = m->prefs();
    if (!prefs.setString(QString::fromLatin1(DeviceIdentityServiceImpl::kDeviceIdKey), m->deviceId)) {
        syncSeedFail(QStringLiteral("saving the device id: ") + prefs.lastWriteError());
    }
    OwnerUserIdStorageImpl owner(m->sharedPrefs());
    await(owner.setOwnerUserId(m->project.ownerId));
    if (owner.getOwnerUserId() != m->project.ownerId || !prefs.lastWriteError().isEmpty()) {
        syncSeedFail(QStringLiteral("saving the owner id: ") + prefs.lastWriteError());
    }
}

// Stores the owner's user row first, then the project that names this user as its owner. For a
// database that already has its user, createProject can be called alone.
void SyncSeedFolder::createOwnerAndProject() {
    // Needed before the factory below, which is handed the database, the recorders and the context
    // as they are at that moment.
    m->db();
    const DateTime at = m->hlc()->now();
    // The first user of a database is the owner: stored without a change record, as at first start.
    const std::shared_ptr<UserDatasource> users =
        DefaultUserDatasourceFactory(m->database, std::make_shared<DefaultUserChangelogRecorderFactory>(),
                                     std::make_shared<DefaultUserOperationsFactory>(m->wall), m->recordInsert,
                                     m->recordUpdate, m->context)
            .create();
    users->createUser(UserModel(m->project.ownerId, QStringLiteral("Owner"), QStringLiteral("owner"),
                                QStringLiteral("owner@example.org"), at, at));
    createProject();
}

// Creates the project and its main node in one datasource call, with the same name and the same
// time for both. The node methods look up this main node, so they fail until this has run.
void SyncSeedFolder::createProject() {
    m->db();
    const DateTime at = m->hlc()->now();
    const std::shared_ptr<TemplateDatasource> templates =
        DefaultTemplateDatasourceFactory(std::make_shared<DefaultTemplateChangelogRecorderFactory>(),
                                         std::make_shared<DefaultTemplateOperationsFactory>())
            .create(m->hlc(), m->context, m->database, m->ids, m->recordDelete, m->recordInsert, m->recordUpdate);
    templates->createTemplateWithMainNode(
        TemplateModel(m->project.projectId, m->project.projectName, m->project.ownerId, std::nullopt, at, at),
        NodeModel(m->project.mainNodeId, m->project.projectName, m->project.ownerId, m->project.projectId,
                  QStringLiteral("main"), std::nullopt, at, at));
}

// The caller chooses the id, so a test can name the node later without searching for it. The
// created node is dropped; syncSeedValue is there to throw if the creation failed.
void SyncSeedFolder::addNode(const QString& nodeId, const QString& name) {
    m->db();
    const Node main = m->loadNode(m->project.mainNodeId);
    CreateNode create(m->graph, m->ids, m->hlc());
    syncSeedValue(await(create.call(CreateNodeParams{main, name, NodeType::item, m->project.ownerId, nodeId})),
                  QStringLiteral("adding node ") + name);
}

// Numbers the names from 1: a count of 3 with prefix "Pump" gives "Pump 1", "Pump 2" and "Pump 3".
// The ids are returned in that order, and a count of 0 gives an empty list.
QStringList SyncSeedFolder::addNodes(int count, const QString& prefix) {
    m->db();
    const Node main = m->loadNode(m->project.mainNodeId);
    CreateNode create(m->graph, m->ids, m->hlc());
    QStringList added;
    for (int n = 1; n <= count; ++n) {
        const QString name = prefix + QLatin1Char(' ') + QString::number(n);
        // No id is passed here, unlike in addNode, so the caller learns the ids from the nodes
        // that come back.
        const Node node = syncSeedValue(
            await(create.call(CreateNodeParams{main, name, NodeType::item, m->project.ownerId, std::nullopt})),
            QStringLiteral("adding node ") + name);
        added << node.id().value();
    }
    return added;
}

// Goes to the datasource directly so that the caller can choose the image id, which addPhotos does
// not allow. The file is written first: if that fails, no row is left naming a file that is not
// there.
void SyncSeedFolder::addImage(const QString& nodeId, const QString& imageId, const QByteArray& bytes) {
    m->db();
    // This relative path is what the row stores; the data folder is put in front of it just for
    // writing. The ending is .jpg whatever the bytes hold.
    const QString relative = QStringLiteral("images/") + imageId + QStringLiteral(".jpg");
    QDir().mkpath(m->dataDir + QStringLiteral("/images"));
    QFile file(m->dataDir + QLatin1Char('/') + relative);
    // QFile buffers its writes, so a full byte count alone does not show that the data went out;
    // flush() brings a late write error to light here.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        syncSeedFail(QStringLiteral("writing ") + file.fileName() + QStringLiteral(": ") + file.errorString());
    }
    file.close();
    const NodeInfoDatasourceBundle nodeInfo =
        DefaultNodeInfoDatasourceFactory(m->database, std::make_shared<DefaultNodeInfoChangelogRecorderFactory>(),
                                         std::make_shared<DefaultNodeInfoOperationsFactory>(), m->ids, m->recordInsert,
                                         m->recordUpdate, m->recordDelete, m->context)
            .create();
    const DateTime at = m->hlc()->now();
    const ImageModel image(imageId, relative, std::nullopt, at, at);
    // The datasource reports trouble by throwing, not by a returned failure, so the exception is
    // turned into the seeding's own error with the image id in it.
    try {
        nodeInfo.datasource->createMediaData(
            MediaDataModel(m->ids->generate(), m->project.ownerId, nodeId, QStringLiteral("Photos"), at, at, {image}));
    } catch (const std::exception& error) {
        syncSeedFail(QStringLiteral("adding photo ") + imageId + QStringLiteral(": ") +
                     QString::fromUtf8(error.what()));
    }
}

// Starts from the stored node, so the fields other than the name go back as they were. loadNode
// also opens the database, which the use case needs.
void SyncSeedFolder::renameNode(const QString& nodeId, const QString& newName) {
    const Node node = m->loadNode(nodeId);
    EditNode edit(m->graph, m->hlc());
    syncSeedValue(await(edit.call(EditNodeParams{node.copyWith(std::nullopt, NodeName(newName))})),
                  QStringLiteral("renaming node ") + nodeId);
}

// Takes photos the way a user's pick goes: source files are written, copied into the images folder
// under new names and then recorded as one group by the use case. The ids returned are the images'
// ids, in the group's order.
QStringList SyncSeedFolder::addPhotos(const QString& nodeId, const QString& name, const QList<QByteArray>& contents) {
    m->db();
    const QString base = m->inFolder([] { return AppPaths::applicationSupportDir(); });
    // The folder path is captured in the callback, so the storage service does not depend on the
    // override, which has been put back by now.
    ImageStorageService storage([base]() -> QCoro::Task<QString> { co_return base; });
    await(storage.initialize());
    const QString images = await(storage.getImagesDirectory()).absolutePath();
    // The picked files, as a camera or a file dialog leaves them: outside the storage folder.
    const QString picked = QDir(m->dataDir).filePath(QStringLiteral("picked"));
    QDir().mkpath(picked);
    QStringList storedPaths;
    // The source names start again at photo-1.jpg in each call and overwrite the earlier ones. The
    // stored copies get newly generated names, so photos from earlier calls stay in place.
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const QString source = QDir(picked).filePath(QStringLiteral("photo-%1.jpg").arg(i + 1));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(contents.at(i)) != contents.at(i).size()) {
            syncSeedFail(QStringLiteral("writing ") + source + QStringLiteral(": ") + file.errorString());
        }
        // Closing writes out what is still buffered; without it the copy below could miss the end
        // of the file.
        file.close();
        const QString target =
            QDir(images).filePath(m->ids->generate() + ImagePickerDatasourceImpl::extensionOf(source));
        ImagePickerDatasourceImpl::copyIntoPlace(source, target);
        // The group gets paths relative to the storage folder, so its rows stay valid if the data
        // folder is moved.
        storedPaths << storage.toRelativePath(target);
    }
    const NodeInfoDatasourceBundle bundle =
        DefaultNodeInfoDatasourceFactory(m->database, std::make_shared<DefaultNodeInfoChangelogRecorderFactory>(),
                                         std::make_shared<DefaultNodeInfoOperationsFactory>(), m->ids, m->recordInsert,
                                         m->recordUpdate, m->recordDelete, m->context)
            .create();
    CreateMediaData create(createNodeInfoRepository(bundle.datasource), m->ids, m->hlc());
    const MediaData group =
        syncSeedValue(await(create.call(CreateMediaDataParams{name, nodeId, m->project.ownerId, storedPaths})),
                      QStringLiteral("adding photos ") + name);
    // Read from the created group; the ids generated above were for the file names.
    QStringList ids;
    for (const Image& image : group.images()) {
        ids << image.id();
    }
    return ids;
}

// Pinning returns nothing to check, so the pin is read back, and the store's last write error
// explains a mismatch.
void SyncSeedFolder::pinPeer(const QString& peerId) {
    PinnedDeviceStorageImpl pins(m->sharedPrefs(), m->hlc());
    await(pins.pinDeviceForProject(m->project.projectId, peerId));
    if (pins.getPinnedDeviceIdForProject(m->project.projectId) != peerId) {
        syncSeedFail(QStringLiteral("pinning ") + peerId + QStringLiteral(": ") + m->prefs().lastWriteError());
    }
}

// The key folder is resolved for this data folder and passed in, because the default one depends
// on the override in force. Reading the key back and comparing it shows that the program will find
// the same bytes for this project and peer.
void SyncSeedFolder::storePairKey(const QString& peerId, const QByteArray& key) {
    const QString keyFolder = m->inFolder([] { return SharedPrefsSyncSessionKeyStore::defaultKeyFolder(); });
    SharedPrefsSyncSessionKeyStore keys(m->sharedPrefs(), std::make_shared<SystemSecureRandom>(), keyFolder);
    await(keys.putKey(m->project.projectId, peerId, key));
    if (await(keys.getKey(m->project.projectId, peerId)) != key) {
        syncSeedFail(QStringLiteral("the pair key for ") + peerId + QStringLiteral(" does not read back"));
    }
}

// Records a last sync time for the project as a whole, without naming a peer. The setter returns
// nothing, so the time is read back.
void SyncSeedFolder::setProjectBaseline(const DateTime& at) {
    PinnedDeviceStorageImpl pins(m->sharedPrefs(), m->hlc());
    await(pins.setLastSyncedAt(m->project.projectId, at));
    if (!pins.getLastSyncedAt(m->project.projectId)) {
        syncSeedFail(QStringLiteral("saving the baseline: ") + m->prefs().lastWriteError());
    }
}

// The source must be closed, or the two files could be copied from different moments. Committed
// changes may still sit in the -wal file, so it is copied too when there is one.
bool copyClosedDatabase(const QString& from, const QString& to) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        // The old target goes first because QFile::copy does not overwrite. This also removes a
        // -wal left from an earlier database when the source has none; SQLite could otherwise try
        // to apply it to the new file.
        QFile::remove(to + suffix);
        // A source file that does not exist is skipped and does not count as a failure.
        if (QFile::exists(from + suffix) && !QFile::copy(from + suffix, to + suffix)) {
            return false;
        }
    }
    // SQLite rebuilds this index from the -wal file, so it is not copied; an old one would
    // describe the log that was just replaced.
    QFile::remove(to + QStringLiteral("-shm"));
    return true;
}

// Gives the first column of the first row. A stored NULL comes back as a null string inside the
// optional, while no row, a busy database or a missing file gives an empty optional.
std::optional<QString> readStoredText(const QString& databasePath, const char* sql, const QStringList& binds) {
    try {
        // Opened read-only, so looking at a database that the program is using can neither change
        // it nor create a missing file.
        const db::NativeConnection connection(databasePath, SQLITE_OPEN_READONLY);
        const db::NativeStatement select(connection, sql);
        for (qsizetype i = 0; i < binds.size(); ++i) {
            const QByteArray text = binds.at(i).toUtf8();
            // SQLite counts parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it copy the
            // bytes, which is needed because `text` is gone at the end of each turn, before the
            // statement runs.
            sqlite3_bind_text(select.handle(), static_cast<int>(i + 1), text.constData(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
        if (sqlite3_step(select.handle()) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(select.handle(), 0);
            return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
        }
    } catch (const db::DatabaseException&) {
        // Busy for a moment, or not there yet: the caller asks again.
    }
    return std::nullopt;
}

// Writes the whole content as one text, so two databases can be compared with a plain string
// comparison. Columns named in `leaveOut` as "table.column" are skipped, for values that may
// rightly differ. An incomplete read gives an empty optional.
std::optional<QString> readStoredRows(const QString& databasePath, const QStringList& leaveOut) {
    try {
        const db::NativeConnection connection(databasePath, SQLITE_OPEN_READONLY);
        QStringList tables;
        {
            // The filter goes by the stored CREATE text, so virtual tables are left out. Ordering
            // by name gives both sides of a comparison the same table order.
            const db::NativeStatement names(connection,
                                            "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                                            "'CREATE VIRTUAL%' ORDER BY name");
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(names.handle())) == SQLITE_ROW) {
                tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(names.handle(), 0)));
            }
            // A loop that ends on anything but SQLITE_DONE was cut short, and a partial list of
            // tables could pass for a smaller database.
            if (step != SQLITE_DONE) {
                return std::nullopt;
            }
        }
        QStringList text;
        for (const QString& table : std::as_const(tables)) {
            // A table name cannot be bound, so it is quoted, with quotes inside it doubled: a"b
            // becomes "a""b".
            const QByteArray sql = "SELECT * FROM \"" + table.toUtf8().replace('"', "\"\"") + '"';
            const db::NativeStatement select(connection, sql.constData());
            QStringList rows;
            int step = SQLITE_ROW;
            while ((step = sqlite3_step(select.handle())) == SQLITE_ROW) {
                QStringList cells;
                for (int column = 0; column < sqlite3_column_count(select.handle()); ++column) {
                    // The match is exact, including upper and lower case.
                    if (leaveOut.contains(table + QLatin1Char('.') +
                                          QString::fromUtf8(sqlite3_column_name(select.handle(), column)))) {
                        continue;
                    }
                    // NULL gets a word of its own to keep it apart from an empty text or blob,
                    // which gives an empty cell. Hex digits cannot spell it.
                    if (sqlite3_column_type(select.handle(), column) == SQLITE_NULL) {
                        cells << QStringLiteral("NULL");
                        continue;
                    }
                    // The blob is asked for before its size, since fetching it may convert the
                    // value: the number 12 is read as the text "12" and gives 3132. QByteArray
                    // copies the bytes, as the pointer does not outlast the next step.
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select.handle(), column));
                    const int size = sqlite3_column_bytes(select.handle(), column);
                    cells << QString::fromLatin1(QByteArray(bytes, size).toHex());
                }
                // Hex cells and NULL contain no comma, so the joined row keeps its column borders
                // whatever the data holds.
                rows << cells.join(QLatin1Char(','));
            }
            if (step != SQLITE_DONE) {
                return std::nullopt; // busy for a moment: no partial read
            }
            // The query sets no order, so sorting makes the text independent of the order in which
            // the rows were stored.
            rows.sort();
            // The name is written even for a table without rows, so an empty table and an absent
            // one give different texts.
            text << table + QLatin1Char(':') << rows;
        }
        return text.join(QLatin1Char('\n'));
    } catch (const db::DatabaseException&) {
        // Busy for a moment: the caller asks again.
    }
    return std::nullopt;
}

// Gives the folder where storePairKey puts keys for the same data folder, without needing a
// SyncSeedFolder. The override is set just for the lookup and then put back to what it was.
QString syncKeyFolderOf(const QString& dataDir) {
    const std::optional<QString> before = AppPaths::dataDirOverride();
    AppPaths::setDataDirOverride(dataDir);
    QString folder = SharedPrefsSyncSessionKeyStore::defaultKeyFolder();
    AppPaths::setDataDirOverride(before);
    return folder;
}

} // namespace tovrin::test
