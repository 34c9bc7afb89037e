/*
 * Shared base for the tree operation tests: a migrated database, captured logs, fake clocks and
 * helpers that seed rows and read them back. Seeding goes through one running number, whereas
 * copies made by the code under test take their ids from a stepping ULID generator through a
 * DuplicationContext. The read helpers count rows per table, tell new ids from earlier ones and
 * pick out log entries. The add helpers do not check that the ids they are given exist, so a test
 * can seed orphans and relations across projects.
 */
#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/runtime/ulid_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/duplication/duplication_context.h"
#include "support/change_record_builder.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

namespace tovrin::db::tree_test {

using namespace std::chrono_literals;

// ULIDs over a fake wall clock and fake random bytes that moves one millisecond per id, so any
// number of ids made in one test stays unique.
class SteppingUlidGenerator final : public IdGenerator {
public:
    // A ULID begins with its time in milliseconds, so moving the clock after each id also makes
    // the ids sort in the order they were made. tablesOfNewIds depends on that.
    QString generate() override {
        const QString id = m_ulids.generate();
        m_clock->advance(1ms);
        return id;
    }

private:
    // Must stay above m_ulids, whose initializer uses it: members are built in the order they are
    // declared. The clock belongs to the generator, so making ids never moves the fixture's
    // wallClock.
    std::shared_ptr<::tovrin::test::FakeWallClock> m_clock = std::make_shared<::tovrin::test::FakeWallClock>();
    UlidGenerator m_ulids{m_clock, std::make_shared<::tovrin::test::FakeSecureRandom>()};
};

// An in-memory database with seeding helpers. Seeded rows get readable ids ("n000…01") and the seed
// time; copies get ULIDs and the time of the HLC clock over `wallClock`.
class TreeOperationsTest : public ::testing::Test {
protected:
    // Owner of the seeded rows. It differs from kActingUser, so a test can see whose id a copy has
    // taken; both are 26 characters long, like a ULID.
    static inline const QString kUser = QString(26, QLatin1Char('u'));
    static inline const QString kActingUser = QString(26, QLatin1Char('a'));
    static inline const DateTime kSeedTime = DateTime::local(2024, 3, 5, 14, 7, 9);

    ::tovrin::test::LogCapture logs;
    ::tovrin::test::MigratedDatabase db;
    // Declared ahead of clock, which is built over it.
    std::shared_ptr<::tovrin::test::FakeWallClock> wallClock = std::make_shared<::tovrin::test::FakeWallClock>();
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wallClock);
    std::shared_ptr<SteppingUlidGenerator> ids = std::make_shared<SteppingUlidGenerator>();

    // Contexts made in one test share the generator and the clock, so their ids do not collide.
    DuplicationContext newContext() { return DuplicationContext(ids, clock, kActingUser); }

    // One counter serves all kinds, so a project seeded first gets p with number 1 and the node
    // after it n with number 2. The numbers thus tell the order of seeding across tables.
    QString seedId(char kind) { return ::tovrin::test::numberedId(kind, ++m_sequence); }

