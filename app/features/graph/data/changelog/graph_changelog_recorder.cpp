/*
 * Turns node and relation models into field maps and passes them to the base recorder's insert and
 * update calls, tagged with the object type. The model's own id becomes the record's object id.
 */
#include "features/graph/data/changelog/graph_changelog_recorder.h"

namespace tovrin {

GraphChangelogRecorder::GraphChangelogRecorder(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                               std::shared_ptr<RecordInsertChangelog> insert,
                                               std::shared_ptr<RecordUpdateChangelog> update,
                                               std::shared_ptr<RecordDeleteChangelog> deletion)
    : BaseChangelogRecorder(QStringLiteral("GraphChangelogRecorder"), std::move(contextProvider), std::move(insert),
                            std::move(update), std::move(deletion)) {}

void GraphChangelogRecorder::recordNodeInsert(const NodeModel& model) {
    recordInsert(model.id(), QString::fromLatin1(kNodesObjectType), m_mapper.nodeModelToMap(model));
}

void GraphChangelogRecorder::recordRelationInsert(const RelationModel& model) {
    recordInsert(model.id(), QString::fromLatin1(kRelationsObjectType), m_mapper.relationModelToMap(model));
}

// The new map goes first and the old one second, with the id after them, unlike the insert calls.
// Both maps have the same type, so swapping them would compile and reverse the change.
void GraphChangelogRecorder::recordNodeUpdate(const NodeModel& model, const db::Node& oldRow) {
    recordUpdate(m_mapper.nodeModelToMap(model), m_mapper.rowNodeToMap(oldRow), model.id(),
                 QString::fromLatin1(kNodesObjectType));
}

} // namespace tovrin
