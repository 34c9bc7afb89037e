/*
 * Exercises ProjectDeletion against an in-memory database: deleting a project with what hangs off
 * it, and purging change records whose project has no row, at once or in slices. A test seeds rows
 * through the fixture's helpers, runs the deletion on the same database and then compares row
 * counts and logged data. An OrphanPurgeProgress, passed by reference, carries the state of a
 * sliced purge from one call to the next. Expected numbers follow from what the seeding helpers
 * write, so a change to those helpers changes them too.
 */
#include "core/infrastructure/database/extensions/project/project_deletion.h"
#include "core/util/json.h"
#include "tree_operations_fixture.h"

namespace tovrin::db::tree_test {
namespace {

class ProjectCascadeDeletionTest : public TreeOperationsTest {
protected:
    // The base fixture's members are built first, so db is ready when this member takes it.
    ProjectDeletion deletion{db};

    // A project with a three-node tree, every kind of row and two change records; returns its main node.
    QString populate(const QString& project) {
        // Only Main and Pump get details, so a call leaves 3 nodes, 2 relations, 2 media data and
        // 4 images. Valve stays bare, which covers a node with nothing hanging off it.
        const QString main = addNode(project, QStringLiteral("Main"));
        const QString pump = addChild(project, main, QStringLiteral("Pump"));
        addChild(project, main, QStringLiteral("Valve"));
        addAllDetails(main);
        addAllDetails(pump);
        addChangelog(project);
        addChangelog(project);
        return main;
    }

    // Change records for a project id in one statement each: the record, a field diff and an applied mark.
    void addManyChangelogs(const QString& projectId, int count) {
        // Counts i from 1 to count. The first row comes without a condition, so a count of 0 would
        // still give one record. Only this literal goes through arg; the statements appended later
        // hold %024d, in which arg could take the %02 for a place marker.
        const QString series =
            QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) ").arg(count);
        const qint64 t = kSeedTime.secondsSinceEpoch();
        db.transaction([&] {
            // The five bound values fill project, user, device, hash and time in that order. The
            // ids and the local index come from i alone, so a second call in the same test would
            // make the same ids again.
            db.customStatement(series + QStringLiteral("INSERT INTO changelogs (id, project_id, user_id, "
                                                       "origin_device_id, action_type, object_type, object_id, "
                                                       "local_index, field_name, hash, created_at) SELECT "
                                                       "printf('zc%024d', i), ?, ?, ?, 'add', 'nodes', "
                                                       "printf('zo%024d', i), i, 'name', ?, ? FROM s"),
                               {projectId, kUser, QString(26, QLatin1Char('e')), QString(64, QLatin1Char('f')), t});
            // The same i yields the same zc id as in the statement before, which ties diff number
            // i to record number i without a join.
            db.customStatement(series + QStringLiteral("INSERT INTO changelog_field_diffs (id, changelog_id, "
                                                       "field_name, before_value, after_value) SELECT "
                                                       "printf('zf%024d', i), printf('zc%024d', i), 'name', 'a', 'b' "
                                                       "FROM s"));
            db.customStatement(series + QStringLiteral("INSERT INTO applied_changelogs (changelog_id, applied_at) "
                                                       "SELECT printf('zc%024d', i), ? FROM s"),
                               {t});
        });
    }
};

// The snapshot is taken between seeding the two projects, so equal counts afterwards mean that
// each row of the deleted project went and no table of the other one lost a row.
TEST_F(ProjectCascadeDeletionTest, NothingOfTheProjectIsLeftAndOtherProjectsStayWhole) {
    const QString other = addProject(QStringLiteral("Other"));
    const QString otherMain = populate(other);
    const auto otherOnly = tableCounts();
    const QString plant = addProject();
    const QString plantMain = populate(plant);
    // The relation carries plant's project id but ends at the other project's main node. The
    // cascade has to remove the relation without following it to that node.
    addRelation(plant, plantMain, otherMain); // a bad replayed row reaching into the other project

    deletion.deleteProjectCascade(plant);

    EXPECT_EQ(tableCounts(), otherOnly);
    EXPECT_TRUE(node(otherMain));
    // Pump and Valve. childrenOf reads relations as well as nodes, so this also shows that the
    // other project's own relations survived.
    EXPECT_EQ(childrenOf(otherMain).size(), 2u);
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Deleting project cascade")),
              Json({{"projectId", plant}}));
    // Main and Pump have one media data each with two images, hence 2 and 4.
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Media cascade deleted")),
              Json({{"mediaDataCount", 2}, {"imageCount", 4}}));
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Deleting changelogs cascade")),
              Json({{"projectId", plant}}));
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Changelogs cascade deleted")),
              Json({{"changelogCount", 2}}));
    // Three nodes, not four: the node reached by the stray relation is not counted as part of the
    // project.
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Project cascade deleted successfully")),
              Json({{"projectId", plant}, {"nodeCount", 3}}));
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Deleting media cascade for nodes")).isEmpty());

    logs.clear();
    EXPECT_EQ(deletion.purgeOrphanChangelogs(), 0); // nothing of the deleted project is left to purge
}

