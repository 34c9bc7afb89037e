#pragma once

#include "core/domain/entities/node_type.h"
#include "core/util/stream.h"
#include "features/graph/presentation/state/clipboard_entry.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class TaggedLogger;

// The application's one-entry node clipboard for the cut, copy and paste actions of the project
// screen (not the operating system's clipboard). Every change is published on a broadcast stream,
// delivered after the current task: the new entry after a cut or copy, std::nullopt after a clear. A
// listener that subscribes later sees no earlier change; it reads currentEntry() instead. Pasting does
// not change the clipboard: the paste action clears a cut entry itself. One instance serves the whole
// application; its stream is never closed.
class ClipboardService {
public:
    using EntryChange = std::optional<ClipboardEntry>;

    explicit ClipboardService(
        std::shared_ptr<StreamController<EntryChange>> controller = std::make_shared<StreamController<EntryChange>>());
    ClipboardService(const ClipboardService&) = delete;
    ClipboardService& operator=(const ClipboardService&) = delete;

    // The entry held now, if any.
    const std::optional<ClipboardEntry>& currentEntry() const { return m_entry; }

    // Holds the node as cut, always with its children, in place of any earlier entry.
    void cutNode(const QString& nodeId, const QString& nodeName, NodeType nodeType, const QString& parentId,
                 const QString& projectId);
    // Holds the node as copied, in place of any earlier entry (a pending cut becomes this copy).
    void copyNode(bool includeChildren, const QString& nodeId, const QString& nodeName, NodeType nodeType,
                  const QString& parentId, const QString& projectId);

    // Whether the held node's type may be a child of a node of targetType; false while nothing is held.
    // Neither the operation nor the project is looked at.
    bool canPasteTo(NodeType targetType) const;
    // Whether the held entry is a cut of exactly this node.
    bool hasCutNode(const QString& nodeId) const;
    // The id of the node held as cut; std::nullopt for a copy or when nothing is held.
    std::optional<QString> cutNodeId() const;
    // Whether an entry is held and its parent id equals nodeId.
    bool isSameParent(const QString& nodeId) const;

    // Forgets the entry and publishes std::nullopt; publishes nothing when nothing is held.
    void clear();
    // Forgets an entry that belongs to another project; keeps one of this project.
    void onProjectChanged(const QString& projectId);

    // The broadcast stream of entry changes.
    Stream<EntryChange> stream() const { return m_controller->stream(); }

private:
    void replace(ClipboardEntry entry);

    std::shared_ptr<StreamController<EntryChange>> m_controller;
    std::optional<ClipboardEntry> m_entry;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
