/*
 * Turns each join state into the widget the manual connection dialog shows. setState drops a state
 * equal to the last one, maps the new one to a step key, and then either updates the current step
 * in place or has buildStep make a new widget for the switcher. The current key lives in the
 * switcher and not in this class, so stepKey, form and setState all read it from there. User
 * actions leave through the callbacks in m_actions, which are handed to the steps as they are
 * built.
 */
#include "features/project_sharing/presentation/widgets/flow_dialog_content_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/state/join_event_router.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_form_step_component.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_synced_step_widget.h"
#include "features/project_sharing/presentation/widgets/flow_dialog_syncing_step_widget.h"
#include "features/project_sharing/presentation/widgets/join_flow_step_widgets.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// These keys are what the switcher stores and what setState and form compare against, so a step
// must be set and tested with the same constant.
const QString kFlowStepLoading = QStringLiteral("loading");
const QString kFlowStepFound = QStringLiteral("found");
const QString kFlowStepSyncing = QStringLiteral("syncing");
const QString kFlowStepSynced = QStringLiteral("synced");
const QString kFlowStepError = QStringLiteral("error");
const QString kFlowStepForm = QStringLiteral("form");

// The three waiting states and what each says.
std::optional<QString> flowLoadingTextKey(const JoinProjectState& state) {
    if (state.is<JoinProjectQrValidating>()) {
        return QStringLiteral("validatingQrStatus");
    }
    if (state.is<JoinProjectConnecting>()) {
        return QStringLiteral("connectingToHost");
    }
    if (state.is<JoinProjectWaitingApproval>()) {
        return QStringLiteral("waitingForApproval");
    }
    return std::nullopt;
}

} // namespace

