#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/template/data/changelog/template_changelog_recorder.h"
#include "features/template/data/operations/template_query_operations.h"

#include <memory>

namespace tovrin {

// Deletes and duplicates whole templates. Neither leaves change records: a deletion takes the
// project's records with it, and a copy stays local until it is shared.
class TemplateDeleteOperations {
public:
    TemplateDeleteOperations(std::shared_ptr<db::Database> database, std::shared_ptr<TemplateQueryOperations> queries,
                             std::shared_ptr<TemplateChangelogRecorder> recorder,
                             std::shared_ptr<IdGenerator> idGenerator, std::shared_ptr<Clock> clock);

    // Fails, changing nothing, when the template has no row.
    void deleteTemplateCascade(const QString& templateId);
    // The new project's id.
    QString duplicateTemplateWithDependencies(const TemplateModel& model);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TemplateQueryOperations> m_queries;
    // Kept for the factory's shape; copies and deletions record nothing.
    std::shared_ptr<TemplateChangelogRecorder> m_recorder;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
