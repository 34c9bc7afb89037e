#pragma once

#include "core/util/scheduler.h"
#include "features/template/presentation/state/template_state.h"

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
    // The room kept free on each side of the column.
    static constexpr int kColumnSideMargin = 24;
    // The column's width in a body that wide.
    static int columnWidth(int bodyWidth);

    explicit TemplatesBodyComponent(std::shared_ptr<TemplateActionsInteractor> interactor,
                                    std::shared_ptr<Scheduler> scheduler = nullptr, QWidget* parent = nullptr);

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

    std::shared_ptr<TemplateActionsInteractor> m_interactor;
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<TemplateState> m_rendered;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_heading = nullptr;
    TemplatesListWidget* m_list = nullptr;
    CreateNewTemplateWidget* m_createButton = nullptr;
};

} // namespace tovrin
