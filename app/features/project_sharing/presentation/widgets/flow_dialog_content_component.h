#pragma once

#include "features/project_sharing/presentation/state/join_project_state.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {

class FlowDialogFormStepComponent;
class KeyedStepSwitcher;

// What the manual connection dialog's steps can ask for.
struct FlowDialogActions {
    std::function<void()> submit;
    std::function<void()> close;
    std::function<void()> retry;
    std::function<void()> editDetails;
    std::function<void()> cancel;
    std::function<void()> join;
};

// The manual connection dialog's step for the join state: loading, found, syncing, synced, an error with
// "retry" and "editDetails", or the form. It is rebuilt only when the state changes by value; a change of
// step cross-fades over 220 ms with the height reveal, while a new state of the same step updates it in
// place (the form keeps its fields, the syncing bar moves on) or replaces it at once.
class FlowDialogContentComponent final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kSwitchDuration{220};

    // Called with every new form step, so the dialog can give it the typed values it keeps.
    using FormCreated = std::function<void(FlowDialogFormStepComponent*)>;

    FlowDialogContentComponent(FlowDialogActions actions, FormCreated formCreated, bool syncFeatureOn,
                               QWidget* parent = nullptr);

    void setState(const JoinProjectState& state);

    // "loading", "found", "syncing", "synced", "error" or "form".
    static QString stepKeyFor(const JoinProjectState& state);

    const std::optional<JoinProjectState>& state() const { return m_state; }
    QString stepKey() const;
    QWidget* stepView() const;
    // The form step while it is shown, else null.
    FlowDialogFormStepComponent* form() const;
    KeyedStepSwitcher* switcher() const { return m_switcher; }
    // How many times the content followed a new state.
    int rebuildCount() const { return m_rebuilds; }

private:
    QWidget* buildStep(const JoinProjectState& state);
    QWidget* buildError(const QString& title, const QString& message);
    QWidget* buildLoading(const QString& textKey);

    FlowDialogActions m_actions;
    FormCreated m_formCreated;
    bool m_syncFeatureOn;
    KeyedStepSwitcher* m_switcher = nullptr;
    std::optional<JoinProjectState> m_state;
    int m_rebuilds = 0;
};

} // namespace tovrin
