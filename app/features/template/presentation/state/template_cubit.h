/*
 * Declares the state holder for reading the templates list; changes go through
 * CreateTemplateCubit, and the list is loaded again afterwards.
 */
#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "features/template/presentation/state/template_state.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class GetTemplatesForUser;
class TaggedLogger;

// The templates list: one registry instance shared by every screen.
class TemplateCubit final : public BaseCubitImpl<TemplateState> {
    Q_OBJECT
public:
    explicit TemplateCubit(std::shared_ptr<GetTemplatesForUser> getTemplatesForUser, QObject* parent = nullptr);

    // Can be called again for a reload; the user id is passed each time and not kept as a member.
    QCoro::Task<void> getTemplatesForUser(QString userId);

private:
    std::shared_ptr<GetTemplatesForUser> m_getTemplatesForUser;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