TEST_F(ProjectCascadeDeletionTest, AProjectIdWithoutARowStillDeletesWhatRefersToIt) {
    // The id is only reserved here and no project row is inserted. The nodes and change records
    // seeded under it are therefore found by their project id alone.
    const QString ghost = seedId('p');
    populate(ghost);

    deletion.deleteProjectCascade(ghost);

    // Nothing else was seeded, so each table has to end up empty, the detail tables without a
    // project id column included.
    for (const auto& [table, rows] : tableCounts()) {
        EXPECT_EQ(rows, 0) << table.toStdString();
    }
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Project cascade deleted successfully")),
              Json({{"projectId", ghost}, {"nodeCount", 3}}));
}

// The cascade runs inside a transaction opened by its caller, and its deletes must not outlive
// that transaction when the caller fails later.
TEST_F(ProjectCascadeDeletionTest, RollsBackWithTheCallersTransaction) {
    const QString plant = addProject();
    populate(plant);
    // Taken before the caller adds its own change record, so the final comparison also proves that
    // this insert was undone.
    const auto before = tableCounts();

    EXPECT_THROW(db.transaction([&] {
        addChangelog(plant); // the caller's record of the deletion, removed by the cascade itself
        deletion.deleteProjectCascade(plant);
        // Two records from populate and the one just added are gone while the transaction is still
        // open. Without this check the test would also pass if the cascade had deleted nothing.
        EXPECT_EQ(count(QStringLiteral("changelogs")), 0);
        throw StateError(QStringLiteral("caller failed"));
    }),
                 StateError);

    EXPECT_EQ(tableCounts(), before);
}

TEST_F(ProjectCascadeDeletionTest, FortyThousandChangeRecordsAndTenThousandNodesAreDeleted) {
    const QString plant = addProject();
    addWideTree(plant, 10000, QLatin1Char('x'));
    addManyChangelogs(plant, 40000);
    const QString other = addProject(QStringLiteral("Other"));
    populate(other);
    // The large project is already in the tables, so its rows are subtracted instead of taking a
    // snapshot before it. The lambda is called on the spot, which fixes the numbers before the
    // deletion. A tree of 10000 nodes has 9999 relations because the main node has no parent.
    const auto otherOnly = [&] {
        auto counts = tableCounts();
        counts[QStringLiteral("projects")] -= 1;
        counts[QStringLiteral("nodes")] -= 10000;
        counts[QStringLiteral("relations")] -= 9999;
        counts[QStringLiteral("general_datas")] -= 10000;
        counts[QStringLiteral("changelogs")] -= 40000;
        counts[QStringLiteral("changelog_field_diffs")] -= 40000;
        counts[QStringLiteral("applied_changelogs")] -= 40000;
        return counts;
    }();

    deletion.deleteProjectCascade(plant);

    EXPECT_EQ(tableCounts(), otherOnly);
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Changelogs cascade deleted")),
              Json({{"changelogCount", 40000}}));
}

TEST_F(ProjectCascadeDeletionTest, PurgeRemovesRecordsOfVanishedProjectsWithDiffsAndMarks) {
    const QString plant = addProject();
    addChangelog(plant);
    const QString vanished = seedId('p');
    addChangelog(vanished);
    addChangelog(vanished);
    // A second project id without a row. Together with the two records above this makes 40000 + 2
    // = 40002 orphans spread over two projects.
    addManyChangelogs(seedId('p'), 40000);

    EXPECT_EQ(deletion.purgeOrphanChangelogs(), 40002);

    // What stays is plant's single record, with its one diff and one mark, because plant has a
    // project row.
    EXPECT_EQ(count(QStringLiteral("changelogs")), 1);
    EXPECT_EQ(count(QStringLiteral("changelog_field_diffs")), 1);
    EXPECT_EQ(count(QStringLiteral("applied_changelogs")), 1);
    EXPECT_EQ(count(QStringLiteral("changelogs WHERE project_id = ?"), {plant}), 1);
    EXPECT_EQ(logData(QStringLiteral("CascadeProjectDeletion"), QStringLiteral("Purged orphan changelogs")),
              Json({{"orphanCount", 40002}}));
}

TEST_F(ProjectCascadeDeletionTest, PurgeWithoutOrphansReturnsZeroAndLogsNothing) {
    const QString plant = addProject();
    addChangelog(plant);
    // Drops what was logged during seeding, so the check below sees only entries made by the
    // purge.
    logs.clear();

    EXPECT_EQ(deletion.purgeOrphanChangelogs(), 0);

    EXPECT_TRUE(logsTagged(QStringLiteral("CascadeProjectDeletion")).isEmpty());
    EXPECT_EQ(count(QStringLiteral("changelogs")), 1);
    EXPECT_EQ(count(QStringLiteral("applied_changelogs")), 1);
}

