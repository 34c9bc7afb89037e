/*
 * Runs the duplicate and delete use cases for templates against the database of a TemplateStack
 * and checks rows, change records, files, log lines and follow-up calls. Templates are created
 * through the real use case, while extra content is inserted straight into the tables. Deletion
 * has two phases: the rows are gone once the awaited call returns, and the withdrawal from sync
 * and announcement runs on a later turn of the event loop. Tests that look at the second phase
 * therefore call drainEventLoop() first.
 */
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/template/template_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own stack and its own
// recorded calls.
class TemplateDeleteTest : public ::testing::Test {
protected:
    test::TemplateStack stack;

    TemplateEntity create(const QString& name, const QString& userId) {
        const FailureOr<TemplateEntity> created =
            test::await(stack.createTemplate->call(CreateTemplateParams{userId, name}));
        // EXPECT is used because the ASSERT macros only compile in functions returning void.
        EXPECT_TRUE(created.isRight());
        return created.right();
    }

    // Keeps the order in which the use case lists the templates; the copy tests rely on the newest
    // coming first.
    QStringList namesOf(const QString& userId) {
        QStringList names;
        const FailureOr<QList<TemplateEntity>> listed =
            test::await(stack.getTemplates->call(GetTemplatesForUserParams{userId}));
        for (const TemplateEntity& entity : listed.right()) {
            names << entity.name;
        }
        return names;
    }

    // A child node with a relation, general data and a remark under the template's main node.
    void addContent(const TemplateEntity& entity, const QString& mainNodeId) {
        // The relation, the general data and the remark all refer to this id, so the node has to
        // be inserted before them.
        const QString child = stack.ids->generate();
        const DateTime t = DateTime::utc(2025);
        stack.database->insert(db::NodesCompanion::insert(child, entity.userId, entity.id, QStringLiteral("Motor"),
                                                          QStringLiteral("system"), t, t));
        stack.database->insert(
            db::RelationsCompanion::insert(stack.ids->generate(), entity.userId, entity.id, mainNodeId, child, t, t));
        stack.database->insert(db::GeneralDatasCompanion::insert(
            stack.ids->generate(), entity.userId, child, QStringLiteral("Power"), QStringLiteral("5 kW"), t, t));
        stack.database->insert(
            db::RemarksCompanion::insert(stack.ids->generate(), entity.userId, child, QStringLiteral("Noisy"), t));
    }
};

TEST_F(TemplateDeleteTest, DuplicatingTwiceGivesNumberedCopiesWithoutChangeRecords) {
    // Copies are added "now" by the database; the original is older.
    stack.clock->current = DateTime::utc(2020);
    const TemplateEntity pump = create(QStringLiteral("Pump"), stack.owner);
    addContent(pump, stack.nodes()[0].id);
    // Counted after the template and its content are in place, so a later difference could only
    // come from duplicating.
    const std::size_t recordsBefore = stack.changeRecords().size();

    const FailureOr<QString> first = test::await(stack.duplicateTemplate->call(DuplicateTemplateParams{pump}));
    stack.clock->current = stack.clock->current.add(std::chrono::seconds(1));
    // Duplicates the original again, not the first copy. By now "Pump (Copy 1)" exists, so the
    // highest number is 1 and this copy gets 2.
    const FailureOr<QString> second = test::await(stack.duplicateTemplate->call(DuplicateTemplateParams{pump}));

    ASSERT_TRUE(first.isRight());
    ASSERT_TRUE(second.isRight());
    EXPECT_EQ(namesOf(stack.owner),
              QStringList({QStringLiteral("Pump (Copy 2)"), QStringLiteral("Pump (Copy 1)"), QStringLiteral("Pump")}));
    // Duplicating must leave the change records untouched: same count before and after both
    // copies.
    EXPECT_EQ(stack.changeRecords().size(), recordsBefore);
    const std::vector<db::Node> copiedNodes =
        stack.database->select(stack.database->nodes(), db::Where::eq("project_id", first.right()));
    // Two nodes: the main node and the Motor child from addContent(). The single relation between
    // them has to be copied under the new project id as well.
    EXPECT_EQ(copiedNodes.size(), 2U);
    EXPECT_EQ(stack.database->select(stack.database->relations(), db::Where::eq("project_id", first.right())).size(),
              1U);
    // Each copy's main node carries the copy's name, as the template and its main node always do.
    for (const QString& copyId : {first.right(), second.right()}) {
        const db::Project project =
            stack.database->selectSingle(stack.database->projects(), db::Where::eq("id", copyId));
        const std::vector<db::Node> mains = stack.database->select(
            stack.database->nodes(), db::Where::raw(QStringLiteral("project_id = ? AND type = 'main'"), {copyId}));
        ASSERT_EQ(mains.size(), 1U);
        EXPECT_EQ(mains.front().name, project.name);
    }
    // Renaming the copied main nodes must not reach back to the source, whose main node keeps its
    // name.
    const std::vector<db::Node> originalMain = stack.database->select(
        stack.database->nodes(), db::Where::raw(QStringLiteral("project_id = ? AND type = 'main'"), {pump.id}));
    ASSERT_EQ(originalMain.size(), 1U);
    EXPECT_EQ(originalMain.front().name, QStringLiteral("Pump"));
}

