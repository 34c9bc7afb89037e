/*
 * Waits until a cubit holds a loaded user, then hands that user to a callback once, while the
 * child widget fills the wrapper without margins. The constructor and the stateChanged signal both
 * lead to checkState, which decides from the cubit's current state.
 */
#include "features/user/presentation/widgets/user_ready_listener.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/util/uncaught_error.h"
#include "features/user/presentation/state/user_cubit.h"

#include <QVBoxLayout>

namespace tovrin {

UserReadyListener::UserReadyListener(QWidget* child, OnUserReady onUserReady, QWidget* parent)
    : UserReadyListener(sl().get<UserCubit>(), child, std::move(onUserReady), parent) {}

UserReadyListener::UserReadyListener(std::shared_ptr<UserCubit> cubit, QWidget* child, OnUserReady onUserReady,
                                     QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)), m_child(child), m_onUserReady(std::move(onUserReady)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child != nullptr) {
        layout->addWidget(m_child);
    }
    // The connection has this widget as context, so it ends when the widget goes.
    m_connection = connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { checkState(); });
    // Catches a user loaded before the connection existed; the callback can then run before the
    // constructor returns.
    checkState();
}

void UserReadyListener::checkState() {
    if (m_calledBack || !m_cubit->state().isLoaded()) {
        return;
    }
    // Set before the callback runs, so a state change made inside it returns at the check above.
    m_calledBack = true;
    disconnect(m_connection);
    const User user = *m_cubit->state().user();
    runGuarded(QStringLiteral("UserReadyListener callback"), [&] { m_onUserReady(user); });
}

} // namespace tovrin
