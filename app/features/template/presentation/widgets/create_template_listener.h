#pragma once

#include <QWidget>

#include <memory>

namespace tovrin {

class CreateTemplateCubit;
class TemplateCubit;
class UserCubit;

// Shows its child and keeps the templates list current: after every successful change it reloads the
// owner's list. A failed change or list load is told with an error toast.
class CreateTemplateListener final : public QWidget {
    Q_OBJECT
public:
    CreateTemplateListener(std::shared_ptr<CreateTemplateCubit> createTemplateCubit,
                           std::shared_ptr<TemplateCubit> templateCubit, std::shared_ptr<UserCubit> userCubit,
                           QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

private:
    void onCreateTemplateState();
    void onTemplateState();

    std::shared_ptr<CreateTemplateCubit> m_createTemplateCubit;
    std::shared_ptr<TemplateCubit> m_templateCubit;
    std::shared_ptr<UserCubit> m_userCubit;
    QWidget* m_child;
};

} // namespace tovrin