    QString addProject(const QString& name = QStringLiteral("Plant")) {
        const QString id = seedId('p');
        // The time of arrival is set explicitly to the seed time, so a seeded project can be told
        // from one that took the column's default.
        db.insert(ProjectsCompanion::insert(
            id, name, kUser, kSeedTime, kSeedTime,
            {.description = std::optional<QString>(QStringLiteral("Line 3")), .addedAt = kSeedTime}));
        return id;
    }
    QString addNode(const QString& projectId, const QString& name, const QString& type = QStringLiteral("item")) {
        const QString id = seedId('n');
        db.insert(NodesCompanion::insert(id, kUser, projectId, name, type, kSeedTime, kSeedTime,
                                         {.description = std::optional<QString>(name + QStringLiteral(" notes"))}));
        return id;
    }
    // Nothing ties the two nodes to projectId, which lets a test write a relation that leaves its
    // project.
    QString addRelation(const QString& projectId, const QString& parentId, const QString& childId) {
        const QString id = seedId('r');
        db.insert(RelationsCompanion::insert(id, kUser, projectId, parentId, childId, kSeedTime, kSeedTime,
                                             {.description = std::optional<QString>(QStringLiteral("contains"))}));
        return id;
    }
    QString addChild(const QString& projectId, const QString& parentId, const QString& name) {
        // The node comes first because the relation needs its id as the target.
        const QString id = addNode(projectId, name);
        addRelation(projectId, parentId, id);
        return id;
    }
    QString addGeneralData(const QString& nodeId, qint64 sortOrder = 0) {
        const QString id = seedId('g');
        db.insert(GeneralDatasCompanion::insert(id, kUser, nodeId, QStringLiteral("Power"), QStringLiteral("5 kW"),
                                                kSeedTime, kSeedTime, {.sortOrder = sortOrder}));
        return id;
    }
    QString addMaintenanceData(const QString& nodeId) {
        const QString id = seedId('m');
        db.insert(MaintenanceDatasCompanion::insert(id, kUser, nodeId, QStringLiteral("Interval"),
                                                    QStringLiteral("6 months"), kSeedTime, kSeedTime));
        return id;
    }
    QString addRemark(const QString& nodeId) {
        const QString id = seedId('k');
        db.insert(RemarksCompanion::insert(id, kUser, nodeId, QStringLiteral("Seal leaks"), kSeedTime));
        return id;
    }
    QString addParameter(const QString& nodeId, qint64 sortOrder = 0) {
        const QString id = seedId('q');
        db.insert(PerformanceParametersCompanion::insert(id, kUser, nodeId, QStringLiteral("Flow"), kSeedTime,
                                                         kSeedTime, {.sortOrder = sortOrder}));
        return id;
    }
    QString addValue(const QString& parameterId, const QString& nodeId) {
        const QString id = seedId('v');
        db.insert(
            PerformanceValuesCompanion::insert(id, parameterId, kUser, nodeId, QStringLiteral("12.5"), kSeedTime));
        return id;
    }
    QString addEvent(const QString& nodeId) {
        const QString id = seedId('e');
        db.insert(EventsCompanion::insert(id, kUser, nodeId, QStringLiteral("Bearing replaced"), kSeedTime, kSeedTime,
                                          {.tags = QStringLiteral("repair")}));
        return id;
    }
    // The attachment names a real file in the test folder.
    QString addAttachment(const QString& eventId) {
        const QString id = seedId('t');
        // The row holds this relative path, while the file is written below the test folder.
        // storedFileExists joins the two in the same way.
        const QString path = QStringLiteral("attachments/") + id + QStringLiteral(".pdf");
        ::tovrin::test::writeTextFile(::tovrin::test::testDir() + QLatin1Char('/') + path, "report");
        // The size matches the file just written: the word report has 6 bytes.
        db.insert(EventAttachmentsCompanion::insert(id, eventId, QStringLiteral("pdf"), path,
                                                    QStringLiteral("report.pdf"), kSeedTime, {.fileSize = 6}));
        return id;
    }
    // A media data with `imageCount` images, each naming a real file in the test folder.
    QString addMedia(const QString& nodeId, int imageCount) {
        const QString mediaId = seedId('d');
        db.insert(MediaDatasCompanion::insert(mediaId, kUser, nodeId, QStringLiteral("Photos"), kSeedTime, kSeedTime));
        // An imageCount of 0 writes the media data alone. Otherwise each round uses two numbers,
        // one for the image and one for its link, so a call with 2 images takes five numbers in
        // all.
        for (int i = 0; i < imageCount; ++i) {
            const QString imageId = seedId('i');
            const QString path = QStringLiteral("images/") + imageId + QStringLiteral(".jpg");
            ::tovrin::test::writeTextFile(::tovrin::test::testDir() + QLatin1Char('/') + path, "jpeg");
            db.insert(ImagesCompanion::insert(imageId, path, kSeedTime, kSeedTime,
                                              {.globalPath = std::optional<QString>(QStringLiteral("g/") + path)}));
            // Written last in the round, when both rows it refers to exist.
            db.insert(MediaDataImagesCompanion::insert(seedId('j'), mediaId, imageId));
        }
        return mediaId;
    }
    // A change record with one field diff and an applied mark.
    QString addChangelog(const QString& projectId) {
        const QString id = seedId('c');
        // Drawn before the builder runs, because m_sequence then also serves as the record's local
        // index. In a fresh test the first record is number 1, its object 2 and its diff 3, so its
        // index is 2; the next record gets 4, 5 and 6 and the index 5. Indexes therefore rise
        // without repeating. No row is written for the object.
        const QString objectId = seedId('o');
        db.insert(::tovrin::test::ChangeRecordBuilder()
                      .id(id)
                      .project(projectId)
                      .user(kUser)
                      .device(::tovrin::test::ulid('d'), m_sequence)
                      .add()
                      .object(QStringLiteral("nodes"), objectId)
                      .field(QStringLiteral("name"), std::nullopt)
                      .at(kSeedTime)
                      .row());
        ChangelogFieldDiffsCompanion diff;
        diff.id = seedId('f');
        diff.changelogId = id;
        diff.fieldName = QStringLiteral("name");
        diff.beforeValue = QStringLiteral("a");
        diff.afterValue = QStringLiteral("b");
        db.insert(diff);
        // The mark has no id of its own in the seed and is found by the record's id.
        db.insert(AppliedChangelogsCompanion::insert(id, kSeedTime));
        return id;
    }
    // One node with every kind of row hanging off it.
    void addAllDetails(const QString& nodeId) {
        addGeneralData(nodeId);
        addMaintenanceData(nodeId);
        addRemark(nodeId);
        // Kept because the two values must refer to this parameter as well as to the node.
        const QString parameterId = addParameter(nodeId);
        addValue(parameterId, nodeId);
        addValue(parameterId, nodeId);
        const QString eventId = addEvent(nodeId);
        addAttachment(eventId);
        addAttachment(eventId);
        addMedia(nodeId, 2);
    }

