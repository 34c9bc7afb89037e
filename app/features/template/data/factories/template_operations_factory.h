/*
 * Defines the set of operation objects behind a template data source and the abstract factory that
 * makes it. The single create methods take an existing query object for writes and deletes, so
 * whoever calls them decides whether it is shared; createAll settles that itself and returns the
 * finished set.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/infrastructure/database/database.h"
#include "features/template/data/operations/template_delete_operations.h"
#include "features/template/data/operations/template_query_operations.h"
#include "features/template/data/operations/template_write_operations.h"

#include <memory>

namespace tovrin {

// The three operation classes of one data source; writes and deletes read through the same queries.
struct TemplateOperations {
    // Owned jointly with the write and delete operations built over it, so it survives this struct
    // being taken apart.
    std::shared_ptr<TemplateQueryOperations> queryOps;
    std::shared_ptr<TemplateWriteOperations> writeOps;
    std::shared_ptr<TemplateDeleteOperations> deleteOps;
};

// An interface, so that a data source factory can be given other operations without being changed.
class TemplateOperationsFactory {
public:
    virtual ~TemplateOperationsFactory() = default;
    virtual std::shared_ptr<TemplateQueryOperations> createQueryOps(std::shared_ptr<db::Database> database) = 0;
    // Needs the query object beforehand, so createQueryOps has to come first when the parts are
    // made singly.
    virtual std::shared_ptr<TemplateWriteOperations>
    createWriteOps(std::shared_ptr<TemplateChangelogRecorder> recorder, std::shared_ptr<db::Database> database,
                   std::shared_ptr<TemplateQueryOperations> queryOps) = 0;
    // For a consistent set, pass the same database and query object that the write operations were
    // given.
    virtual std::shared_ptr<TemplateDeleteOperations>
    createDeleteOps(std::shared_ptr<TemplateChangelogRecorder> recorder, std::shared_ptr<Clock> clock,
                    std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
                    std::shared_ptr<TemplateQueryOperations> queryOps) = 0;
    // The query operations first, then the write and delete operations over them.
    virtual TemplateOperations createAll(std::shared_ptr<TemplateChangelogRecorder> recorder,
                                         std::shared_ptr<Clock> clock, std::shared_ptr<db::Database> database,
                                         std::shared_ptr<IdGenerator> idGenerator) = 0;
};

} // namespace tovrin
