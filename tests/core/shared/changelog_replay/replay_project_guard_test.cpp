/*
 * Checks that a replay session of one project leaves the rows of another project in the same
 * database alone. SetUp() stores two projects side by side, change() makes numbered entries, and
 * replayOne() sends one through m_engine with a callback that notes in m_stored the ids it is
 * given to store. The tests then compare four things: the result, the row itself, the count of
 * applied marks and m_stored. The last test also asks m_guard directly which project a row belongs
 * to.
 */
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/shared/changelog_replay/replay_project_guard.h"
#include "replay_handler_fixture.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"

#include <functional>

namespace tovrin {
namespace {

using db::Where;
using test::ulid;

// Project A is the session's (kProjectId); B is another project stored on the same device.
class ReplayProjectGuardTest : public test::ReplayHandlerFixture {
protected:
    // Each stored row takes a letter of its own. The tests use further letters, such as x, t, g
    // and h, for rows that must not exist beforehand, so a new row here must not take one of
    // those.
    static inline const QString kOtherProject = ulid('q');
    static inline const QString kNodeA = ulid('a');
    static inline const QString kNodeA2 = ulid('c');
    static inline const QString kNodeB = ulid('b');
    static inline const QString kRemarkA = ulid('s');
    static inline const QString kRemarkB = ulid('r');
    static inline const QString kRelationA = ulid('l');
    static inline const QString kEventB = ulid('e');
    static inline const QString kLooseImageB = ulid('v');

    // Built from the base fixture's members, which exist before those of this class. It must stay
    // declared before m_engine, whose lookup uses it: members are destroyed in reverse order, so
    // the registry outlives the engine.
    TableHandlerRegistry m_registry{m_db, m_owner, m_clock};
    ChangelogReplayRepositoryImpl m_engine{
        m_db, [this](const QString& type) { return m_registry.getHandler(type); },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<test::InlineIsolateRunner>()),
        std::make_shared<HlcClock>(m_clock)};
    // The engine is not handed this guard. It reads the same database and serves only for direct
    // questions about a row's project.
    ReplayProjectGuard m_guard{m_db};
    // Collects over all replays of one test and is not cleared in between, so a test can check the
    // total at its end.
    QStringList m_stored;
    int m_nextId = 0;

