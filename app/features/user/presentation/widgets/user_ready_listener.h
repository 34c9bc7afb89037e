#pragma once

#include "features/user/domain/entities/user.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tovrin {

class UserCubit;

// Shows its child unchanged and calls back once with the owner user: at construction when the owner
// is already loaded, otherwise at the first UserLoaded that arrives while the wrapper exists. It never
// calls back a second time; destroying it stops the listening.
class UserReadyListener final : public QWidget {
    Q_OBJECT

public:
    using OnUserReady = std::function<void(const User&)>;

    // Listens to the registry's UserCubit.
    UserReadyListener(QWidget* child, OnUserReady onUserReady, QWidget* parent = nullptr);
    UserReadyListener(std::shared_ptr<UserCubit> cubit, QWidget* child, OnUserReady onUserReady,
                      QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    bool hasCalledBack() const { return m_calledBack; }

private:
    void checkState();

    std::shared_ptr<UserCubit> m_cubit;
    QWidget* m_child;
    OnUserReady m_onUserReady;
    QMetaObject::Connection m_connection;
    bool m_calledBack = false;
};

} // namespace tovrin
