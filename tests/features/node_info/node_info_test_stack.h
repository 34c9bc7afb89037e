/*
 * Wires the production node-details storage over an in-memory database for tests, with helpers
 * that build models, seed rows and read back what was stored. Writes made through `datasource`
 * take their change context from `owner` and `currentProject`, while the seed helpers insert
 * straight into the database and bypass the recorders. Declaration order matters: member
 * initializers use the members above them, and the constructor body then stores the parent rows.
 * It ends by emptying the statement list, so a test starts with an empty `statements->sql`.
 */
#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/changelog/changelog_context_provider.h"
#include "core/shared/changelog/changelog_repository_impl.h"
#include "core/shared/changelog/local_index_provider.h"
#include "core/shared/changelog/record_changelog_use_cases.h"
#include "core/shared/logger/query_interceptor.h"
#include "core/util/secure_random.h"
#include "features/node_info/data/factories/default_node_info_changelog_recorder_factory.h"
#include "features/node_info/data/factories/default_node_info_datasource_factory.h"
#include "features/node_info/data/factories/default_node_info_operations_factory.h"
#include "support/change_record_builder.h"
#include "support/fake_wall_clock.h"
#include "support/migrated_database.h"
#include "support/sequential_id_generator.h"
#include "support/test_ids.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

namespace tovrin {

// GoogleTest finds these printers by argument-dependent lookup, so they must stay in the namespace
// of the printed types. Without them a failed comparison could only show raw bytes.
inline void PrintTo(const GeneralData& value, std::ostream* os) {
    *os << value.toString().toStdString();
}
inline void PrintTo(const Event& value, std::ostream* os) {
    *os << value.toString().toStdString();
}

} // namespace tovrin

namespace tovrin::test {

// Never repeats, so many change records made within one millisecond still get distinct ids.
class NodeInfoCountingRandom final : public SecureRandom {
public:
    // Writes the call counter big-endian into the buffer, so the last byte gets the lowest eight
    // bits. With ten bytes, the first call gives nine zeros and a 1, and the 256th call ends in 01
    // 00. Bytes beyond the counter's eight become zero, while a shorter buffer keeps only the low
    // part and so repeats sooner.
    void fill(std::span<std::uint8_t> bytes) override {
        quint64 value = ++m_count;
        for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
            *byte = static_cast<std::uint8_t>(value & 0xFF);
            value >>= 8;
        }
    }

private:
    // Raised before use, so the first fill writes 1.
    quint64 m_count = 0;
};

// Keeps the SQL text of every statement the database runs.
class NodeInfoStatements final : public QueryInterceptor {
public:
    QStringList sql;

    // The text is noted before the statement runs, so a statement that throws is still in the
    // list. The optional number it returns is dropped here.
    void runStatement(QueryKind, const QString& text,
                      const std::function<std::optional<qint64>()>& statement) override {
        sql.append(text);
        statement();
    }
    void runBatched(int, const std::function<void()>& batch) override { batch(); }
};

// The node-details storage over an in-memory database, wired as the registry wires it, with one user,
// one project and one node (`node`) stored. Change records are made for `owner` in `currentProject`
// (none makes every recording fail). Every statement's text is kept in `statements`.
struct NodeInfoStack {
    // A time as the clock makes it (UTC, milliseconds) and one as a row gives it back (local, seconds).
    static inline const DateTime kNow = DateTime::utc(2026, 3, 5, 9, 41, 7).add(std::chrono::milliseconds(250));
    static inline const DateTime kSeedTime = DateTime::local(2025, 6, 2, 10, 0, 0);