// The other user's "Pump (Copy 8)" would push the number to 9 if names were gathered across users;
// the expected 1 shows that only the owner's names are considered.
TEST_F(TemplateDeleteTest, OnlyTheOwnersTemplatesCountForTheCopyNumber) {
    const QString other = test::templateUserId('q');
    stack.insertUser(other);
    const TemplateEntity pump = create(QStringLiteral("Pump"), stack.owner);
    create(QStringLiteral("Pump (Copy 8)"), other);

    ASSERT_TRUE(test::await(stack.duplicateTemplate->call(DuplicateTemplateParams{pump})).isRight());
    EXPECT_EQ(namesOf(stack.owner).first(), QStringLiteral("Pump (Copy 1)"));
}

// The existing name carries a number too large for 64 bits, for which TemplateCopyName throws
// std::overflow_error. The use case has to turn that into a Left with the generic message, and the
// unchanged project count shows that no partly made copy stays behind.
TEST_F(TemplateDeleteTest, ACopyNumberTooLargeFailsTheDuplicationWithTheGenericFailure) {
    const TemplateEntity pump = create(QStringLiteral("Pump"), stack.owner);
    create(QStringLiteral("Pump (Copy 99999999999999999999)"), stack.owner);
    const std::size_t projectsBefore = stack.projects().size();

    const FailureOr<QString> copy = test::await(stack.duplicateTemplate->call(DuplicateTemplateParams{pump}));

    ASSERT_TRUE(copy.isLeft());
    EXPECT_EQ(copy.left().errorMessage(), kUnexpectedErrorMessage);
    EXPECT_EQ(stack.projects().size(), projectsBefore);
}

TEST_F(TemplateDeleteTest, DeletingRemovesEverythingOfTheProjectThenWithdrawsItInOrder) {
    const TemplateEntity pump = create(QStringLiteral("Pump"), stack.owner);
    const TemplateEntity keep = create(QStringLiteral("Keep"), stack.owner);
    // The node is looked up by project because two templates exist here. At this point Pump has
    // just its main node, so index 0 is that node.
    addContent(pump, stack.database->select(stack.database->nodes(), db::Where::eq("project_id", pump.id))[0].id);
    test::LogCapture capture;

    const FailureOr<Unit> deleted = test::await(stack.deleteTemplate->call(DeleteTemplateCascadeParams{pump.id}));

    ASSERT_TRUE(deleted.isRight());
    // The follow-up waits for the next turn of the event loop.
    EXPECT_TRUE(stack.hygiene->calls.isEmpty());
    EXPECT_TRUE(stack.database->select(stack.database->projects(), db::Where::eq("id", pump.id)).empty());
    EXPECT_TRUE(stack.database->select(stack.database->nodes(), db::Where::eq("project_id", pump.id)).empty());
    EXPECT_TRUE(stack.database->select(stack.database->relations(), db::Where::eq("project_id", pump.id)).empty());
    // These two tables are read without a filter: only Pump's child node ever had general data and
    // a remark, so nothing at all may remain.
    EXPECT_TRUE(stack.database->select(stack.database->generalDatas()).empty());
    EXPECT_TRUE(stack.database->select(stack.database->remarks()).empty());
    EXPECT_TRUE(stack.database->select(stack.database->changelogs(), db::Where::eq("project_id", pump.id)).empty());
    // Keep's change log must survive, which shows that the deletion is limited to the one project
    // and does not empty the table.
    EXPECT_FALSE(stack.database->select(stack.database->changelogs(), db::Where::eq("project_id", keep.id)).empty());
    EXPECT_EQ(stack.projects().size(), 1U);

    test::drainEventLoop();
    // Comparing the whole list fixes the order too. The project leaves the announcement before
    // republishNow, so what is published afterwards no longer includes it.
    EXPECT_EQ(stack.hygiene->calls, QStringList({QStringLiteral("removeProject:") + pump.id,
                                                 QStringLiteral("removeProjectFromAnnouncement:") + pump.id,
                                                 QStringLiteral("republishNow")}));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Project removed from mDNS announcement after delete")).size(), 1);
}

