/*
 * Builds the query, write and delete operations for templates, either singly or as a matched set.
 * In the set, one query object is shared by the other two, and the recorder and database passed in
 * are shared as well.
 */
#pragma once

#include "features/template/data/factories/template_operations_factory.h"

namespace tovrin {

// Builds the query operations, then the write and delete operations over them.
class DefaultTemplateOperationsFactory final : public TemplateOperationsFactory {
public:
    std::shared_ptr<TemplateQueryOperations> createQueryOps(std::shared_ptr<db::Database> database) override {
        return std::make_shared<TemplateQueryOperations>(std::move(database));
    }
    std::shared_ptr<TemplateWriteOperations>
    createWriteOps(std::shared_ptr<TemplateChangelogRecorder> recorder, std::shared_ptr<db::Database> database,
                   std::shared_ptr<TemplateQueryOperations> queryOps) override {
        // The constructor wants database, queries, recorder, an order different from this method's
        // parameters.
        return std::make_shared<TemplateWriteOperations>(std::move(database), std::move(queryOps), std::move(recorder));
    }
    std::shared_ptr<TemplateDeleteOperations>
    createDeleteOps(std::shared_ptr<TemplateChangelogRecorder> recorder, std::shared_ptr<Clock> clock,
                    std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
                    std::shared_ptr<TemplateQueryOperations> queryOps) override {
        // Deletes also get the id generator and the clock, which the write operations do without.
        return std::make_shared<TemplateDeleteOperations>(std::move(database), std::move(queryOps), std::move(recorder),
                                                          std::move(idGenerator), std::move(clock));
    }
    TemplateOperations createAll(std::shared_ptr<TemplateChangelogRecorder> recorder, std::shared_ptr<Clock> clock,
                                 std::shared_ptr<db::Database> database,
                                 std::shared_ptr<IdGenerator> idGenerator) override {
        // The database is copied here, not moved, because the next two calls need it too; a move
        // would leave them a null pointer.
        auto queryOps = createQueryOps(database);
        auto writeOps = createWriteOps(recorder, database, queryOps);
        // Clock and id generator have their last use here and can be moved. The query pointer is
        // still copied, since the returned set needs it.
        auto deleteOps = createDeleteOps(recorder, std::move(clock), database, std::move(idGenerator), queryOps);
        // The order follows the fields of TemplateOperations: query, write, delete. Moving
        // queryOps is fine only now that both other objects hold their own copies.
        return TemplateOperations{std::move(queryOps), std::move(writeOps), std::move(deleteOps)};
    }
};

} // namespace tovrin