    // The text follows FROM directly, so it may be a bare table name or a name with a WHERE clause
    // whose marks are filled from params. COUNT yields one row even for an empty table, so front
    // has something to return.
    qint64 count(const QString& sql, const SqlParams& params = {}) {
        return db.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM ") + sql, params)
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }
    // Rows per table, to show that an operation changed nothing or left exactly what was there.
    std::map<QString, qint64> tableCounts() {
        // Empty tables are entered with 0, so two snapshots have the same keys and comparing the
        // maps compares the tables one by one.
        std::map<QString, qint64> counts;
        for (const TableInfo* table : allTables()) {
            counts[QString::fromLatin1(table->name)] = count(QString::fromLatin1(table->name));
        }
        return counts;
    }
    // Every id in these tables, mapped to its table.
    std::map<QString, QString> idsByTable(const QStringList& tables) {
        // Works only for tables with an id column. An id found in two tables would keep the later
        // table. The map sorts by id, which is what gives its callers their order.
        std::map<QString, QString> found;
        for (const QString& table : tables) {
            for (const SqlRow& row : db.customSelect(QStringLiteral("SELECT id FROM ") + table)) {
                found[row.value(QStringLiteral("id")).toText()] = table;
            }
        }
        return found;
    }
    // The tables of the rows added since `before`, in id order: copies take stepping ULIDs, so this is
    // the order in which their ids were made.
    QStringList tablesOfNewIds(const std::map<QString, QString>& before, const QStringList& tables) {
        QStringList order;
        // Seeded ids are in before and drop out, so what remains are the stepping ULIDs in the
        // order they were made.
        for (const auto& [id, table] : idsByTable(tables)) {
            if (!before.contains(id)) {
                order << table;
            }
        }
        return order;
    }
    // Gives an empty optional when no row has this id, so the result can be used directly as a
    // check for existence.
    std::optional<Node> node(const QString& id) { return db.selectSingleOrNull(db.nodes(), Where::eq("id", id)); }
    // The nodes below parentId, by the relations pointing from it.
    std::vector<Node> childrenOf(const QString& parentId) {
        std::vector<Node> children;
        // Selects by source only, whatever project the relation belongs to. A relation whose
        // target has no node row is skipped, so a lost child shows up as a smaller result.
        for (const Relation& relation : db.select(db.relations(), Where::eq("source_id", parentId))) {
            if (const std::optional<Node> child = node(relation.targetId)) {
                children.push_back(*child);
            }
        }
        return children;
    }
    bool storedFileExists(const QString& relativePath) {
        return QFile::exists(::tovrin::test::testDir() + QLatin1Char('/') + relativePath);
    }

