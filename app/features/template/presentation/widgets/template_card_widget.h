#pragma once

#include "core/util/scheduler.h"
#include "features/template/domain/entities/template_entity.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMenu;

namespace tovrin {

class SvgIconButton;

// What a card offers for its template; each action is given the template.
struct TemplateCardActions {
    using Action = std::function<void(const TemplateEntity&)>;
    Action onOpen;
    Action onRename;
    Action onDuplicate;
    Action onShare;
    Action onDelete;
};

// One template in the list: its name and an options button. A click, Enter or Space opens the template;
// the options button (as the pointer goes down), a secondary click, a long press or the Menu key opens
// its menu. To assistive tools it is a list item with the same two actions.
class TemplateCardWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLongPressDelay{500};

    // The scheduler times the long press; without one the registry's (or Qt's) is used.
    TemplateCardWidget(TemplateEntity templateEntity, TemplateCardActions actions,
                       std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    const TemplateEntity& templateEntity() const { return m_template; }
    SvgIconButton* optionsButton() const { return m_options; }
    QLabel* nameLabel() const { return m_name; }

    // Opens the menu with the press at globalPosition (rename, duplicate, share, delete).
    QMenu* openMenu(QPoint globalPosition);
    // Where the menu opens from the keyboard or an assistive tool: by the options button.
    QPoint menuPosition() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Runs an action on a later turn of the loop: the action may rebuild the list this card is in.
    void runLater(const TemplateCardActions::Action& action);

    TemplateEntity m_template;
    TemplateCardActions m_actions;
    std::shared_ptr<Scheduler> m_scheduler;
    QLabel* m_name = nullptr;
    SvgIconButton* m_options = nullptr;
    Timer m_longPressTimer;
    bool m_pressed = false;
    bool m_longPressed = false;
    bool m_hovered = false;
};

} // namespace tovrin
