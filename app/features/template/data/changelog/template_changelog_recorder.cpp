/*
 * Turns template and node writes into change records. Each method has the mapper flatten the
 * model, and for updates the old row too, into field maps, then hands these to the base recorder
 * with the record's id, its object type and the project id.
 */
#include "features/template/data/changelog/template_changelog_recorder.h"

namespace tovrin {

TemplateChangelogRecorder::TemplateChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                     std::shared_ptr<RecordInsertChangelog> insert,
                                                     std::shared_ptr<RecordUpdateChangelog> update,
                                                     std::shared_ptr<RecordDeleteChangelog> deletion,
                                                     std::shared_ptr<TemplateMapper> mapper)
    : BaseChangelogRecorder(QStringLiteral("TemplateChangelogRecorder"), std::move(contextProvider), std::move(insert),
                            std::move(update), std::move(deletion)),
      m_mapper(std::move(mapper)) {}

void TemplateChangelogRecorder::recordTemplateInsert(const TemplateModel& model) {
    // The id is passed twice, as the record and as the project, because a template is itself a row
    // of projects.
    recordInsert(model.id(), QString::fromLatin1(kProjectsObjectType), m_mapper->templateToMap(model), model.id());
}

void TemplateChangelogRecorder::recordTemplateUpdate(const TemplateModel& model, const db::Project& oldRow) {
    // The new fields come first and the old ones second; swapped, the record would describe the
    // change backwards. The caller must have read oldRow before overwriting the row.
    recordUpdate(m_mapper->templateToMap(model), m_mapper->templateToMap(oldRow), model.id(),
                 QString::fromLatin1(kProjectsObjectType), model.id());
}

void TemplateChangelogRecorder::recordNodeInsert(const NodeModel& nodeModel) {
    // Unlike a template, a node has an id apart from its project's, so the record is filed under
    // nodeModel.projectId().
    recordInsert(nodeModel.id(), QString::fromLatin1(kNodesObjectType), m_mapper->nodeModelToMap(nodeModel),
                 nodeModel.projectId());
}

void TemplateChangelogRecorder::recordNodeUpdate(const NodeModel& nodeModel, const db::Node& oldRow) {
    // The old side is only compared as fields; the ids come from the new model, so both arguments
    // must describe the same node.
    recordUpdate(m_mapper->nodeModelToMap(nodeModel), m_mapper->rowNodeToMap(oldRow), nodeModel.id(),
                 QString::fromLatin1(kNodesObjectType), nodeModel.projectId());
}

} // namespace tovrin
