#pragma once

#include "core/util/scheduler.h"
#include "features/node_info/domain/entities/general_data.h"
#include "features/node_info/presentation/widgets/nameplate_drag_handle.h"

#include <QPoint>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;

namespace tovrin {

class SvgIconButton;

// A nameplate parameter as shown: the drag dots, the key, the value ("—" when empty) and the options
// icon. A tap starts editing it; a right click or a press on the options icon opens its options at the
// pointer; a long press anywhere starts dragging it.
class NameplateParameterDisplayRowWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLongPress{500};
    static constexpr int kMaxLines = 10;
    static constexpr int kFontPointSize = 12;

    struct Actions {
        std::function<void()> onStartEditing;
        std::function<void(QPoint globalPosition)> onOptions;
        NameplateDragHandle::Callbacks drag;
    };

    NameplateParameterDisplayRowWidget(const GeneralData& row, int index, Actions actions,
                                       std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    int index() const { return m_index; }
    QLabel* keyLabel() const { return m_key; }
    QLabel* valueLabel() const { return m_value; }
    SvgIconButton* optionsButton() const { return m_options; }

    // "—": how an empty value shows.
    static QString emptyValueText();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_index;
    Actions m_actions;
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_longPress;
    bool m_pressed = false;
    bool m_dragging = false;
    QLabel* m_key = nullptr;
    QLabel* m_value = nullptr;
    SvgIconButton* m_options = nullptr;
};

} // namespace tovrin
