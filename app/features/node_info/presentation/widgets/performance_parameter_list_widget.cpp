/*
 * Turns the options into a column of tiles, one per parameter in list order, and exposes it to
 * assistive technology as a list. For each parameter it works out the latest value, whether the
 * tile hosts the tab's input, and its actions. Tiles are made once, so a changed list needs a new
 * widget.
 */
#include "features/node_info/presentation/widgets/performance_parameter_list_widget.h"

#include "core/presentation/util/accessible_semantics.h"
#include "core/util/translations.h"

#include <QVBoxLayout>

namespace tovrin {

PerformanceParameterListWidget::PerformanceParameterListWidget(Options options, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("performanceParameterList"));
    setAccessibleName(tovrin::tr(QStringLiteral("performance.parameters")));
    AccessibleSemantics::set(this, QAccessible::List);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kGap);
    for (int i = 0; i < options.parameters.size(); ++i) {
        const PerformanceParameter& parameter = options.parameters.at(i);
        const bool withInput = options.inputParameterId && *options.inputParameterId == parameter.id();
        // Stays empty when the map has no entry, which the tile tells apart from an entry with
        // empty text.
        std::optional<QString> latest;
        if (const auto found = options.allLatestValues.constFind(parameter.id());
            found != options.allLatestValues.cend()) {
            latest = found.value();
        }
        // An unset selectedIndex equals no index, so no tile is selected. The shared input goes to
        // the matching tile alone, since a widget has one parent.
        auto* tile = new PerformanceParameterTileWidget(
            parameter, i, options.selectedIndex == i, latest, options.isCut,
            withInput ? options.shownInput : PerformanceParameterTileWidget::Input::none,
            withInput ? options.input : nullptr,
            options.actionsFor ? options.actionsFor(i, parameter) : PerformanceParameterTileWidget::Actions{},
            options.scheduler, this);
        column->addWidget(tile);
        m_tiles.append(tile);
    }
}

} // namespace tovrin
