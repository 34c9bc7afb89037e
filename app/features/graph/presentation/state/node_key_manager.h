#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace tovrin {

// Identifies the view of one node on screen: the view that shows the node attaches itself, and whoever
// holds the key (the search, gliding the graph to a hit) finds the view through it while it lives.
class NodeViewKey {
public:
    explicit NodeViewKey(QString nodeId) : m_nodeId(std::move(nodeId)) {}

    const QString& nodeId() const { return m_nodeId; }
    // The view that bears the key now, or null when none does (never shown, or gone).
    QObject* view() const { return m_view.data(); }
    void attach(QObject* view) { m_view = view; }

private:
    QString m_nodeId;
    QPointer<QObject> m_view;
};

// The keys of the node views, one per node id, for the whole process (main thread only). Entries are
// never removed, so a node shown again gets the key it had.
class NodeKeyManager {
public:
    static NodeKeyManager& instance();

    // Stores key for the id and returns it.
    std::shared_ptr<NodeViewKey> setKey(const QString& nodeId, std::shared_ptr<NodeViewKey> key);
    // The key stored for the id, or null.
    std::shared_ptr<NodeViewKey> keyFor(const QString& nodeId) const;
    // The stored key, or a new one stored for the id.
    std::shared_ptr<NodeViewKey> keyOrNew(const QString& nodeId);

private:
    NodeKeyManager() = default;

    QHash<QString, std::shared_ptr<NodeViewKey>> m_keys;
};

} // namespace tovrin
