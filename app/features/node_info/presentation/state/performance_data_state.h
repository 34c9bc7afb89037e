#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/node_info/domain/entities/performance_parameter.h"
#include "features/node_info/domain/entities/performance_value.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tovrin {

struct PerformanceDataInitial {
    bool operator==(const PerformanceDataInitial&) const = default;
};
struct PerformanceDataLoading {
    bool operator==(const PerformanceDataLoading&) const = default;
};
// The node's parameters in sort order, the selected one (0 after every load) with its up to three
// newest values (newest first), and the text of every parameter's newest value (none for a parameter
// without values).
struct PerformanceDataLoaded {
    QList<PerformanceParameter> parameters;
    int selectedIndex = 0;
    QList<PerformanceValue> latestValues;
    QMap<QString, QString> allLatestValues;

    // The parameters are replaced only by a new load.
    struct Changes {
        std::optional<int> selectedIndex;
        std::optional<QList<PerformanceValue>> latestValues;
        std::optional<QMap<QString, QString>> allLatestValues;
    };
    PerformanceDataLoaded copyWith(const Changes& changes) const;

    bool operator==(const PerformanceDataLoaded&) const = default;
};
struct PerformanceDataError {
    QString message;
    bool operator==(const PerformanceDataError&) const = default;
};

// The state of one node's performance parameters.
class PerformanceDataState
    : public VariantState<PerformanceDataInitial, PerformanceDataLoading, PerformanceDataLoaded, PerformanceDataError> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