    // Shared by the id generator and the hybrid clock of the change records, so moving it moves
    // both.
    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    std::shared_ptr<NodeInfoStatements> statements = std::make_shared<NodeInfoStatements>();
    // Takes `statements` as its interceptor and therefore has to be declared after it.
    std::shared_ptr<db::Database> database = openDatabase(statements);
    // Uses the real id, clock, index and hash parts; only wall time and randomness are replaced,
    // which makes the records repeatable.
    std::shared_ptr<ChangelogRepositoryImpl> changelogs = std::make_shared<ChangelogRepositoryImpl>(
        *database, std::make_shared<UlidGenerator>(wall, std::make_shared<NodeInfoCountingRandom>()),
        std::make_shared<HlcClock>(wall), std::make_shared<LocalIndexProvider>(*database),
        std::make_shared<Sha256HashGenerator>());
    QString owner = ulid('o');
    QString project = paddedId(QStringLiteral("project"));
    QString node = paddedId(QStringLiteral("node"));
    QString otherNode = paddedId(QStringLiteral("othernode"));
    // Read through a lambda when the context is asked for, so a test can change or reset it after
    // construction.
    std::optional<QString> currentProject = project;
    // Two of these lambdas capture `this`. A copy of the stack would share this provider and still
    // read the owner and project of the original, so keep the stack in place and alive while the
    // datasource is used.
    std::shared_ptr<ProductionChangelogContextProvider> contextProvider =
        std::make_shared<ProductionChangelogContextProvider>(
            ProductionChangelogContextProvider::Sources{[this] { return std::optional<QString>(owner); },
                                                        [this] { return currentProject; }, [] { return ulid('d'); }});
    // Ids 01hlink000…0001, 01hlink000…0002, …, in the order they are asked for.
    std::shared_ptr<SequentialIdGenerator> ids = std::make_shared<SequentialIdGenerator>(QStringLiteral("01hlink"));
    // Needs the database, the id generator, the changelog repository and the context provider, so
    // all four stand above it.
    NodeInfoDatasourceBundle parts =
        DefaultNodeInfoDatasourceFactory(database, std::make_shared<DefaultNodeInfoChangelogRecorderFactory>(),
                                         std::make_shared<DefaultNodeInfoOperationsFactory>(), ids,
                                         std::make_shared<RecordInsertChangelog>(changelogs),
                                         std::make_shared<RecordUpdateChangelog>(changelogs),
                                         std::make_shared<RecordDeleteChangelog>(changelogs), contextProvider)
            .create();
    std::shared_ptr<NodeInfoDatasource> datasource = parts.datasource;