    // Parents go in first: the user, then the projects, then the nodes, then the rows that refer
    // to nodes. Each user, project or node id is thus already stored when a row names it. Both
    // projects get the same names and times, so a test can tell them apart only by their ids.
    void SetUp() override {
        m_db.insert(db::UsersCompanion::insert(kUserId, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kStored, kStored));
        for (const QString& project : {kProjectId, kOtherProject}) {
            m_db.insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), kUserId, kStored, kStored));
        }
        // Project A needs two nodes, because kRelationA joins kNodeA to kNodeA2. Project B gets
        // one, which owns kRemarkB and kEventB.
        for (const auto& [node, project] :
             {std::pair{kNodeA, kProjectId}, std::pair{kNodeA2, kProjectId}, std::pair{kNodeB, kOtherProject}}) {
            m_db.insert(db::NodesCompanion::insert(node, kUserId, project, QStringLiteral("Pump"),
                                                   QStringLiteral("item"), kStored, kStored));
        }
        m_db.insert(db::RemarksCompanion::insert(kRemarkA, kUserId, kNodeA, QStringLiteral("ok"), kStored));
        m_db.insert(db::RemarksCompanion::insert(kRemarkB, kUserId, kNodeB, QStringLiteral("ok"), kStored));
        m_db.insert(db::RelationsCompanion::insert(kRelationA, kUserId, kProjectId, kNodeA, kNodeA2, kStored, kStored));
        m_db.insert(db::EventsCompanion::insert(kEventB, kUserId, kNodeB, QStringLiteral("Leak"), kStored, kStored));
        // An image of the other project that no media data links (yet): only its change record says whose it is.
        m_db.insert(db::ImagesCompanion::insert(kLooseImageB, QStringLiteral("images/b.png"), kStored, kStored));
        m_db.insert(test::ChangeRecordBuilder()
                        .id(ulid('y'))
                        .project(kOtherProject)
                        .user(kUserId)
                        .device(ulid('d'), 1)
                        .add()
                        .object(QStringLiteral("image"), kLooseImageB)
                        .field(QStringLiteral("localPath"), QStringLiteral("images/b.png"))
                        .at(kStored)
                        .row());
    }

    // Adds to entry() an id and a local index that share one number: the first call yields number
    // 1 for both, the second number 2. The ids must differ, since the tests look up single entries
    // in m_stored by id.
    ChangelogEntry change(const QString& objectType, const QString& objectId, const QString& field,
                          std::optional<QString> value, ChangelogActionType action = ChangelogActionType::update) {
        ChangelogEntry e = entry(objectType, objectId, field, std::move(value), action);
        // The counter goes up here, and the next line reads the same value. Swapping the two lines
        // would leave the index one behind the id.
        e.id = test::numberedId('c', ++m_nextId);
        e.localIndex = m_nextId;
        return e;
    }

    // Replays a batch of one and returns its only result. The session's project is kProjectId
    // whatever e.projectId says, which the case of a node added under another project's id depends
    // on. The callback may capture by reference because the wait ends before this method returns.
    ReplayResult replayOne(const ChangelogEntry& e) {
        const BatchReplayResult result = test::await(
            m_engine.applyBatchAndPersist({e}, kProjectId, [&](db::Database&, const QList<ChangelogEntry>& stored) {
                for (const ChangelogEntry& s : stored) {
                    m_stored << s.id;
                }
                // The callback reports how many entries it took as stored, here the whole list it
                // was given.
                return static_cast<int>(stored.size());
            }));
        return result.results.front();
    }

    // Counts the whole table, so callers compare the number before and after a replay. COUNT(*)
    // without GROUP BY gives one row even for an empty table, so front() has a row to read.
    qint64 appliedMarks() {
        return m_db.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM applied_changelogs"))
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }

    // Matches the exact error text. A success, or a failure for another reason, gives false, so a
    // test cannot pass because an entry failed by accident. Rewording the guard's error means
    // changing this string too.
    static bool isMismatch(const ReplayResult& result) {
        const auto* failed = std::get_if<ReplayFailed>(&result);
        return failed != nullptr && failed->error == QStringLiteral("project mismatch");
    }
};

