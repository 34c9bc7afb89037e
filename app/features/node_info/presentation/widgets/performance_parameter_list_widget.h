#pragma once

#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/presentation/widgets/performance_parameter_tile_widget.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;

namespace tovrin {

// The parameters of the performance tab, one tile each in list order, a small gap apart.
class PerformanceParameterListWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 8;

    struct Options {
        QList<PerformanceParameter> parameters;
        // None while a parameter is being added: no tile is marked then.
        std::optional<int> selectedIndex;
        QMap<QString, QString> allLatestValues;
        bool isCut = false;
        // The parameter being renamed or given a value, and the tab's input for it.
        std::optional<QString> inputParameterId;
        PerformanceParameterTileWidget::Input shownInput = PerformanceParameterTileWidget::Input::none;
        QLineEdit* input = nullptr;
        // The actions of the tile at an index.
        std::function<PerformanceParameterTileWidget::Actions(int index, const PerformanceParameter& parameter)>
            actionsFor;
        // Times the tiles' long press; the registry's (or Qt's) when not given.
        std::shared_ptr<Scheduler> scheduler;
    };

    explicit PerformanceParameterListWidget(Options options, QWidget* parent = nullptr);

    const QList<PerformanceParameterTileWidget*>& tiles() const { return m_tiles; }

private:
    QList<PerformanceParameterTileWidget*> m_tiles;
};

} // namespace tovrin
