/*
 * Runs the create, list, rename and update use cases of a test::TemplateStack against its
 * database, then reads the projects, nodes and changelog rows back to see what was stored. The
 * calls are asynchronous, so test::await runs them to their end before the rows are looked at.
 * Tests that rename or update start from an entity taken from the list, since its times are the
 * ones the row holds. Creating a template already writes change records, so later steps count the
 * records first and then judge what came after. The failure tests check that rows and records
 * stand as they did before the call.
 */
#include "features/template/template_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// GoogleTest builds a new fixture object for each test, so the stack's clock and id counter start
// afresh. That is why tests can expect exact row counts, address rows as [0] and name an id by its
// number.
class TemplateWriteTest : public ::testing::Test {
protected:
    test::TemplateStack stack;

    TemplateEntity create(const QString& name) {
        // EXPECT_TRUE is used below because ASSERT_TRUE returns without a value, which a function
        // returning an entity does not allow.
        const FailureOr<TemplateEntity> created =
            test::await(stack.createTemplate->call(CreateTemplateParams{stack.owner, name}));
        EXPECT_TRUE(created.isRight());
        return created.right();
    }

    // The template as the list hands it out (times read back from the row).
    TemplateEntity listed(const QString& id) {
        const FailureOr<QList<TemplateEntity>> all =
            test::await(stack.getTemplates->call(GetTemplatesForUserParams{stack.owner}));
        for (const TemplateEntity& entity : all.right()) {
            if (entity.id == id) {
                return entity;
            }
        }
        // ADD_FAILURE marks the test as failed but does not leave the function, so an empty entity
        // is still returned to the caller.
        ADD_FAILURE() << "template not listed";
        return {};
    }
};

