#pragma once

#include "core/shared/changelog/base_changelog_recorder.h"
#include "features/template/data/mappers/template_mapper.h"

#include <memory>

namespace tovrin {

// Change records of templates ("projects") and their main nodes ("nodes"). The project id is always
// passed explicitly, so the project open on screen plays no part. Synchronous: call inside the
// transaction that writes the row.
class TemplateChangelogRecorder final : public BaseChangelogRecorder {
public:
    static constexpr const char* kProjectsObjectType = "projects";
    static constexpr const char* kNodesObjectType = "nodes";

    TemplateChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                              std::shared_ptr<RecordInsertChangelog> insert,
                              std::shared_ptr<RecordUpdateChangelog> update,
                              std::shared_ptr<RecordDeleteChangelog> deletion, std::shared_ptr<TemplateMapper> mapper);

    void recordTemplateInsert(const TemplateModel& model);
    void recordTemplateUpdate(const TemplateModel& model, const db::Project& oldRow);
    void recordNodeInsert(const NodeModel& nodeModel);
    void recordNodeUpdate(const NodeModel& nodeModel, const db::Node& oldRow);

private:
    std::shared_ptr<TemplateMapper> m_mapper;
};

} // namespace tovrin
