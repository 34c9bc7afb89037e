/*
 * Assembles a complete template data source in three steps, each consuming the result of the one
 * before: the recorder, the operations that write through it, and the data source over those
 * operations.
 */
#include "features/template/data/factories/default_template_datasource_factory.h"

#include "features/template/data/datasources/template_datasource_impl.h"

namespace tovrin {

std::shared_ptr<TemplateDatasource> DefaultTemplateDatasourceFactory::create(
    std::shared_ptr<Clock> clock, std::shared_ptr<ChangelogContextProvider> contextProvider,
    std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
    std::shared_ptr<RecordDeleteChangelog> recordDelete, std::shared_ptr<RecordInsertChangelog> recordInsert,
    std::shared_ptr<RecordUpdateChangelog> recordUpdate) {
    // The delete writer comes first among the three in this method's parameters but last in the
    // recorder factory's, so match them by type, not by position.
    auto recorder = m_recorderFactory->create(std::move(contextProvider), std::move(recordInsert),
                                              std::move(recordUpdate), std::move(recordDelete));
    // The recorder must exist by now, because the write and delete operations are built with it.
    TemplateOperations operations = m_operationsFactory->createAll(std::move(recorder), std::move(clock),
                                                                   std::move(database), std::move(idGenerator));
    // The data source takes delete, query, write, while the struct lists query, write, delete;
    // moving each member by name keeps them apart.
    return createTemplateDatasource(std::move(operations.deleteOps), std::move(operations.queryOps),
                                    std::move(operations.writeOps));
}

} // namespace tovrin