// A template's photos and attachments go with it, except what a copy of the template still names; the
// last copy to go takes them along.
TEST_F(TemplateDeleteTest, DeletingATemplateFreesItsFilesOnceNoCopyNamesThem) {
    const QString folder = test::makeTestSubdir(QStringLiteral("storage"));
    auto storage = std::make_shared<ImageStorageService>([folder]() -> QCoro::Task<QString> { co_return folder; });
    test::await(storage->initialize());
    auto cleaner = std::make_shared<StoredFileCleaner>(stack.database, storage, stack.wall,
                                                       std::make_shared<test::InlineIsolateRunner>());
    // The test never calls the cleaner directly, so files can disappear only through this hook. It
    // has to be attached before the first deletion.
    cleaner->attachToDatabase();
    // Writes a small file below the storage folder, creating its parent directories, and returns
    // the full path for the later existence checks. The database rows hold only the relative path.
    const auto stored = [&folder](const QString& relative) {
        const QString path = QDir(folder).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, "bytes");
        return path;
    };
    const QString photo = stored(QStringLiteral("images/pump.jpg"));
    const QString manual = stored(QStringLiteral("attachments/manual.pdf"));
    const TemplateEntity pump = create(QStringLiteral("Pump"), stack.owner);
    const QString main = stack.database->select(stack.database->nodes(), db::Where::eq("project_id", pump.id))[0].id;
    const DateTime t = DateTime::utc(2025);
    const QString media = stack.ids->generate();
    const QString image = stack.ids->generate();
    const QString event = stack.ids->generate();
    // A photo hangs on the node through three rows: the media data, the image with the file path,
    // and the link joining the two. The attachment needs two: the event and the row naming the
    // file.
    stack.database->insert(db::MediaDatasCompanion::insert(media, stack.owner, main, QStringLiteral("Photos"), t, t));
    stack.database->insert(db::ImagesCompanion::insert(image, QStringLiteral("images/pump.jpg"), t, t));
    stack.database->insert(db::MediaDataImagesCompanion::insert(stack.ids->generate(), media, image));
    stack.database->insert(db::EventsCompanion::insert(event, stack.owner, main, QStringLiteral("Serviced"), t, t));
    stack.database->insert(db::EventAttachmentsCompanion::insert(stack.ids->generate(), event, QStringLiteral("file"),
                                                                 QStringLiteral("attachments/manual.pdf"),
                                                                 QStringLiteral("manual.pdf"), t));
    // The copy must exist before the original is deleted; otherwise nothing would name the photo
    // any more and it would go with the first deletion.
    const FailureOr<QString> copy = test::await(stack.duplicateTemplate->call(DuplicateTemplateParams{pump}));
    ASSERT_TRUE(copy.isRight());

    ASSERT_TRUE(test::await(stack.deleteTemplate->call(DeleteTemplateCascadeParams{pump.id})).isRight());

    // The copy's photo row still names the photo; no copy took the events along.
    EXPECT_TRUE(QFileInfo::exists(photo));
    EXPECT_FALSE(QFileInfo::exists(manual));

    // Deletes the last template that names the photo, after which the file itself has to go.
    ASSERT_TRUE(test::await(stack.deleteTemplate->call(DeleteTemplateCascadeParams{copy.right()})).isRight());

    EXPECT_FALSE(QFileInfo::exists(photo));
}

TEST_F(TemplateDeleteTest, DeletingAMissingTemplateFailsAndWithdrawsNothing) {
    create(QStringLiteral("Pump"), stack.owner);
    const std::size_t records = stack.changeRecords().size();

    const FailureOr<Unit> deleted = test::await(
        stack.deleteTemplate->call(DeleteTemplateCascadeParams{QStringLiteral("01hghost000000000000000000")}));
    // A follow-up would run only on a later turn of the loop, so without this the check for no
    // calls would pass even if one had been queued.
    test::drainEventLoop();

    ASSERT_TRUE(deleted.isLeft());
    EXPECT_EQ(deleted.left().errorMessage(), kUnexpectedErrorMessage);
    // Deleting an unknown id is an error, not a silent success: no withdrawal takes place and no
    // change record is added.
    EXPECT_TRUE(stack.hygiene->calls.isEmpty());
    EXPECT_EQ(stack.changeRecords().size(), records);
}

TEST_F(TemplateDeleteTest, AFollowUpErrorIsOnlyLoggedAndStopsTheFollowUp) {
    const TemplateEntity pump = create(QStringLiteral("Pump"), stack.owner);
    // Makes the second follow-up step throw. The first has already been recorded by then, and
    // republishNow must not be reached, which leaves removeProject as the only call.
    stack.refresh->throwOnRemove = true;
    test::LogCapture capture;

    // The result is still a success, because the rows are deleted before the follow-up starts and
    // its error can no longer change the outcome.
    EXPECT_TRUE(test::await(stack.deleteTemplate->call(DeleteTemplateCascadeParams{pump.id})).isRight());
    test::drainEventLoop();

    EXPECT_EQ(stack.hygiene->calls, QStringList({QStringLiteral("removeProject:") + pump.id}));
    const QList<LogEntry> errors =
        capture.withMessage(QStringLiteral("Failed to refresh mDNS announcement after project delete"));
    // ASSERT stops the test here if the entry is missing, so the index below stays in range.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].level, LogLevel::error);
    EXPECT_TRUE(errors[0].exception.has_value());
}

} // namespace
} // namespace tovrin
