#pragma once

#include "core/util/scheduler.h"
#include "features/node_info/domain/entities/performance_parameter.h"

#include <QFrame>
#include <QPoint>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;

namespace tovrin {

class SvgIconButton;

// One parameter of the performance tab: its name, its newest value and, at the right end, the options
// icon (or, while a value is being typed for it, the check icon that submits the value). The border is
// accented while the tile is selected. The name or the value area shows the tab's input instead while
// this parameter is being renamed or given a value.
//
// Taps: anywhere on an unselected tile selects it; on the selected tile the name starts a rename, the
// value area starts a new value and anything else selects it again. A right click or a long press opens
// the options. From the keyboard a tile is a stop of its own: Space selects it, Enter starts a new value
// for it, F2 renames it, the menu key or Shift+F10 opens its options; assistive technology has the same as
// actions.
class PerformanceParameterTileWidget final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kCornerRadius = 10;
    static constexpr int kMinHeight = 52;
    // The stored length of a name or a value.
    static constexpr int kMaxInputLength = 50;
    static constexpr std::chrono::milliseconds kLongPressDelay{500};

    enum class Input { none, name, value };

    struct Actions {
        std::function<void()> onSelect;
        std::function<void()> onTapName;
        std::function<void()> onTapValue;
        std::function<void()> onSubmitValue;
        std::function<void(QPoint globalPosition)> onOptions;
        // A new value for this parameter, selected or not (the keyboard's way to the value area).
        std::function<void()> onEnterValue;
    };

    // `input` is the tab's rename or value input, given only with Input::name or Input::value. The
    // scheduler times the long press; without one the registry's (or Qt's) is used.
    PerformanceParameterTileWidget(const PerformanceParameter& parameter, int index, bool isSelected,
                                   std::optional<QString> latestValue, bool isCut, Input shownInput, QLineEdit* input,
                                   Actions actions, std::shared_ptr<Scheduler> scheduler = nullptr,
                                   QWidget* parent = nullptr);

    const QString& parameterId() const { return m_parameterId; }
    int index() const { return m_index; }
    bool isSelected() const { return m_selected; }
    Input shownInput() const { return m_shownInput; }
    // Null while the input shows in their place.
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* valueLabel() const { return m_valueLabel; }
    QWidget* nameArea() const { return m_nameArea; }
    QWidget* valueArea() const { return m_valueArea; }
    // Null when not shown (the options icon is not offered while the node is cut).
    SvgIconButton* optionsButton() const { return m_options; }
    SvgIconButton* submitButton() const { return m_submit; }

    // The value area's text without a newest value: "value" on the selected tile, "—" on the others.
    static QString placeholderText(bool isSelected);

    // Opens the options under the options icon, for the keyboard and assistive technology.
    void openOptionsHere();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void run(const std::function<void()>& action);

    QString m_parameterId;
    int m_index;
    bool m_selected;
    bool m_isCut;
    Input m_shownInput;
    Actions m_actions;
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_longPressTimer;
    bool m_pressed = false;
    bool m_longPressed = false;
    QWidget* m_nameArea = nullptr;
    QWidget* m_valueArea = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_valueLabel = nullptr;
    SvgIconButton* m_options = nullptr;
    SvgIconButton* m_submit = nullptr;
};

} // namespace tovrin
