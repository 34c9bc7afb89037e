#pragma once

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"
#include "features/template/data/models/template_model.h"

#include <QList>

#include <memory>
#include <optional>

namespace tovrin {

// Reads templates and their main nodes. Synchronous; database errors are thrown.
class TemplateQueryOperations {
public:
    explicit TemplateQueryOperations(std::shared_ptr<db::Database> database);

    // Newest added-at first. An empty list runs the ownership diagnostic.
    QList<TemplateModel> getTemplatesForUser(const QString& userId);
    // Fails unless exactly one row has the id.
    db::Project getTemplateById(const QString& id);
    // The project's node of type "main"; fails when there is more than one.
    std::optional<db::Node> getMainNodeByProjectId(const QString& projectId);

private:
    // Writes one line when the user has no templates but other user ids own projects (a sign of a
    // broken owner id after pairing or an import); changes nothing.
    void logDiagnosticIfOrphanedProjects(const QString& userId);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
