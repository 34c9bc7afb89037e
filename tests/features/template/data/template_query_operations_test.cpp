/*
 * Checks the diagnostic that the template listing logs when a user gets an empty list although
 * projects exist. The outcome depends on who owns the projects and whether the asking user has a
 * row: silence, a debug line or a warning. Each test sets up rows, starts a LogCapture, lists the
 * templates and then looks for the two messages below.
 */
#include "core/util/json.h"
#include "features/template/template_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const QString kWarning =
    QStringLiteral("0 templates for current user, but other user_ids own projects \u2014 possible orphan/pairing bug");
const QString kSkipped = QStringLiteral("Skipping template ownership warning while current user row is absent "
                                        "(likely bootstrap/import transition)");

class TemplateOwnershipDiagnosticTest : public ::testing::Test {
protected:
    test::TemplateStack stack;

    // Writes the row directly, so a project can belong to a user who has no row of their own. The
    // id is the 7-character prefix plus the given letter 19 times, 26 in total; each project in a
    // test needs a different letter.
    void insertProject(const QString& userId, char id) {
        stack.database->insert(db::ProjectsCompanion::insert(QStringLiteral("01hproj") + QString(19, QLatin1Char(id)),
                                                             QStringLiteral("Plant"), userId, DateTime::utc(2024),
                                                             DateTime::utc(2024)));
    }

    QList<TemplateEntity> listFor(const QString& userId) {
        return test::await(stack.getTemplates->call(GetTemplatesForUserParams{userId})).right();
    }
};

TEST_F(TemplateOwnershipDiagnosticTest, SilentWhenNoProjectsOrAllAreTheUsers) {
    test::LogCapture capture;
    // The first two lists are empty while no project exists at all, so there is nothing to suspect
    // and nothing is logged.
    EXPECT_TRUE(listFor(stack.owner).isEmpty());
    EXPECT_TRUE(listFor(test::templateUserId('n')).isEmpty());
    insertProject(test::templateUserId('n'), 'a');
    // The projects belong to the asking user, who sees them: no diagnostic at all.
    EXPECT_EQ(listFor(test::templateUserId('n')).size(), 1);
    EXPECT_TRUE(capture.withMessage(kWarning).isEmpty());
    EXPECT_TRUE(capture.withMessage(kSkipped).isEmpty());
}

TEST_F(TemplateOwnershipDiagnosticTest, DebugLineWhileTheCurrentUserRowIsMissing) {
    insertProject(stack.owner, 'a');
    insertProject(stack.owner, 'b');
    test::LogCapture capture;

    // User m was never inserted, so the listing logs the debug line in place of the warning.
    EXPECT_TRUE(listFor(test::templateUserId('m')).isEmpty());

    EXPECT_TRUE(capture.withMessage(kWarning).isEmpty());
    const QList<LogEntry> lines = capture.withMessage(kSkipped);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, LogLevel::debug);
    EXPECT_EQ(lines[0].category, LogCategory::database);
    // The whole object is compared, so an additional key would fail as well. The owner holds both
    // projects and is the one user in the table.
    const Json expected{{"currentUserId", test::templateUserId('m')},
                        {"projectsPerUserId", Json{{stack.owner.toStdString(), 2}}},
                        {"usersInTable", 1}};
    EXPECT_EQ(*lines[0].data, expected);
}

TEST_F(TemplateOwnershipDiagnosticTest, WarningWhenOtherUsersOwnProjectsAndTheUserExists) {
    // Here the asking user, the stack's owner, does have a row and the only project belongs to
    // someone else. That makes two users in the table and one project under the other id.
    const QString other = test::templateUserId('q');
    stack.insertUser(other);
    insertProject(other, 'a');
    test::LogCapture capture;

    EXPECT_TRUE(listFor(stack.owner).isEmpty());

    const QList<LogEntry> lines = capture.withMessage(kWarning);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, LogLevel::warning);
    EXPECT_EQ(lines[0].category, LogCategory::database);
    EXPECT_EQ((*lines[0].data)["usersInTable"], 2);
    EXPECT_EQ((*lines[0].data)["projectsPerUserId"], Json({{other.toStdString(), 1}}));
}

} // namespace
} // namespace tovrin
