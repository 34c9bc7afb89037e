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
// icon. A click starts editing it; a right click or a press on the options icon opens its options at the
// pointer; dragging it (or a long press) moves it. From the keyboard it is a stop of its own: Enter or
// F2 edits, Alt+Up and Alt+Down move it, the menu key or Shift+F10 opens its options. Assistive
// technology has the same as actions.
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
        // Moves the row one place up (-1) or down (+1); empty where it cannot move.
        std::function<void(int step)> onMove;
    };

    NameplateParameterDisplayRowWidget(const GeneralData& row, int index, Actions actions,
                                       std::shared_ptr<Scheduler> scheduler, QWidget* parent = nullptr);

    int index() const { return m_index; }
    const QString& rowId() const { return m_rowId; }
    QLabel* keyLabel() const { return m_key; }
    QLabel* valueLabel() const { return m_value; }
    SvgIconButton* optionsButton() const { return m_options; }

    // "—": how an empty value shows.
    static QString emptyValueText();

    // Opens the options under the options icon, for the keyboard and assistive technology.
    void openOptionsHere();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startDrag(QPoint globalPosition);

    QString m_rowId;
    int m_index;
    Actions m_actions;
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_longPress;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressedAt;
    QLabel* m_key = nullptr;
    QLabel* m_value = nullptr;
    SvgIconButton* m_options = nullptr;
};

} // namespace tovrin
