#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"

#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

QColor nodeTypeContentColor(NodeType type) {
    return type == NodeType::system ? QColor::fromRgba(0xFF0B1031) : QColor::fromRgba(0xFFFFFFFF);
}

NodeOptionsBottomSheetWidget::NodeOptionsBottomSheetWidget(QList<NodeType> nodeTypes,
                                                           std::function<void(NodeType)> onSelected, QWidget* parent)
    : QWidget(parent), m_nodeTypes(std::move(nodeTypes)), m_onSelected(std::move(onSelected)) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kOptionsSheet));
    setAccessibleName(tovrin::tr(QStringLiteral("whatDoYouWantToAdd")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(12);

    m_title = new BottomSheetTitle(tovrin::tr(QStringLiteral("whatDoYouWantToAdd")), this);
    layout->addWidget(m_title);

    for (NodeType type : m_nodeTypes) {
        const QString text = tovrin::tr(QStringLiteral("add")) + QLatin1Char(' ') + localizedName(type);
        const QColor content = nodeTypeContentColor(type);
        auto* row = new InkButton(text, {}, this);
        row->setObjectName(GraphSemanticsIds::addOption(type));
        row->setFillColor(color(type));
        row->setContentColor(content);

        auto* child = new QWidget();
        auto* childLayout = new QHBoxLayout(child);
        childLayout->setContentsMargins(16, 0, 12, 0);
        childLayout->setSpacing(8);
        auto* label = new QLabel(text, child);
        label->setObjectName(QStringLiteral("addNodeOptionText"));
        label->setTextFormat(Qt::PlainText);
        label->setFont(Font().w700().s16().toFont());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, content);
        label->setPalette(palette);
        childLayout->addWidget(label, 1);
        childLayout->addWidget(new CIcon(24, QStringLiteral("assets/icons/plus.svg"), content, child));
        row->setChild(child);

        row->setOnTap([this, type] {
            if (m_onSelected) {
                runGuarded(QStringLiteral("NodeOptionsBottomSheetWidget"), [&] { m_onSelected(type); });
            }
        });
        layout->addWidget(row);
        m_rows.append(row);
    }
}

} // namespace tovrin
