/*
 * Connects the two template state holders to the screen. A successful change makes it ask
 * TemplateCubit for the current user's list, and an error from either holder becomes a toast. The
 * signals only say that something changed, so each handler reads the state from its holder.
 */
#include "features/template/presentation/widgets/create_template_listener.h"

#include "core/presentation/toast/app_toast.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QVBoxLayout>

namespace tovrin {

CreateTemplateListener::CreateTemplateListener(std::shared_ptr<CreateTemplateCubit> createTemplateCubit,
                                               std::shared_ptr<TemplateCubit> templateCubit,
                                               std::shared_ptr<UserCubit> userCubit, QWidget* child, QWidget* parent)
    : QWidget(parent), m_createTemplateCubit(std::move(createTemplateCubit)), m_templateCubit(std::move(templateCubit)),
      m_userCubit(std::move(userCubit)), m_child(child) {
    setObjectName(QStringLiteral("createTemplateListener"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Without a child the listener is an empty widget that still reloads and reports. With one,
    // the layout makes this widget its parent.
    if (m_child != nullptr) {
        layout->addWidget(m_child);
    }
    // Passing this as the context ends the connection when the listener is destroyed, so the
    // lambda does not run on a dead object.
    connect(m_createTemplateCubit.get(), &CubitBase::stateChanged, this, [this] { onCreateTemplateState(); });
    connect(m_templateCubit.get(), &CubitBase::stateChanged, this, [this] { onTemplateState(); });
}

void CreateTemplateListener::onCreateTemplateState() {
    const CreateTemplateState& state = m_createTemplateCubit->state();
    if (state.is<CreateTemplateSuccess>()) {
        // The user is read at the moment of success, not when the change was asked for. If no user
        // is loaded by then, the reload is skipped silently.
        const UserState& user = m_userCubit->state();
        if (user.isLoaded() && user.user().has_value()) {
            detach(m_templateCubit->getTemplatesForUser(user.user()->userId()), QStringLiteral("getTemplatesForUser"));
        }
        return;
    }
    // A failed change would otherwise only reach the log, and the user would think it was done.
    if (const auto* error = state.as<CreateTemplateError>()) {
        AppToast::show(this, error->message, tovrin::tr(QStringLiteral("error")), ToastType::error);
    }
}

void CreateTemplateListener::onTemplateState() {
    if (const auto* error = m_templateCubit->state().as<TemplateError>()) {
        AppToast::show(this, error->message, tovrin::tr(QStringLiteral("error")), ToastType::error);
    }
}

} // namespace tovrin