// Runs slices of at most `limit` records until the purge is done; answers each slice's count.
std::vector<int> purgeInSlices(ProjectDeletion& deletion, OrphanPurgeProgress& progress, int limit) {
    std::vector<int> slices;
    // Ends only when a slice sets done in the progress it was given. A progress that is already
    // done yields an empty list, and one that is half way goes on from there.
    while (!progress.done) {
        slices.push_back(deletion.purgeOrphanChangelogSlice(progress, limit));
    }
    return slices;
}

TEST_F(ProjectCascadeDeletionTest, PurgeInSlicesRemovesWhatThePurgeAtOnceDoesNoSliceAboveItsLimit) {
    const QString plant = addProject();
    addChangelog(plant);
    const QString vanished = seedId('p');
    addChangelog(vanished);
    addChangelog(vanished);
    addManyChangelogs(seedId('p'), 1200);
    const QString other = addProject(QStringLiteral("Other"));
    addChangelog(other);

    OrphanPurgeProgress progress;
    const std::vector<int> slices = purgeInSlices(deletion, progress, 500);

    // 2 + 1200 = 1202 orphans make two full slices and one of 202. The list has no trailing 0, so
    // the short slice itself must mark the purge as done.
    EXPECT_EQ(slices, (std::vector<int>{500, 500, 202}));
    EXPECT_EQ(progress.purged, 1202);
    // The records of the two projects that have a row, one each.
    EXPECT_EQ(count(QStringLiteral("changelogs")), 2);
    EXPECT_EQ(count(QStringLiteral("changelog_field_diffs")), 2);
    EXPECT_EQ(count(QStringLiteral("applied_changelogs")), 2);
    EXPECT_EQ(count(QStringLiteral("changelogs WHERE project_id IN (?, ?)"), {plant, other}), 2);
    EXPECT_EQ(deletion.purgeOrphanChangelogSlice(progress, 500), 0); // a finished purge does nothing more
}

TEST_F(ProjectCascadeDeletionTest, PurgeInSlicesKeepsRecordsWrittenAfterItBeganAndProjectsThatArriveMeanwhile) {
    const QString vanished = seedId('p');
    addManyChangelogs(vanished, 1200);
    const QString arriving = seedId('p');
    // This record is an orphan too until its project row arrives. It is written after the 1200
    // others and has to outlast the first slice for the test to hold.
    addChangelog(arriving);

    OrphanPurgeProgress progress;
    EXPECT_EQ(deletion.purgeOrphanChangelogSlice(progress, 500), 500);
    // Between slices: a record of the vanished project is written, and the other project's row arrives.
    addChangelog(vanished);
    db.insert(ProjectsCompanion::insert(arriving, QStringLiteral("Arrived"), kUser, kSeedTime, kSeedTime));
    // Continues with the progress of the first slice. The counts per slice are not needed, since
    // progress.purged holds the total.
    purgeInSlices(deletion, progress, 500);

    // Of 1201 orphans present at the start, the one whose project arrived is spared. The record
    // written between the slices is an orphan as well but came too late to be counted, so the
    // total is 1200.
    EXPECT_EQ(progress.purged, 1200);
    EXPECT_EQ(count(QStringLiteral("changelogs WHERE project_id = ?"), {vanished}), 1);
    EXPECT_EQ(count(QStringLiteral("changelogs WHERE project_id = ?"), {arriving}), 1);
    EXPECT_EQ(count(QStringLiteral("changelog_field_diffs")), 2);
    EXPECT_EQ(count(QStringLiteral("applied_changelogs")), 2);
}

TEST_F(ProjectCascadeDeletionTest, AFailedSliceRollsBackAndLeavesTheProgressWhereItWas) {
    addManyChangelogs(seedId('p'), 1200);
    OrphanPurgeProgress progress;
    EXPECT_EQ(deletion.purgeOrphanChangelogSlice(progress, 500), 500);
    // Makes the next slice fail on the marks table, whereas the first slice has already been
    // committed.
    db.customStatement(QStringLiteral("DROP TABLE applied_changelogs"));

    EXPECT_THROW(deletion.purgeOrphanChangelogSlice(progress, 500), DatabaseException);

    EXPECT_EQ(progress.purged, 500);
    EXPECT_FALSE(progress.done);
    // 1200 - 500 = 700 records, and as many diffs: whatever the failed slice had deleted before
    // the error is back, and the progress still matches the tables.
    EXPECT_EQ(count(QStringLiteral("changelogs")), 700);
    EXPECT_EQ(count(QStringLiteral("changelog_field_diffs")), 700);
}

} // namespace
} // namespace tovrin::db::tree_test
