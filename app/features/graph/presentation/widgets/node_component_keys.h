#pragma once

#include <QString>

namespace tovrin {

// The identifiers of a graph node's buttons, for accessibility tools and automation.
class NodeComponentKeys {
public:
    NodeComponentKeys() = delete;

    static QString nodePlusKey(const QString& nodeId) { return QStringLiteral("nodePlusButton_") + nodeId; }
    static QString nodeMoreKey(const QString& nodeId) { return QStringLiteral("nodeMoreButton_") + nodeId; }
};

} // namespace tovrin
