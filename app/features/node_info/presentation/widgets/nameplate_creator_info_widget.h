#pragma once

#include "features/node_info/presentation/state/general_data_state.h"

#include <QWidget>

class QLabel;

namespace tovrin {

// Who created the node's first nameplate parameter and when: the time, then "created by" and the
// creator's name (or "unknown device"). Empty while the node has no parameters.
class NameplateCreatorInfoWidget final : public QWidget {
    Q_OBJECT
public:
    explicit NameplateCreatorInfoWidget(const GeneralDataLoaded& state, QWidget* parent = nullptr);

    // Null when there is no creation time.
    QLabel* timeLabel() const { return m_time; }
    QLabel* creatorLabel() const { return m_creator; }

private:
    QLabel* m_time = nullptr;
    QLabel* m_creator = nullptr;
};

} // namespace tovrin