// The cases reach the other project in three ways: the entry's object belongs to it, the new value
// names it or one of its rows, or the entry's own projectId is the other one. They share one
// database, which works because a refused entry leaves the stored rows as they were: two cases use
// kNodeB, and both expect to find the name "Pump" afterwards.
TEST_F(ReplayProjectGuardTest, AChangeToARowOfAnotherProjectFailsAndWritesNothing) {
    struct Case {
        const char* name;
        ChangelogEntry entry;
        // Runs after the replay. It returns true if the stored row still has its old value or, for
        // the add of a new row, if there is still no such row.
        std::function<bool()> rowUntouched;
    };
    // All thirteen entries are made here, before the first replay. A braced list is evaluated from
    // left to right, so their numbers follow the order of the cases.
    const std::vector<Case> cases{
        {"node update", change(QStringLiteral("nodes"), kNodeB, QStringLiteral("name"), QStringLiteral("Valve")),
         [&] { return m_db.selectSingle(m_db.nodes(), Where::eq("id", kNodeB)).name == QStringLiteral("Pump"); }},
        {"remark delete",
         change(QStringLiteral("remark"), kRemarkB, QStringLiteral("id"), std::nullopt, ChangelogActionType::deletion),
         [&] { return m_db.selectSingleOrNull(m_db.remarks(), Where::eq("id", kRemarkB)).has_value(); }},
        {"node add over a stored row",
         change(QStringLiteral("nodes"), kNodeB, QStringLiteral("name"), QStringLiteral("Valve"),
                ChangelogActionType::add),
         [&] { return m_db.selectSingle(m_db.nodes(), Where::eq("id", kNodeB)).name == QStringLiteral("Pump"); }},
        {"relation moved to another project",
         change(QStringLiteral("relations"), kRelationA, QStringLiteral("project_id"), kOtherProject),
         [&] { return m_db.selectSingle(m_db.relations(), Where::eq("id", kRelationA)).projectId == kProjectId; }},
        {"node moved to another project",
         change(QStringLiteral("nodes"), kNodeA, QStringLiteral("projectId"), kOtherProject),
         [&] { return m_db.selectSingle(m_db.nodes(), Where::eq("id", kNodeA)).projectId == kProjectId; }},
        {"remark hung from a node of another project",
         change(QStringLiteral("remark"), kRemarkA, QStringLiteral("node_id"), kNodeB),
         [&] { return m_db.selectSingle(m_db.remarks(), Where::eq("id", kRemarkA)).nodeId == kNodeA; }},
        {"new remark under a node of another project",
         change(QStringLiteral("remark"), ulid('t'), QStringLiteral("node_id"), kNodeB, ChangelogActionType::add),
         [&] { return !m_db.selectSingleOrNull(m_db.remarks(), Where::eq("id", ulid('t'))).has_value(); }},
        {"relation pointed at a node of another project",
         change(QStringLiteral("relations"), kRelationA, QStringLiteral("targetId"), kNodeB),
         [&] { return m_db.selectSingle(m_db.relations(), Where::eq("id", kRelationA)).targetId == kNodeA2; }},
        {"project update",
         change(QStringLiteral("projects"), kOtherProject, QStringLiteral("name"), QStringLiteral("Taken")),
         [&] {
             return m_db.selectSingle(m_db.projects(), Where::eq("id", kOtherProject)).name == QStringLiteral("Plant");
         }},
        {"node of another project hung under this project's node",
         change(QStringLiteral("relations"), ulid('h'), QStringLiteral("targetId"), kNodeB, ChangelogActionType::add),
         [&] { return !m_db.selectSingleOrNull(m_db.relations(), Where::eq("id", ulid('h'))).has_value(); }},
        {"attachment added to an event of another project",
         change(QStringLiteral("event_attachment"), ulid('z'), QStringLiteral("eventId"), kEventB,
                ChangelogActionType::add),
         [&] { return !m_db.selectSingleOrNull(m_db.eventAttachments(), Where::eq("id", ulid('z'))).has_value(); }},
        {"unlinked image of another project",
         change(QStringLiteral("image"), kLooseImageB, QStringLiteral("globalPath"), QStringLiteral("images/y.png")),
         [&] { return !m_db.selectSingle(m_db.images(), Where::eq("id", kLooseImageB)).globalPath.has_value(); }},
        {"node added under another project's id",
         [&] {
             // change() fills in kProjectId, so the project is replaced afterwards. The row does
             // not exist yet and the field is only a name, which leaves the entry's own projectId
             // as the sole sign of the other project.
             ChangelogEntry e = change(QStringLiteral("nodes"), ulid('g'), QStringLiteral("name"),
                                       QStringLiteral("Valve"), ChangelogActionType::add);
             e.projectId = kOtherProject;
             return e;
         }(),
         [&] { return !m_db.selectSingleOrNull(m_db.nodes(), Where::eq("id", ulid('g'))).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so that the comparison below covers this one replay.
        const qint64 marks = appliedMarks();
        const ReplayResult result = replayOne(c.entry);
        EXPECT_TRUE(isMismatch(result)) << replayResultToString(result).toStdString();
        EXPECT_TRUE(c.rowUntouched());
        // A refused entry must not be marked as applied either, nor be passed on for storing, as
        // the next check shows.
        EXPECT_EQ(appliedMarks(), marks);
        EXPECT_FALSE(m_stored.contains(c.entry.id));
    }
}

// A session of one project plants no other project on this device: the add of a project that is not
// the session's (and a change of its name) is refused like any entry of another project, while the rest
// of the batch applies and is stored.
TEST_F(ReplayProjectGuardTest, ABatchCreatesOrChangesNoProjectButItsOwn) {
    // No row with this id is stored, so the refusal cannot come from the project of an existing
    // row.
    const QString planted = ulid('x');
    const auto add = [&](const QString& field, const QString& value) {
        return change(QStringLiteral("projects"), planted, field, value, ChangelogActionType::add);
    };
    // The first four entries together supply what a project row is inserted with in SetUp(): name,
    // user and both times. A missing value therefore does not explain why the project is absent at
    // the end. Every entry carries kProjectId as its project, so only the object id gives the
    // first five away. The last two concern the session's own project and must go through in the
    // same batch.
    const QList<ChangelogEntry> batch = {
        add(QStringLiteral("name"), QStringLiteral("Planted")),
        add(QStringLiteral("userId"), kUserId),
        add(QStringLiteral("createdAt"), QStringLiteral("2026-03-05T09:00:00.000Z")),
        add(QStringLiteral("updatedAt"), QStringLiteral("2026-03-05T09:00:00.000Z")),
        change(QStringLiteral("projects"), planted, QStringLiteral("name"), QStringLiteral("Planted again")),
        change(QStringLiteral("nodes"), kNodeA, QStringLiteral("name"), QStringLiteral("Valve")),
        change(QStringLiteral("projects"), kProjectId, QStringLiteral("name"), QStringLiteral("Refinery")),
    };

    const BatchReplayResult result = test::await(
        m_engine.applyBatchAndPersist(batch, kProjectId, [&](db::Database&, const QList<ChangelogEntry>& stored) {
            for (const ChangelogEntry& s : stored) {
                m_stored << s.id;
            }
            return static_cast<int>(stored.size());
        }));

    // The loop below pairs results with entries by position, so a differing size has to end the
    // test here.
    ASSERT_EQ(result.results.size(), batch.size());
    for (qsizetype i = 0; i < batch.size(); ++i) {
        // True for positions 0 to 4 and false for 5 and 6. The same flag decides both checks:
        // planting entries must be refused and not stored, the others must be neither refused nor
        // left out.
        const bool planting = batch.at(i).objectId == planted;
        SCOPED_TRACE(batch.at(i).fieldName.toStdString());
        const ReplayResult& outcome = result.results.at(i);
        EXPECT_EQ(isMismatch(outcome), planting) << replayResultToString(outcome).toStdString();
        EXPECT_EQ(m_stored.contains(batch.at(i).id), !planting);
    }
    EXPECT_FALSE(m_db.selectSingleOrNull(m_db.projects(), Where::eq("id", planted)).has_value());
    EXPECT_EQ(m_db.selectSingle(m_db.nodes(), Where::eq("id", kNodeA)).name, QStringLiteral("Valve"));
    EXPECT_EQ(m_db.selectSingle(m_db.projects(), Where::eq("id", kProjectId)).name, QStringLiteral("Refinery"));
}

// The counterpart to the refused cases: similar changes, now within project A, must pass. The
// steps build on each other in one database. kRemarkA is gone after the second step, so the later
// remark gets a new id.
TEST_F(ReplayProjectGuardTest, TheSameChangesInsideTheSessionsProjectApply) {
    ReplayResult result =
        replayOne(change(QStringLiteral("nodes"), kNodeA, QStringLiteral("name"), QStringLiteral("Valve")));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    EXPECT_EQ(m_db.selectSingle(m_db.nodes(), Where::eq("id", kNodeA)).name, QStringLiteral("Valve"));

    result = replayOne(
        change(QStringLiteral("remark"), kRemarkA, QStringLiteral("id"), std::nullopt, ChangelogActionType::deletion));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    EXPECT_FALSE(m_db.selectSingleOrNull(m_db.remarks(), Where::eq("id", kRemarkA)).has_value());

    // Naming the session's own project is no move: the value already matches.
    result = replayOne(change(QStringLiteral("relations"), kRelationA, QStringLiteral("projectId"), kProjectId));
    // Rules out only a failure, so an outcome other than ReplaySuccess is accepted for a value
    // that is already there.
    EXPECT_FALSE(std::holds_alternative<ReplayFailed>(result)) << replayResultToString(result).toStdString();

    result = replayOne(
        change(QStringLiteral("relations"), kRelationA, QStringLiteral("description"), QStringLiteral("feeds")));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();

    // References to rows of the session's project are fine.
    result = replayOne(change(QStringLiteral("relations"), kRelationA, QStringLiteral("targetId"), kNodeA));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    result = replayOne(
        change(QStringLiteral("remark"), ulid('t'), QStringLiteral("node_id"), kNodeA2, ChangelogActionType::add));
    EXPECT_TRUE(std::holds_alternative<ReplaySuccess>(result)) << replayResultToString(result).toStdString();
    EXPECT_EQ(m_db.selectSingle(m_db.remarks(), Where::eq("id", ulid('t'))).nodeId, kNodeA2);
    // One id for each of the six replays above, including the one that named the project the
    // relation already had.
    EXPECT_EQ(m_stored.size(), 6);
}

// Separates the guard's possible answers. rowProject() gives the one project of a row, or nullopt
// if there is no single one. rowProjects() gives a list, which is empty for a stored row that
// nothing ties to a project, and nullopt where the question has no answer.
TEST_F(ReplayProjectGuardTest, RowsResolveToTheProjectOfTheirOwningNode) {
    const QString media = ulid('m');
    const QString mediaB = ulid('n');
    const QString shared = ulid('i');
    const QString own = ulid('j');
    const QString loose = ulid('k');
    m_db.insert(db::MediaDatasCompanion::insert(media, kUserId, kNodeA, QStringLiteral("Photos"), kStored, kStored));
    m_db.insert(db::MediaDatasCompanion::insert(mediaB, kUserId, kNodeB, QStringLiteral("Photos"), kStored, kStored));
    for (const QString& image : {shared, own, loose}) {
        m_db.insert(db::ImagesCompanion::insert(image, QStringLiteral("images/x.png"), kStored, kStored));
    }
    // An image gets its project through these links: image, media data, node, project. shared is
    // linked from both projects, own only from project A, and loose from neither.
    m_db.insert(db::MediaDataImagesCompanion::insert(ulid('1'), media, shared));
    m_db.insert(db::MediaDataImagesCompanion::insert(ulid('2'), mediaB, shared));
    m_db.insert(db::MediaDataImagesCompanion::insert(ulid('3'), media, own));

    EXPECT_EQ(m_guard.rowProject(QStringLiteral("projects"), kProjectId), kProjectId);
    EXPECT_EQ(m_guard.rowProject(QStringLiteral("remark"), kRemarkB), kOtherProject);
    // Link 2 leads to mediaB, from there to kNodeB and so to the other project.
    EXPECT_EQ(m_guard.rowProject(QStringLiteral("media_data_image"), ulid('2')), kOtherProject);
    EXPECT_EQ(m_guard.rowProject(QStringLiteral("image"), own), kProjectId);
    // Linked from both projects, so there is no single project to name.
    EXPECT_EQ(m_guard.rowProject(QStringLiteral("image"), shared), std::nullopt);
    EXPECT_EQ(m_guard.rowProjects(QStringLiteral("image"), loose), QStringList());
    // No node has this id. That must stay distinct from the empty list above, which stands for a
    // row that exists without a project.
    EXPECT_EQ(m_guard.rowProjects(QStringLiteral("nodes"), ulid('x')), std::nullopt);
    // This user is stored, yet the answer is nullopt, because users are not rows of a project.
    EXPECT_EQ(m_guard.rowProjects(QStringLiteral("users"), kUserId), std::nullopt);

    const auto path = [&](const QString& image) {
        return change(QStringLiteral("image"), image, QStringLiteral("globalPath"), QStringLiteral("images/y.png"));
    };
    // One link to another project is enough for a refusal, even though the session's project uses
    // the image too. An image with no known project may be changed; kLooseImageB differs from
    // loose in having a change record that names the other project.
    EXPECT_TRUE(isMismatch(replayOne(path(shared))));
    EXPECT_FALSE(std::holds_alternative<ReplayFailed>(replayOne(path(own))));
    EXPECT_FALSE(std::holds_alternative<ReplayFailed>(replayOne(path(loose))));
}

} // namespace
} // namespace tovrin
