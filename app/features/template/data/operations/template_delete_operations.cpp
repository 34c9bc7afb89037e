/*
 * Removes a template's whole project, or copies it under a newly numbered name. Both make their
 * row changes inside one database transaction, so an exception undoes them together. Deletion
 * starts by looking the template up. Duplication first gathers the owner's template names and
 * settles the copy name, then copies the project and gives the copy's main node that same name.
 */
#include "features/template/data/operations/template_delete_operations.h"

#include "core/infrastructure/database/duplication/duplication_context.h"
#include "core/infrastructure/database/extensions/project/project_deletion.h"
#include "core/infrastructure/database/extensions/project/project_duplication.h"
#include "core/shared/changelog/changelog_scope.h"
#include "core/shared/logger/app_logger.h"
#include "features/template/data/operations/template_copy_name.h"

namespace tovrin {

TemplateDeleteOperations::TemplateDeleteOperations(std::shared_ptr<db::Database> database,
                                                   std::shared_ptr<TemplateQueryOperations> queries,
                                                   std::shared_ptr<TemplateChangelogRecorder> recorder,
                                                   std::shared_ptr<IdGenerator> idGenerator,
                                                   std::shared_ptr<Clock> clock)
    : m_database(std::move(database)), m_queries(std::move(queries)), m_recorder(std::move(recorder)),
      m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)),
      m_log(AppLogger::tag(QStringLiteral("TemplateDeleteOps"))) {}

// The looked-up row is dropped: the call serves as an existence check that ends the transaction
// before anything is deleted. What deleteProjectCascade returns goes straight to
// releaseStoredFilesAfterCommit, so a rollback does not cost the surviving rows their files.
void TemplateDeleteOperations::deleteTemplateCascade(const QString& templateId) {
    m_log->d(QStringLiteral("deleteTemplateCascade: ") + templateId);
    m_database->transaction([&] {
        m_queries->getTemplateById(templateId); // throws when there is no such template
        // Its photos and attachments go once this commits, unless a row of another project names them.
        m_database->releaseStoredFilesAfterCommit(db::ProjectDeletion(*m_database).deleteProjectCascade(templateId));
        m_log->i(QStringLiteral("Template deleted: ") + templateId);
    });
}

QString TemplateDeleteOperations::duplicateTemplateWithDependencies(const TemplateModel& model) {
    m_log->d(QStringLiteral("duplicateTemplateWithDependencies: ") + model.id());
    QStringList ownerNames;
    // The names come from model.userId(), the same user the copy is made for, so numbering runs
    // per owner.
    for (const TemplateModel& existing : m_queries->getTemplatesForUser(model.userId())) {
        ownerNames.append(existing.name());
    }
    const QString copyName = TemplateCopyName::computeNextCopyName(model.name(), ownerNames);
    // The scope encloses the whole transaction, so both the copying and the rename below run with
    // change recording off. The two lambdas hand the new project's id outwards.
    const QString newId = ChangelogScope::disabled([&] {
        return m_database->transaction([&] {
            db::DuplicationContext context(m_idGenerator, m_clock, model.userId());
            const QString copyId =
                db::ProjectDuplication(*m_database).duplicateProjectWithDependencies(context, copyName, model.id());
            // A template and its main node carry one name, as creating and renaming keep them.
            if (const std::optional<db::Node> mainNode = m_queries->getMainNodeByProjectId(copyId)) {
                // Only the name is set. The node was looked up by copyId, so the source project's
                // main node is not renamed; a copy without a main node is left as it is.
                db::NodesCompanion rename;
                rename.name = copyName;
                m_database->update(rename, db::Where::eq("id", mainNode->id));
            }
            return copyId;
        });
    });
    m_log->i(QStringLiteral("Template duplicated: ") + model.id() + QStringLiteral(" -> ") + newId +
             QStringLiteral(" (name: ") + copyName + QLatin1Char(')'));
    return newId;
}

} // namespace tovrin
