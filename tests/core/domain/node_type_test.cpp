/*
 * Fixes the text forms, tree rules and permissions of the node types, and checks that the separate
 * graph node type agrees with them. The tests walk the lists of all types, so a type added to
 * those lists is included in the round trip and permission checks. The stored texts and the
 * allowed children are written out as literal tables and have to be updated by hand.
 */
#include "core/domain/entities/graph_node_type.h"
#include "core/domain/entities/node_type.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(NodeTypeTest, StoredTextsAreTheNamesInDeclarationOrder) {
    QStringList texts;
    for (const NodeType type : kAllNodeTypes) {
        texts << nodeTypeValue(type);
        // Each stored text must lead back to its own type. Since unknown text gives none, a type
        // missing from the parser would show up here.
        EXPECT_EQ(nodeTypeFromString(nodeTypeValue(type)), type);
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("main"), QStringLiteral("system"), QStringLiteral("subsystem"),
                                  QStringLiteral("item"), QStringLiteral("part"), QStringLiteral("none")}));
    // The first and last numeric values are fixed too, so inserting or reordering enumerators
    // fails even if the texts are still right.
    EXPECT_EQ(static_cast<int>(NodeType::main), 0);
    EXPECT_EQ(static_cast<int>(NodeType::none), 5);
}

TEST(NodeTypeTest, FromStringMatchesExactlyAndFallsBackToNone) {
    EXPECT_EQ(nodeTypeFromString(QStringLiteral("subsystem")), NodeType::subsystem);
    // Matching is exact: another case, an unknown word or a leading space all give none and no
    // error.
    EXPECT_EQ(nodeTypeFromString(QStringLiteral("Main")), NodeType::none);
    EXPECT_EQ(nodeTypeFromString(QString()), NodeType::none);
    EXPECT_EQ(nodeTypeFromString(QStringLiteral("")), NodeType::none);
    EXPECT_EQ(nodeTypeFromString(QStringLiteral("pump")), NodeType::none);
    EXPECT_EQ(nodeTypeFromString(QStringLiteral(" item")), NodeType::none);
}

TEST(NodeTypeTest, ChildTypesFollowTheTreeLevels) {
    // Subsystems and items may contain their own kind, so the tree has no fixed depth. The root
    // type is never a permitted child, and parts and none take no children. Lists compare in
    // order, so the sequence of the child types matters as well.
    const std::vector<std::pair<NodeType, QList<NodeType>>> table = {
        {NodeType::main, {NodeType::system}},
        {NodeType::system, {NodeType::subsystem, NodeType::item}},
        {NodeType::subsystem, {NodeType::subsystem, NodeType::item}},
        {NodeType::item, {NodeType::item, NodeType::part}},
        {NodeType::part, {}},
        {NodeType::none, {}},
    };
    for (const auto& [parent, children] : table) {
        EXPECT_EQ(acceptableChildTypes(parent), children) << nodeTypeValue(parent).toStdString();
    }
}

TEST(NodeTypeTest, OnlyTheRootCanBeNeitherCopiedNorDeleted) {
    for (const NodeType type : kAllNodeTypes) {
        // Even none can be copied and deleted; the root is the single exception.
        const bool isRoot = type == NodeType::main;
        EXPECT_EQ(canCopy(type), !isRoot) << nodeTypeValue(type).toStdString();
        EXPECT_EQ(canDelete(type), !isRoot) << nodeTypeValue(type).toStdString();
    }
}

TEST(GraphNodeTypeTest, MirrorsNodeTypeWithItsOwnTextForm) {
    // The loop uses one index for both lists, so their sizes must match before it starts; hence
    // the assertion that stops the test.
    ASSERT_EQ(kAllGraphNodeTypes.size(), kAllNodeTypes.size());
    for (std::size_t i = 0; i < kAllNodeTypes.size(); ++i) {
        const GraphNodeType type = kAllGraphNodeTypes[i];
        EXPECT_EQ(graphNodeTypeValue(type), nodeTypeValue(kAllNodeTypes[i]));
        EXPECT_EQ(canCopy(type), canCopy(kAllNodeTypes[i]));
        EXPECT_EQ(canDelete(type), canDelete(kAllNodeTypes[i]));
        EXPECT_EQ(graphNodeTypeFromString(graphNodeTypeValue(type)), type);
    }
    // This form carries the type name in front and differs from the stored text, which is just
    // "subsystem".
    EXPECT_EQ(graphNodeTypeToString(GraphNodeType::subsystem), QStringLiteral("GraphNodeType.subsystem"));
    EXPECT_EQ(graphNodeTypeToString(GraphNodeType::none), QStringLiteral("GraphNodeType.none"));
    EXPECT_EQ(graphNodeTypeFromString(QStringLiteral("Main")), GraphNodeType::none);
    EXPECT_EQ(graphNodeTypeFromString(QString()), GraphNodeType::none);
    EXPECT_EQ(graphNodeTypeFromString(QStringLiteral("item")), GraphNodeType::item);
}

} // namespace
} // namespace tovrin
