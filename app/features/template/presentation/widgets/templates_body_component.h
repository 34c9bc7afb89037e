#pragma once

#include "core/util/scheduler.h"
#include "features/template/presentation/state/template_state.h"

#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tovrin {

class CreateNewTemplateWidget;
class TemplateActionsInteractor;
class TemplatesListWidget;

// The templates screen's body for each list state: a spinner while loading, the error's text, or the
// heading with the count, the cards (or the empty picture) and the create button. Nothing before the
// first load.
class TemplatesBodyComponent final : public QWidget {
    Q_OBJECT
public:
    // The column of the list stays readable on wide windows.
    static constexpr int kMaxColumnWidth = 720;

    explicit TemplatesBodyComponent(std::shared_ptr<TemplateActionsInteractor> interactor,
                                    std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

    // Where a button floats over this body (its box in this body's coordinates; empty for none). The
    // create button's row keeps clear of it: where the column reaches under it, the row is as tall as
    // the floating button and the create button ends before it, so on a narrow window the two stand side
    // by side instead of one over the other.
    void setFloatingButtonArea(const QRect& area);
    // The room kept between the create button and the floating button.
    static constexpr int kFloatingButtonGap = 12;

    // What is shown for the current state (null for the first state).
    QWidget* content() const { return m_content; }
    QLabel* heading() const { return m_heading; }
    TemplatesListWidget* list() const { return m_list; }
    CreateNewTemplateWidget* createButton() const { return m_createButton; }

private:
    void render();
    QWidget* buildLoaded(const TemplatesLoaded& loaded);
    QWidget* buildError(const QString& message);
    QWidget* buildLoading();
    void keepCreateRowClear();

    std::shared_ptr<TemplateActionsInteractor> m_interactor;
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<TemplateState> m_rendered;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_heading = nullptr;
    TemplatesListWidget* m_list = nullptr;
    CreateNewTemplateWidget* m_createButton = nullptr;
    QWidget* m_createRow = nullptr;
    QRect m_floatingButtonArea;
};

} // namespace tovrin