    // Parents go in before the rows that name them: the user, then the project with its owner,
    // then the nodes with both. These are plain inserts, so they take nothing from `ids`.
    NodeInfoStack() {
        database->insert(db::UsersCompanion::insert(owner, QStringLiteral("Someone"), QStringLiteral("nick"),
                                                    QStringLiteral("someone@example.org"), kSeedTime, kSeedTime));
        database->insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), owner, kSeedTime, kSeedTime));
        // Both nodes share owner, project and name and differ only in id, so a query that forgets
        // to filter by node picks up rows of the other one.
        for (const QString& id : {node, otherNode}) {
            database->insert(db::NodesCompanion::insert(id, owner, project, QStringLiteral("Pump"),
                                                        QStringLiteral("item"), kSeedTime, kSeedTime, {}));
        }
        // Drops whatever was noted while opening and seeding. Without this, a test that checks the
        // list would also see the setup.
        statements->sql.clear();
    }

    // Static, so it can run as a member initializer without touching members that are not built
    // yet. The interceptor must be in the options before the database is made from them.
    static std::shared_ptr<db::Database> openDatabase(std::shared_ptr<QueryInterceptor> interceptor) {
        db::Database::Options options = MigratedDatabase::options();
        options.interceptor = std::move(interceptor);
        auto opened = std::make_shared<db::Database>(options);
        opened->connection();
        return opened;
    }

    // Models of the stack's node, made at kNow unless a time is given.
    GeneralDataModel generalData(const QString& stem, const QString& key = QStringLiteral("Power"),
                                 qint64 sortOrder = 0, DateTime at = kNow) const {
        // `at` fills both times of the model. Nothing is stored until a test hands the model on.
        return GeneralDataModel(paddedId(stem), owner, node, key, QStringLiteral("5 kW"), sortOrder, at, at);
    }
    // Static because an image carries neither owner nor node. The stem "a" gives the path
    // "images/a.jpg".
    static ImageModel image(const QString& stem, std::optional<QString> globalPath = std::nullopt) {
        return ImageModel(paddedId(stem), QStringLiteral("images/") + stem + QStringLiteral(".jpg"),
                          std::move(globalPath), kNow, kNow);
    }
    MediaDataModel mediaData(const QString& stem, QList<ImageModel> images) const {
        return MediaDataModel(paddedId(stem), owner, node, QStringLiteral("Photos"), kNow, kNow, std::move(images));
    }
    EventModel event(const QString& stem, QStringList tags = {}, DateTime at = kNow) const {
        return EventModel(paddedId(stem), owner, node, QStringLiteral("Seal replaced"), QStringLiteral("Leaking"),
                          std::move(tags), at, at);
    }
    // `eventStem` is padded just as event() pads its stem, so the same stem in both calls links
    // the attachment to that event.
    static EventAttachmentModel attachment(const QString& stem, const QString& eventStem,
                                           std::optional<qint64> size = std::nullopt, DateTime at = kNow) {
        return EventAttachmentModel(paddedId(stem), paddedId(eventStem), EventAttachmentType::photo,
                                    QStringLiteral("attachments/") + stem + QStringLiteral(".jpg"),
                                    stem + QStringLiteral(".jpg"), size, at);
    }
    PerformanceParameterModel parameter(const QString& stem, qint64 sortOrder = 0) const {
        return PerformanceParameterModel(paddedId(stem), owner, node, QStringLiteral("Flow"), sortOrder, kNow, kNow);
    }
    // `parameterStem` must be the stem given to parameter() for the value to belong to it.
    PerformanceValueModel value(const QString& stem, const QString& parameterStem,
                                std::optional<QString> description = std::nullopt, DateTime at = kNow) const {
        return PerformanceValueModel(paddedId(stem), paddedId(parameterStem), owner, node, QStringLiteral("12.5"),
                                     std::move(description), at);
    }

    // Stores rows without change records, as a peer's replay or an older version would have left them.
    void seedImage(const ImageModel& model) { database->insert(model.toCompanion()); }
    // Stems are padded as in seedMediaData() and image(), so equal stems meet. The link id comes
    // from its own stem, which leaves the sequence in `ids` untouched.
    void seedLink(const QString& linkStem, const QString& mediaStem, const QString& imageStem) {
        database->insert(
            db::MediaDataImagesCompanion::insert(paddedId(linkStem), paddedId(mediaStem), paddedId(imageStem)));
    }
    // `nodeId` is a full id such as `otherNode`, not a stem; empty means the stack's own node.
    void seedMediaData(const QString& stem, const QString& nodeId = QString()) {
        database->insert(db::MediaDatasCompanion::insert(paddedId(stem), owner, nodeId.isEmpty() ? node : nodeId,
                                                         QStringLiteral("Photos"), kSeedTime, kSeedTime));
    }

    // The stored change records, read back through the shared readers.
    std::vector<db::Changelog> changeRecords() { return test::changeRecords(*database); }
    // The `test::` prefix is needed where the member has the same name as the free function:
    // inside the struct the bare name would find the member instead.
    QStringList recordedObjects() { return test::recordedObjects(*database); }
    QStringList fieldsOf(const QString& objectId) { return recordedFields(*database, objectId); }
    std::optional<QString> recordedValue(const QString& objectId, const QString& field) {
        return test::recordedValue(*database, objectId, field);
    }

    // The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
    // only known table names. COUNT without grouping yields one row even for an empty table, so
    // front() has a row to read.
    qint64 count(const QString& table) {
        return database->customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table)
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }
    // Takes a snapshot over all known tables. Comparing one from before an operation with one from
    // after shows which tables gained or lost rows, including tables the test did not think of.
    std::map<QString, qint64> tableCounts() {
        std::map<QString, qint64> counts;
        for (const db::TableInfo* table : db::allTables()) {
            counts[QString::fromLatin1(table->name)] = count(QString::fromLatin1(table->name));
        }
        return counts;
    }
};

} // namespace tovrin::test