FlowDialogContentComponent::FlowDialogContentComponent(FlowDialogActions actions, FormCreated formCreated,
                                                       bool syncFeatureOn, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)), m_formCreated(std::move(formCreated)),
      m_syncFeatureOn(syncFeatureOn) {
    setObjectName(QStringLiteral("FlowDialogContentComponent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No step is built yet: m_state stays empty until the first setState call, which therefore
    // can't be dropped as a repeat.
    m_switcher = new KeyedStepSwitcher(kSwitchDuration, KeyedStepSwitcher::Transition::heightReveal, this);
    m_switcher->setObjectName(QStringLiteral("flowDialogStepSwitcher"));
    layout->addWidget(m_switcher);
}

QString FlowDialogContentComponent::stepKeyFor(const JoinProjectState& state) {
    // All three waiting states share one key, so going from connecting to waiting for approval
    // stays on the loading step and only changes its text.
    if (flowLoadingTextKey(state)) {
        return kFlowStepLoading;
    }
    if (state.is<JoinProjectFound>()) {
        return kFlowStepFound;
    }
    if (state.is<JoinProjectSyncing>()) {
        return kFlowStepSyncing;
    }
    if (state.is<JoinProjectQrComplete>()) {
        return kFlowStepSynced;
    }
    if (state.is<JoinProjectError>() || state.is<JoinProjectRejected>() || state.is<JoinProjectInvalidQr>() ||
        state.is<JoinProjectOwnerDisconnected>()) {
        return kFlowStepError;
    }
    // Any state not named above shows the form, as at the end of buildStep. Both functions must
    // sort a state the same way, or the switcher would hold a widget under the wrong key.
    return kFlowStepForm;
}

QString FlowDialogContentComponent::stepKey() const {
    return m_switcher->currentKey();
}

QWidget* FlowDialogContentComponent::stepView() const {
    return m_switcher->currentView();
}

FlowDialogFormStepComponent* FlowDialogContentComponent::form() const {
    // The key is checked first, so the result is null as soon as another step is current.
    return stepKey() == kFlowStepForm ? qobject_cast<FlowDialogFormStepComponent*>(stepView()) : nullptr;
}

void FlowDialogContentComponent::setState(const JoinProjectState& state) {
    // A repeated state neither counts as a rebuild nor touches the step: progress 3 of 10 reported
    // twice acts once, and 4 of 10 then goes through.
    if (m_state && *m_state == state) {
        return;
    }
    m_state = state;
    ++m_rebuilds;
    const QString key = stepKeyFor(state);
    if (key == stepKey()) {
        // The same step: the form keeps its fields and the syncing bar moves on from where it is.
        if (key == kFlowStepForm && form() != nullptr) {
            return;
        }
        if (key == kFlowStepSyncing) {
            // If the current view is not the syncing widget, control falls through and a new one
            // is built.
            if (auto* syncing = qobject_cast<FlowDialogSyncingStepWidget*>(stepView())) {
                const DbSyncProgress& progress = state.as<JoinProjectSyncing>()->progress;
                syncing->setProgress(progress.overallChunkOffset, progress.totalChunks);
                return;
            }
        }
    }
    // Reached on a change of key, and also for a new loading or error state under the same key,
    // since their texts are fixed when the widget is built.
    m_switcher->setStep(key, buildStep(state));
}

QWidget* FlowDialogContentComponent::buildStep(const JoinProjectState& state) {
    if (const std::optional<QString> textKey = flowLoadingTextKey(state)) {
        return buildLoading(*textKey);
    }
    if (const auto* found = state.as<JoinProjectFound>()) {
        return new FoundStepContentWidget(found->inviteCode.projectName, m_actions.join, m_actions.cancel);
    }
    if (const auto* syncing = state.as<JoinProjectSyncing>()) {
        return new FlowDialogSyncingStepWidget(syncing->progress.overallChunkOffset, syncing->progress.totalChunks,
                                               this);
    }
    if (state.is<JoinProjectQrComplete>()) {
        return new FlowDialogSyncedStepWidget(m_syncFeatureOn);
    }
    if (const auto* error = state.as<JoinProjectError>()) {
        return buildError(tovrin::tr(QStringLiteral("unableToConnectTitle")), error->message);
    }
    if (const auto* rejected = state.as<JoinProjectRejected>()) {
        // A missing message and an empty one are treated alike: both give the general translated
        // text, so the error step does not show a title with a blank body.
        const QString message = rejected->message && !rejected->message->isEmpty()
                                    ? *rejected->message
                                    : tovrin::tr(QStringLiteral("unableToConnectManualMessage"));
        return buildError(tovrin::tr(JoinEventRouter::titleKeyForRejection(rejected->reason)), message);
    }
    if (const auto* invalid = state.as<JoinProjectInvalidQr>()) {
        return buildError(tovrin::tr(QStringLiteral("invalidQrCode")), invalid->reason);
    }
    if (state.is<JoinProjectOwnerDisconnected>()) {
        return buildError(tovrin::tr(QStringLiteral("unableToConnectTitle")),
                          tovrin::tr(QStringLiteral("projectOwnerDisconnected")));
    }
    auto* form = new FlowDialogFormStepComponent(m_actions.submit, m_actions.close, this);
    // Runs before the form is handed to the switcher, so values filled in here are present when it
    // appears. Each return to the form after another step makes a new widget and calls this again.
    if (m_formCreated) {
        m_formCreated(form);
    }
    return form;
}

QWidget* FlowDialogContentComponent::buildError(const QString& title, const QString& message) {
    // The primary button runs retry and the secondary one editDetails. Their object names are
    // fixed keys, so they stay the same whatever language the captions are in.
    auto* error = new SharingErrorDialogWidget(title, message, tovrin::tr(QStringLiteral("retry")), m_actions.retry,
                                               tovrin::tr(QStringLiteral("editDetails")), m_actions.editDetails, this);
    error->primaryButton()->setObjectName(QStringLiteral("retry"));
    error->secondaryButton()->setObjectName(QStringLiteral("editDetails"));
    return error;
}

QWidget* FlowDialogContentComponent::buildLoading(const QString& textKey) {
    auto* step = new QWidget(this);
    step->setObjectName(QStringLiteral("flowDialogLoadingStep"));
    auto* layout = new QVBoxLayout(step);
    // Without the text the step is 88 pixels high: 16 above, 40 for the spinner, 16 between
    // spinner and text, and 16 below.
    layout->setContentsMargins(0, 16, 0, 16);
    layout->setSpacing(16);
    auto* spinner = new CircularProgressIndicator(40, 3, std::nullopt, 0, step);
    spinner->setObjectName(QStringLiteral("flowDialogSpinner"));
    spinner->setFixedSize(40, 40);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(SharingStepStyle::label(textKey, tovrin::tr(textKey), Font().w400().s14(), step));
    return step;
}

} // namespace tovrin