TEST_F(TemplateWriteTest, CreatingStoresTheRowTheMainNodeAndTheirChangeRecords) {
    const TemplateEntity pump = create(QStringLiteral("Pump"));

    EXPECT_EQ(pump.name, QStringLiteral("Pump"));
    // The clock stands still unless a test sets it, so the entity's times can be compared exactly.
    EXPECT_EQ(pump.createdAt, stack.clock->current);
    EXPECT_EQ(pump.updatedAt, stack.clock->current);
    const std::vector<db::Project> projects = stack.projects();
    ASSERT_EQ(projects.size(), 1U);
    EXPECT_EQ(projects[0].id, pump.id);
    EXPECT_EQ(projects[0].userId, stack.owner);
    // Times from the row are compared as whole epoch seconds, so a lost fraction of a second would
    // not count as a difference.
    EXPECT_EQ(projects[0].addedAt.secondsSinceEpoch(), projects[0].createdAt.secondsSinceEpoch());
    EXPECT_EQ(projects[0].createdAt.secondsSinceEpoch(), stack.clock->current.secondsSinceEpoch());

    const std::vector<db::Node> nodes = stack.nodes();
    ASSERT_EQ(nodes.size(), 1U);
    EXPECT_EQ(nodes[0].name, QStringLiteral("Pump"));
    EXPECT_EQ(nodes[0].type, QStringLiteral("main"));
    // The description must be present and empty: an optional that holds a string is not equal to
    // one that holds nothing.
    EXPECT_EQ(nodes[0].description, std::optional<QString>(QString()));
    EXPECT_EQ(nodes[0].projectId, pump.id);
    EXPECT_EQ(nodes[0].createdAt, projects[0].createdAt);
    EXPECT_EQ(nodes[0].updatedAt, projects[0].createdAt);
    EXPECT_TRUE(stack.database->select(stack.database->relations()).empty());

    const std::vector<db::Changelog> projectRecords = stack.changeRecords(QStringLiteral("projects"));
    // QStringList compares in order, so this fixes the sequence of the records as well as their
    // fields. The row has an addedAt column, yet no record is expected for it.
    EXPECT_EQ(test::TemplateStack::fieldNames(projectRecords),
              QStringList({QStringLiteral("id"), QStringLiteral("userId"), QStringLiteral("name"),
                           QStringLiteral("description"), QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
    const std::vector<db::Changelog> nodeRecords = stack.changeRecords(QStringLiteral("nodes"));
    EXPECT_EQ(test::TemplateStack::fieldNames(nodeRecords),
              QStringList({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("userId"),
                           QStringLiteral("projectId"), QStringLiteral("type"), QStringLiteral("description"),
                           QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
    // Project records and node records both carry the template's id as projectId, so a project's
    // own records point back at itself. Telling the two kinds of object apart takes objectId,
    // checked below.
    for (const db::Changelog& record : stack.changeRecords()) {
        EXPECT_EQ(record.projectId, pump.id);
        EXPECT_EQ(record.actionType, QStringLiteral("add"));
        if (record.fieldName == QStringLiteral("createdAt") || record.fieldName == QStringLiteral("updatedAt")) {
            // Times are logged as UTC text with milliseconds and a final Z; the stack's clock thus
            // starts at 09:41:07 on 5 March 2026.
            EXPECT_EQ(record.afterValue, std::optional<QString>(QStringLiteral("2026-03-05T09:41:07.000Z")));
        }
    }
    EXPECT_EQ(projectRecords[0].objectId, pump.id);
    EXPECT_EQ(nodeRecords[0].objectId, nodes[0].id);
}

TEST_F(TemplateWriteTest, AFailingMainNodeInsertLeavesNothingBehind) {
    // Ids are counted from 1: the template takes the first and its main node the second, so the
    // failure strikes the node and not the project.
    stack.ids->badIdAt = 2; // the main node's id
    const FailureOr<TemplateEntity> created =
        test::await(stack.createTemplate->call(CreateTemplateParams{stack.owner, QStringLiteral("Pump")}));

    ASSERT_TRUE(created.isLeft());
    EXPECT_EQ(created.left().errorMessage(), kUnexpectedErrorMessage);
    // The three empty tables show that the writes stand or fall together, change records included.
    EXPECT_TRUE(stack.projects().empty());
    EXPECT_TRUE(stack.nodes().empty());
    EXPECT_TRUE(stack.changeRecords().empty());
}

TEST_F(TemplateWriteTest, ANameOutsideTheColumnLimitsIsRefused) {
    // One name is empty and the other has 256 characters, so both ends of the permitted length are
    // tried. Whether 255 characters pass is not tested here.
    for (const QString& name : {QString(), QString(256, QLatin1Char('x'))}) {
        const FailureOr<TemplateEntity> created =
            test::await(stack.createTemplate->call(CreateTemplateParams{stack.owner, name}));
        EXPECT_TRUE(created.isLeft());
    }
    EXPECT_TRUE(stack.projects().empty());
    EXPECT_TRUE(stack.changeRecords().empty());
}

TEST_F(TemplateWriteTest, TemplatesAreListedNewestAddedFirst) {
    const TemplateEntity first = create(QStringLiteral("First"));
    // First is stored at 09:41:07, Second and Third both at 09:41:12. Time alone puts First last
    // but cannot separate the other two, so insertion order has to break the tie.
    stack.clock->current = stack.clock->current.add(std::chrono::seconds(5));
    const TemplateEntity second = create(QStringLiteral("Second"));
    // Same second as the one before: the later insert still comes first.
    const TemplateEntity third = create(QStringLiteral("Third"));

    const FailureOr<QList<TemplateEntity>> all =
        test::await(stack.getTemplates->call(GetTemplatesForUserParams{stack.owner}));
    ASSERT_TRUE(all.isRight());
    QStringList names;
    for (const TemplateEntity& entity : all.right()) {
        names << entity.name;
    }
    EXPECT_EQ(names, QStringList({QStringLiteral("Third"), QStringLiteral("Second"), QStringLiteral("First")}));
    // A user without templates gets a successful, empty list and not a failure.
    EXPECT_TRUE(
        test::await(stack.getTemplates->call(GetTemplatesForUserParams{test::templateUserId('x')})).right().isEmpty());
}

TEST_F(TemplateWriteTest, RenamingRenamesTheMainNodeAndRecordsOnlyChangedFields) {
    // Taken from the list and not from create's result, so that createdAt can be compared with the
    // row exactly further down.
    const TemplateEntity pump = listed(create(QStringLiteral("Pump")).id);
    // Creating has logged six project fields and eight node fields by now; the count marks where
    // the rename's own records begin.
    const std::size_t before = stack.changeRecords().size();
    stack.clock->current = DateTime::utc(2026, 4, 1, 8);

    ASSERT_TRUE(
        test::await(stack.renameTemplate->call(RenameTemplateParams{pump, QStringLiteral("Blower")})).isRight());

    EXPECT_EQ(stack.projects()[0].name, QStringLiteral("Blower"));
    EXPECT_EQ(stack.projects()[0].createdAt, pump.createdAt);
    EXPECT_EQ(stack.nodes()[0].name, QStringLiteral("Blower"));
    EXPECT_EQ(stack.nodes()[0].updatedAt.secondsSinceEpoch(), DateTime::utc(2026, 4, 1, 8).secondsSinceEpoch());
    const std::vector<db::Changelog> all = stack.changeRecords();
    // Copies the tail that the rename added, which relies on changeRecords returning records in
    // the order they were written. The cast is there because iterator offsets are signed while
    // size() is not.
    const std::vector<db::Changelog> added(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    QStringList changed;
    for (const db::Changelog& record : added) {
        EXPECT_EQ(record.actionType, QStringLiteral("update"));
        changed << record.objectType + QLatin1Char('.') + record.fieldName;
    }
    // The project's records come before the node's, and fields that kept their value, such as
    // createdAt and description, are missing.
    EXPECT_EQ(changed, QStringList({QStringLiteral("projects.name"), QStringLiteral("projects.updatedAt"),
                                    QStringLiteral("nodes.name"), QStringLiteral("nodes.updatedAt")}));
}

TEST_F(TemplateWriteTest, TheSameNameAgainRecordsOnlyTheNewUpdateTime) {
    const TemplateEntity pump = listed(create(QStringLiteral("Pump")).id);
    // A copy of the node row from before the rename, to be compared as a whole at the end.
    const db::Node nodeBefore = stack.nodes()[0];
    const std::size_t before = stack.changeRecords().size();
    stack.clock->current = DateTime::utc(2026, 4, 1, 8);

    ASSERT_TRUE(test::await(stack.renameTemplate->call(RenameTemplateParams{pump, QStringLiteral("Pump")})).isRight());

    const std::vector<db::Changelog> all = stack.changeRecords();
    // Exactly one record more: the project gets a new updatedAt, while its unchanged name is not
    // logged. ASSERT is used because the lines below read the last record.
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().objectType, QStringLiteral("projects"));
    EXPECT_EQ(all.back().fieldName, QStringLiteral("updatedAt"));
    EXPECT_EQ(all.back().afterValue, std::optional<QString>(QStringLiteral("2026-04-01T08:00:00.000Z")));
    // The node keeps even its old updatedAt, although the clock has moved on from March to April.
    EXPECT_EQ(stack.nodes()[0], nodeBefore);
}

TEST_F(TemplateWriteTest, AFailedMainNodeRenameUndoesTheTemplateRenameToo) {
    const TemplateEntity pump = listed(create(QStringLiteral("Pump")).id);
    // A second main node makes the main-node lookup fail.
    stack.database->insert(db::NodesCompanion::insert(QStringLiteral("01hsecondmain0000000000000"), stack.owner,
                                                      pump.id, QStringLiteral("Other"), QStringLiteral("main"),
                                                      DateTime::utc(2024), DateTime::utc(2024)));
    // Counted after the direct insert above, so that anything the insert may log is not blamed on
    // the rename.
    const std::size_t before = stack.changeRecords().size();

    const FailureOr<Unit> renamed =
        test::await(stack.renameTemplate->call(RenameTemplateParams{pump, QStringLiteral("Blower")}));

    ASSERT_TRUE(renamed.isLeft());
    // A successful rename writes the project before the node, so finding the old name here shows
    // that the earlier step was taken back when the node lookup failed.
    EXPECT_EQ(stack.projects()[0].name, QStringLiteral("Pump"));
    EXPECT_EQ(stack.changeRecords().size(), before);
}

TEST_F(TemplateWriteTest, UpdatingChangesOnlyTheProjectsRowAndFailsWithoutOne) {
    TemplateEntity pump = listed(create(QStringLiteral("Pump")).id);
    pump.name = QStringLiteral("Valve");
    ASSERT_TRUE(test::await(stack.updateTemplate->call(UpdateTemplateParams{pump})).isRight());
    EXPECT_EQ(stack.projects()[0].name, QStringLiteral("Valve"));
    // Here update differs from rename: it leaves the main node's name alone.
    EXPECT_EQ(stack.nodes()[0].name, QStringLiteral("Pump"));

    TemplateEntity ghost = pump;
    // The same entity under an id that no row has, so both update and rename must report failure
    // and not silently change nothing.
    ghost.id = QStringLiteral("01hghost000000000000000000");
    const std::size_t before = stack.changeRecords().size();
    EXPECT_TRUE(test::await(stack.updateTemplate->call(UpdateTemplateParams{ghost})).isLeft());
    EXPECT_TRUE(test::await(stack.renameTemplate->call(RenameTemplateParams{ghost, QStringLiteral("X")})).isLeft());
    EXPECT_EQ(stack.changeRecords().size(), before);
}

TEST_F(TemplateWriteTest, ARenameOfAProjectWithoutMainNodeSucceeds) {
    const TemplateEntity pump = listed(create(QStringLiteral("Pump")).id);
    // Where::all() matches all rows, so the project is left without a main node. The rename
    // accepts none, whereas two main nodes make it fail, as tested above.
    stack.database->deleteWhere(stack.database->nodes(), db::Where::all());

    EXPECT_TRUE(
        test::await(stack.renameTemplate->call(RenameTemplateParams{pump, QStringLiteral("Blower")})).isRight());
    EXPECT_EQ(stack.projects()[0].name, QStringLiteral("Blower"));
}

} // namespace
} // namespace tovrin