    // The data of the one entry with this tag and message (fails the test when there is not exactly one).
    Json logData(const QString& tag, const QString& message) {
        QList<LogEntry> found;
        for (const LogEntry& entry : logs.withMessage(message)) {
            if (entry.tag == tag) {
                found << entry;
            }
        }
        // EXPECT records the failure but does not leave the function, so the return below must
        // cope with none or several entries.
        EXPECT_EQ(found.size(), 1) << tag.toStdString() << ": " << message.toStdString();
        // The size is tested before front is called on the list. An entry without data gives the
        // same empty Json as a failed search.
        return found.size() == 1 && found.front().data ? *found.front().data : Json();
    }
    QList<LogEntry> logsTagged(const QString& tag) {
        QList<LogEntry> found;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.tag == tag) {
                found << entry;
            }
        }
        return found;
    }

    // A tree of `count` nodes under one main node, ten children per node, written with one statement
    // per table; every node has a general data row. Ids start with `prefix` (one letter). Returns the
    // main node's id.
    QString addWideTree(const QString& projectId, int count, QChar prefix) {
        // Builds the SQL for an id from one prefix letter, one kind letter and 24 digits. With
        // prefix x, kind n and number i it gives printf('xn%024d', i). The last arg call fills %3
        // and %4 in one pass; filling them one after the other would expose the %02 inside the
        // inserted %024d to the next replacement.
        const auto idOf = [&](char kind, const QString& number) {
            return QStringLiteral("printf('%1%2%3', %4)")
                .arg(prefix)
                .arg(QLatin1Char(kind))
                .arg(QStringLiteral("%024d"), number);
        };
        // Runs from 0 to count - 1, with 0 as the main node. That first row comes without a
        // condition, so even a count of 0 gives one node. As in idOf, arg is applied before any
        // text with %024d is appended.
        const QString series =
            QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < %1) ")
                .arg(count);
        const qint64 t = kSeedTime.secondsSinceEpoch();
        const QString i = QStringLiteral("i");
        // One transaction for the three statements, so a failure leaves no partial tree behind.
        db.transaction([&] {
            db.customStatement(series +
                                   QStringLiteral("INSERT INTO nodes (id, user_id, project_id, name, type, "
                                                  "created_at, updated_at) SELECT ") +
                                   idOf('n', i) + QStringLiteral(", ?, ?, 'Part ' || i, 'part', ?, ? FROM s"),
                               {kUser, projectId, t, t});
            // Integer division picks the parent: nodes 1 to 10 get parent 0, nodes 11 to 20 get
            // parent 1. Number 0 is excluded because it has no parent, so a tree of 10000 nodes
            // has 9999 relations.
            db.customStatement(series +
                                   QStringLiteral("INSERT INTO relations (id, user_id, project_id, source_id, "
                                                  "target_id, created_at, updated_at) SELECT ") +
                                   idOf('r', i) + QStringLiteral(", ?, ?, ") +
                                   idOf('n', QStringLiteral("(i - 1) / 10")) + QStringLiteral(", ") + idOf('n', i) +
                                   QStringLiteral(", ?, ? FROM s WHERE i > 0"),
                               {kUser, projectId, t, t});
            // The row for node i takes the same number, so the node id is computed again from i
            // and needs no lookup.
            db.customStatement(series +
                                   QStringLiteral("INSERT INTO general_datas (id, user_id, node_id, key, value, "
                                                  "created_at, updated_at) SELECT ") +
                                   idOf('g', i) + QStringLiteral(", ?, ") + idOf('n', i) +
                                   QStringLiteral(", 'Power', '1 kW', ?, ? FROM s"),
                               {kUser, t, t});
        });
        // The same text that idOf gives for the kind n and number 0: the prefix, the letter n and
        // 24 zeros. A change to the id format there has to be repeated here.
        return QString(prefix) + QLatin1Char('n') + QString(24, QLatin1Char('0'));
    }

private:
    // Only seedId advances it, and it starts anew with each test because GoogleTest builds a fresh
    // fixture object per test.
    qint64 m_sequence = 0;
};

} // namespace tovrin::db::tree_test
