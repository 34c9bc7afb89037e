/*
 * Runs batches through ChangelogReplayRepositoryImpl with a migrated test database, a small nodes
 * handler and a persist callback that records what it is given. A batch is sorted by device and
 * local index, its entries are applied through the handler, and the callback then receives the
 * entries to store. The tests read three places afterwards: the results, the nodes table and the
 * applied_changelogs marks. Database and handler live as long as one test, so several batches in a
 * test build on each other.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/util/isolate_runner.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kEngineProject = test::ulid('p');
const QString kEngineUser = test::ulid('u');

// Used for change entries as well as for rows, so tests can name both by short stems.
QString engineId(const QString& stem) {
    return test::paddedId(stem, 'z');
}

// A small handler over the nodes table: name and type only, enough to drive the engine.
class TestNodesHandler final : public BaseTableHandler {
public:
    using BaseTableHandler::BaseTableHandler;
    // Affects performFieldUpdate alone; rows can still be created and deleted while it is set.
    bool failWrites = false;
    std::optional<QString> defaultType; // lets a name alone make a row

    QString objectType() const override { return QStringLiteral("nodes"); }
    bool rowExists(const QString& id) override {
        return database().selectSingleOrNull(database().nodes(), db::Where::eq("id", id)).has_value();
    }
    // Gives no value for a missing row and for an unknown field alike, so callers that need the
    // difference must ask rowExists.
    std::optional<QString> getFieldValue(const QString& id, const QString& field) override {
        const auto row = database().selectSingleOrNull(database().nodes(), db::Where::eq("id", id));
        if (!row) {
            return std::nullopt;
        }
        return field == QLatin1String("name")
                   ? std::optional<QString>(row->name)
                   : (field == QLatin1String("type") ? std::optional<QString>(row->type) : std::nullopt);
    }
    // Sets just the columns that the batch provides. Without a name or a type the record lacks a
    // column the row needs, which is how the tests get an add that cannot create its row yet.
    std::optional<ReplayInsertRecord> toCompanion(const ReplayFields& fields, const QString& objectId,
                                                  const QString& projectId, const QString& userId) override {
        db::NodesCompanion record;
        record.id = objectId;
        record.userId = userId;
        record.projectId = projectId;
        if (const auto name = fields.value(QStringLiteral("name"))) {
            record.name = *name;
        }
        // A type that was sent as null leaves the slot absent too and does not fall back to
        // defaultType. The default is used when the name is the sole field.
        if (fields.contains(QStringLiteral("type"))) {
            if (const auto type = fields.value(QStringLiteral("type"))) {
                record.type = *type;
            }
        } else if (fields.size() > 1 || !fields.contains(QStringLiteral("name"))) {
            // leave type absent: the row cannot be made yet
        } else if (defaultType) {
            record.type = *defaultType;
        }
        record.createdAt = DateTime::utc(2026);
        record.updatedAt = DateTime::utc(2026);
        return ReplayInsertRecord::of(record);
    }
    bool performFieldUpdate(const QString& id, const QString& field, const std::optional<QString>& value) override {
        // Thrown before the database is touched, so a failing entry leaves no partial write.
        if (failWrites) {
            throw std::runtime_error("disk trouble");
        }
        // Starts with its columns absent, and one of them is set below, so the update names a
        // single column.
        db::NodesCompanion update;
        if (field == QLatin1String("name")) {
            update.name = value.value_or(QString());
        } else if (field == QLatin1String("type")) {
            update.type = value.value_or(QString());
        } else {
            // Tells the caller that the field is unknown, with nothing written.
            return false;
        }
        database().update(update, db::Where::eq("id", id));
        return true;
    }
    bool performDelete(const QString& id) override {
        database().deleteWhere(database().nodes(), db::Where::eq("id", id));
        return true;
    }
};

class ChangelogReplayEngineTest : public ::testing::Test {
protected:
    // The engine holds on to the members above it, so the order of declaration matters: they are
    // built before it and destroyed after it.
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>();
    test::MigratedDatabase database;
    TestNodesHandler handler{database};
    // The lambda finds the handler for an object type; a null pointer means that there is none for
    // it.
    ChangelogReplayRepositoryImpl engine{
        database,
        [this](const QString& type) -> BaseTableHandler* {
            return type == QLatin1String("nodes") ? &handler : nullptr;
        },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<IsolateRunner>()),
        std::make_shared<HlcClock>(wall)};
    // Gets one list per call of the persist callback, so an empty outer list proves that the
    // callback never ran.
    QList<QList<ChangelogEntry>> persistedBatches;

    // The defaults describe device a, index 1, at 10:00. Tests that depend on order or time pass
    // their own values, since entries are sorted by device and index.
    ChangelogEntry entry(const QString& id, ChangelogActionType action, const QString& object, const QString& field,
                         const std::optional<QString>& value, const QString& device = QString(26, QLatin1Char('a')),
                         qint64 index = 1, DateTime at = DateTime::utc(2026, 3, 5, 10)) {
        return test::ChangeRecordBuilder()
            .id(engineId(id))
            .project(kEngineProject)
            .user(kEngineUser)
            .device(device, index)
            .action(action)
            .object(QStringLiteral("nodes"), engineId(object))
            .field(field, value)
            .at(at)
            .entry();
    }

    // Returns two adds, because a node needs a name and a type. They take firstIndex and the index
    // after it, so later entries of the same device need higher numbers to sort behind them.
    QList<ChangelogEntry> addNode(const QString& object, const QString& name, qint64 firstIndex = 1) {
        return {entry(object + QStringLiteral("n"), ChangelogActionType::add, object, QStringLiteral("name"), name,
                      QString(26, QLatin1Char('a')), firstIndex),
                entry(object + QStringLiteral("t"), ChangelogActionType::add, object, QStringLiteral("type"),
                      QStringLiteral("item"), QString(26, QLatin1Char('a')), firstIndex + 1)};
    }

    // The callback captures locals by reference, which works because await returns only once the
    // batch is finished. With failPersist it throws before anything is recorded.
    BatchReplayResult apply(const QList<ChangelogEntry>& entries, bool failPersist = false) {
        return test::await(engine.applyBatchAndPersist(entries, kEngineProject,
                                                       [&](db::Database&, const QList<ChangelogEntry>& stored) {
                                                           if (failPersist) {
                                                               throw std::runtime_error("persist failed");
                                                           }
                                                           persistedBatches << stored;
                                                           // This count comes back as the result's persisted
                                                           // value.
                                                           return static_cast<int>(stored.size());
                                                       }));
    }

    std::optional<QString> nameOf(const QString& object) {
        const auto row = database.selectSingleOrNull(database.nodes(), db::Where::eq("id", engineId(object)));
        return row ? std::optional<QString>(row->name) : std::nullopt;
    }
    // Counts the marks by which the engine recognises entries it has already applied.
    qint64 appliedMarks() {
        return database.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM applied_changelogs"))
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }
};

TEST_F(ChangelogReplayEngineTest, AnEmptyBatchDoesNothing) {
    const BatchReplayResult result = apply({});
    EXPECT_EQ(result.total, 0);
    // No value, rather than 0, because the callback was not called.
    EXPECT_FALSE(result.persisted.has_value());
    EXPECT_TRUE(persistedBatches.isEmpty());
}

TEST_F(ChangelogReplayEngineTest, ReplayingTheSameBatchTwiceAppliesNothingTheSecondTime) {
    const auto batch = addNode(QStringLiteral("n1"), QStringLiteral("Pump"));
    const BatchReplayResult first = apply(batch);
    // The first add creates the row with every field of the batch; the second then finds its value there.
    EXPECT_EQ(first.success, 1);
    EXPECT_EQ(std::get<ReplaySkipped>(first.results[1]).reason, SkipReason::noChange);
    // The second add is stored as well, although it changed nothing.
    EXPECT_EQ(first.persisted, 2);
    EXPECT_EQ(nameOf(QStringLiteral("n1")), QStringLiteral("Pump"));
    const BatchReplayResult second = apply(batch);
    // Both entries are recognised by their marks, including the one that was skipped as noChange
    // the first time.
    EXPECT_EQ(second.skipped, 2);
    for (const ReplayResult& r : second.results) {
        EXPECT_EQ(std::get<ReplaySkipped>(r).reason, SkipReason::alreadyApplied);
    }
}

TEST_F(ChangelogReplayEngineTest, AnUpdateSortedBeforeItsAddSucceedsInTheRetryInItsOwnSlot) {
    // Starts at index 2, so the adds take 2 and 3 and leave 1 for the update, which is therefore
    // tried first and finds no row.
    QList<ChangelogEntry> batch = addNode(QStringLiteral("n1"), QStringLiteral("Pump"), 2);
    batch << entry(QStringLiteral("u1"), ChangelogActionType::update, QStringLiteral("n1"), QStringLiteral("name"),
                   QStringLiteral("Valve"), QString(26, QLatin1Char('a')), 1, DateTime::utc(2026, 3, 5, 10, 0, 5));
    const BatchReplayResult result = apply(batch);
    ASSERT_EQ(result.results.size(), 3);
    // The retry runs after the adds, but its outcome replaces the first one at position 0, so
    // results stay in sorted order.
    EXPECT_EQ(replayResultChangelogId(result.results[0]), engineId(QStringLiteral("u1")));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result.results[0]));
    EXPECT_EQ(nameOf(QStringLiteral("n1")), QStringLiteral("Valve"));
}

TEST_F(ChangelogReplayEngineTest, DeleteWinsOverChangesAtOrAfterTheDelete) {
    // Opened before the batches run, so that their log lines are captured.
    test::LogCapture capture;
    apply(addNode(QStringLiteral("n1"), QStringLiteral("Pump")));
    const DateTime deletedAt = DateTime::utc(2026, 3, 5, 11);
    const QString deviceB(26, QLatin1Char('b'));
    // One microsecond before the delete, the closest a change can come and still count as earlier.
    // The two updates touch different fields, so neither can stand in for the other.
    const auto before =
        entry(QStringLiteral("early"), ChangelogActionType::update, QStringLiteral("n1"), QStringLiteral("name"),
              QStringLiteral("A"), deviceB, 1, deletedAt.subtract(std::chrono::microseconds(1)));
    // At the very instant of the delete but with a lower index, so it is replayed before the
    // delete and must still lose to it.
    const auto after = entry(QStringLiteral("late"), ChangelogActionType::update, QStringLiteral("n1"),
                             QStringLiteral("type"), QStringLiteral("part"), deviceB, 2, deletedAt);
    const auto deletion = entry(QStringLiteral("del"), ChangelogActionType::deletion, QStringLiteral("n1"),
                                QStringLiteral("id"), std::nullopt, deviceB, 3, deletedAt);
    // Taken after the first batch, so the marks of its two adds are left out of the comparison.
    const qint64 marksBefore = appliedMarks();
    // Passed in reverse; the indices 1, 2 and 3 decide the order of the results.
    const BatchReplayResult result = apply({deletion, after, before});
    // The earlier change is covered by the delete: it is skipped and marked as applied. The one at
    // the same instant is skipped as deletedRow and gets no mark.
    EXPECT_EQ(std::get<ReplaySkipped>(result.results[0]).reason, SkipReason::alreadyApplied);
    EXPECT_EQ(std::get<ReplaySkipped>(result.results[1]).reason, SkipReason::deletedRow);
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result.results[2]));
    EXPECT_FALSE(nameOf(QStringLiteral("n1")).has_value());
    EXPECT_EQ(appliedMarks(), marksBefore + 2); // the early update and the delete
    // One warning for the whole batch, although two updates were passed over.
    EXPECT_EQ(capture.withMessage(QStringLiteral("Delete-wins data-loss-suspect")).size(), 1);
}

TEST_F(ChangelogReplayEngineTest, SameSecondUpdatesFromTwoDevicesLeaveTheSmallerDevicesValue) {
    apply(addNode(QStringLiteral("n1"), QStringLiteral("Pump")));
    const DateTime second = DateTime::utc(2026, 3, 5, 12);
    const auto fromA =
        entry(QStringLiteral("ua"), ChangelogActionType::update, QStringLiteral("n1"), QStringLiteral("name"),
              QStringLiteral("from a"), QString(26, QLatin1Char('a')), 10, second);
    // 900 milliseconds later, yet within the same second. The clocks of two devices are not
    // compared more finely than that, so the tie goes to the smaller device id.
    const auto fromB =
        entry(QStringLiteral("ub"), ChangelogActionType::update, QStringLiteral("n1"), QStringLiteral("name"),
              QStringLiteral("from b"), QString(26, QLatin1Char('b')), 10, second.add(std::chrono::milliseconds(900)));
    // The losing value is applied first, in a batch of its own, so the later batch has to replace
    // a value with a newer timestamp.
    apply({fromB});
    apply({fromA});
    EXPECT_EQ(nameOf(QStringLiteral("n1")), QStringLiteral("from a"));
}

TEST_F(ChangelogReplayEngineTest, AFailingPersistRollsBackEverythingAndAHandlerErrorFailsOneEntry) {
    // The callback throws after the entries have been replayed. The missing row and marks show
    // that replay and storage share one transaction.
    EXPECT_THROW(apply(addNode(QStringLiteral("n1"), QStringLiteral("Pump")), true), std::runtime_error);
    EXPECT_FALSE(nameOf(QStringLiteral("n1")).has_value());
    EXPECT_EQ(appliedMarks(), 0);

    apply(addNode(QStringLiteral("n2"), QStringLiteral("Pump")));
    handler.failWrites = true;
    // Both adds of n3 still work with failWrites set: the first creates the row from both fields
    // and the second finds its value there, so neither calls performFieldUpdate.
    QList<ChangelogEntry> batch = addNode(QStringLiteral("n3"), QStringLiteral("Fan"), 5);
    batch << entry(QStringLiteral("bad"), ChangelogActionType::update, QStringLiteral("n2"), QStringLiteral("name"),
                   QStringLiteral("Broken"), QString(26, QLatin1Char('a')), 9);
    const BatchReplayResult result = apply(batch);
    // The exception from the handler fails its own entry and does not undo the rest of the batch.
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(nameOf(QStringLiteral("n3")), QStringLiteral("Fan"));
    // The failed entry is stored too: sent again it would only fail again. It is tried once more when a
    // later batch touches its row.
    EXPECT_EQ(result.persisted, 3);
}

TEST_F(ChangelogReplayEngineTest, EntriesOfAnotherProjectFailAndAreNotStored) {
    QList<ChangelogEntry> batch = addNode(QStringLiteral("n1"), QStringLiteral("Pump"));
    // Changed after building, because the entry helper puts the test's project into each entry.
    // This takes the name out of the batch and leaves the type alone.
    batch[0].projectId = QString(26, QLatin1Char('q'));
    const BatchReplayResult result = apply(batch);
    EXPECT_EQ(std::get<ReplayFailed>(result.results[0]).error, QStringLiteral("project mismatch"));
    ASSERT_EQ(persistedBatches.size(), 1);
    // The other entry could not create the row on its own: it is stored, to apply when its row can be made.
    ASSERT_EQ(persistedBatches.front().size(), 1);
    EXPECT_EQ(persistedBatches.front().front().id, batch[1].id);
}

TEST_F(ChangelogReplayEngineTest, BatchesOfFortyNineAndFiftyGiveTheSameResults) {
    // The entries below are single names for different nodes; without a default type none of them
    // could make a row.
    handler.defaultType = QStringLiteral("item");
    for (const int size : {49, 50}) {
        SCOPED_TRACE(size);
        QList<ChangelogEntry> batch;
        for (int i = 0; i < size; ++i) {
            // The size is part of the ids, since both rounds share one database. The index size -
            // i falls as i grows, so entries arrive in reverse. With 49, device a's lowest index
            // is 1 at i = 48; with 50 it is 2, again at i = 48, because i = 49 belongs to device
            // b.
            batch << entry(QStringLiteral("s%1x%2").arg(size).arg(i), ChangelogActionType::add,
                           QStringLiteral("o%1x%2").arg(size).arg(i), QStringLiteral("name"), QStringLiteral("n"),
                           QString(26, QLatin1Char(i % 2 == 0 ? 'a' : 'b')), size - i);
        }
        const BatchReplayResult result = apply(batch);
        EXPECT_EQ(result.total, size);
        // Sorted by device, then local index: device a's highest index ends the first half.
        EXPECT_EQ(replayResultChangelogId(result.results.front()),
                  engineId(QStringLiteral("s%1x%2").arg(size).arg(size % 2 == 0 ? size - 2 : size - 1)));
        EXPECT_EQ(result.success, size);
    }
}

TEST(ChangelogReplayEngineHelpersTest, CorrelationIdsCountNonEmptyIds) {
    ChangelogEntry x;
    x.id = QStringLiteral("x");
    ChangelogEntry empty;
    ChangelogEntry y;
    y.id = QStringLiteral("y");
    ChangelogEntry z;
    z.id = QStringLiteral("z");
    // The id consists of the number of non-empty ids, then the first and the last of them; y is
    // counted but not named.
    EXPECT_EQ(ChangelogReplayRepositoryImpl::correlationId({x, empty, y, z}), QStringLiteral("c3:x:z"));
    // With no usable id there is no correlation id at all, instead of one with a count of zero.
    EXPECT_FALSE(ChangelogReplayRepositoryImpl::correlationId({empty}).has_value());
}

} // namespace
} // namespace tovrin
