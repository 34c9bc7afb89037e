/*
 * Gives a node type its translated name and its colour. Both switches list the types without a
 * default, so a compiler that checks enum switches can point out a type left out.
 */
#include "core/presentation/extensions/node_type_presentation.h"

#include "core/util/translations.h"

namespace tovrin {

QString localizedName(NodeType type) {
    switch (type) {
    case NodeType::main:
        return tr(QStringLiteral("main"));
    case NodeType::system:
        return tr(QStringLiteral("system"));
    case NodeType::subsystem:
        return tr(QStringLiteral("subsystem"));
    case NodeType::item:
        return tr(QStringLiteral("item"));
    case NodeType::part:
        return tr(QStringLiteral("part"));
    case NodeType::none:
        return QString();
    }
    return QString();
}

QColor color(NodeType type) {
    switch (type) {
    case NodeType::main:
        // fromRgba() takes 0xAARRGGBB; the leading FF makes the colour opaque.
        return QColor::fromRgba(0xFFDC3C20);
    case NodeType::system:
        return QColor::fromRgba(0xFFEEC43F);
    case NodeType::subsystem:
        return QColor::fromRgba(0xFF5770BF);
    case NodeType::item:
        return QColor::fromRgba(0xFF84AB54);
    case NodeType::part:
        return QColor::fromRgba(0xFF8D8D8D);
    case NodeType::none:
        return QColor::fromRgba(0xFF4B5565);
    }
    // Reached only by a value outside the cases above, which gets the colour of `none`.
    return QColor::fromRgba(0xFF4B5565);
}

} // namespace tovrin
