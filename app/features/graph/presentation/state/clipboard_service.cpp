/*
 * Keeps at most one cut or copied node in memory and publishes what changes. Cutting and copying
 * both build a full entry and hand it to replace, which stores it and then publishes it; clearing
 * and a change of project empty the store and publish std::nullopt. The queries read only the
 * stored entry, so they answer for the latest call even before the stream has delivered it.
 */
#include "features/graph/presentation/state/clipboard_service.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

// A null controller is swapped for a fresh one, so the later calls can use m_controller without a
// check.
ClipboardService::ClipboardService(std::shared_ptr<StreamController<EntryChange>> controller)
    : m_controller(controller ? std::move(controller) : std::make_shared<StreamController<EntryChange>>()),
      m_log(AppLogger::tag(QStringLiteral("ClipboardService"))) {}

void ClipboardService::replace(ClipboardEntry entry) {
    // Stored as a copy first, because the next line moves the entry into the stream.
    m_entry = entry;
    m_controller->add(EntryChange(std::move(entry)));
}

void ClipboardService::cutNode(const QString& nodeId, const QString& nodeName, NodeType nodeType,
                               const QString& parentId, const QString& projectId) {
    replace(ClipboardEntry{nodeId, nodeName, nodeType, projectId, parentId, ClipboardOperation::cut, true});
    m_log->i(QStringLiteral("Node cut to clipboard"), Json{{"nodeId", nodeId}, {"nodeType", nodeTypeValue(nodeType)}});
}

void ClipboardService::copyNode(bool includeChildren, const QString& nodeId, const QString& nodeName, NodeType nodeType,
                                const QString& parentId, const QString& projectId) {
    // Must be looked at before replace, which overwrites the pending cut.
    if (m_entry && m_entry->operation == ClipboardOperation::cut) {
        m_log->d(QStringLiteral("Copy overrides previous Cut operation"));
    }
    replace(ClipboardEntry{nodeId, nodeName, nodeType, projectId, parentId, ClipboardOperation::copy, includeChildren});
    m_log->i(QStringLiteral("Node copied to clipboard"),
             Json{{"nodeId", nodeId}, {"nodeType", nodeTypeValue(nodeType)}, {"includeChildren", includeChildren}});
}

bool ClipboardService::canPasteTo(NodeType targetType) const {
    return m_entry.has_value() && acceptableChildTypes(targetType).contains(m_entry->nodeType);
}

bool ClipboardService::hasCutNode(const QString& nodeId) const {
    return m_entry.has_value() && m_entry->operation == ClipboardOperation::cut && m_entry->nodeId == nodeId;
}

std::optional<QString> ClipboardService::cutNodeId() const {
    if (m_entry && m_entry->operation == ClipboardOperation::cut) {
        return m_entry->nodeId;
    }
    return std::nullopt;
}

bool ClipboardService::isSameParent(const QString& nodeId) const {
    // An empty nodeId matches an entry that was taken from a node without parent.
    return m_entry.has_value() && m_entry->parentId == nodeId;
}

void ClipboardService::clear() {
    if (!m_entry) {
        return;
    }
    m_log->d(QStringLiteral("Clipboard cleared"));
    m_entry.reset();
    m_controller->add(EntryChange());
}

void ClipboardService::onProjectChanged(const QString& projectId) {
    // With nothing held this returns early, so no log line claims a clearing.
    if (!m_entry || m_entry->projectId == projectId) {
        return;
    }
    m_log->d(QStringLiteral("Project changed — clearing clipboard"));
    clear();
}

} // namespace tovrin
