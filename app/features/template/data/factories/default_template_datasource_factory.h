/*
 * Declares the data source factory that leaves the making of parts to two injected factories, one
 * for the recorder and one for the operations. Replacing either changes what the data source is
 * built from without touching this class.
 */
#pragma once

#include "features/template/data/factories/template_changelog_recorder_factory.h"
#include "features/template/data/factories/template_datasource_factory.h"
#include "features/template/data/factories/template_operations_factory.h"

namespace tovrin {

// Builds the recorder, then the three operation classes, then the data source.
class DefaultTemplateDatasourceFactory final : public TemplateDatasourceFactory {
public:
    // Both factories must be non-null, as create calls them unchecked.
    DefaultTemplateDatasourceFactory(std::shared_ptr<TemplateChangelogRecorderFactory> recorderFactory,
                                     std::shared_ptr<TemplateOperationsFactory> operationsFactory)
        : m_recorderFactory(std::move(recorderFactory)), m_operationsFactory(std::move(operationsFactory)) {}

    // The pointers are taken by value because create moves them on into the parts it builds.
    std::shared_ptr<TemplateDatasource>
    create(std::shared_ptr<Clock> clock, std::shared_ptr<ChangelogContextProvider> contextProvider,
           std::shared_ptr<db::Database> database, std::shared_ptr<IdGenerator> idGenerator,
           std::shared_ptr<RecordDeleteChangelog> recordDelete, std::shared_ptr<RecordInsertChangelog> recordInsert,
           std::shared_ptr<RecordUpdateChangelog> recordUpdate) override;

private:
    // Used but not consumed by create, so one factory can build several data sources, each asking
    // for a new recorder and new operations.
    std::shared_ptr<TemplateChangelogRecorderFactory> m_recorderFactory;
    std::shared_ptr<TemplateOperationsFactory> m_operationsFactory;
};

} // namespace tovrin
