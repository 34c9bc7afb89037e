/*
 * Declares the state holder through which templates are changed, as opposed to TemplateCubit,
 * which loads the list. Its operations share one state, so a listener sees that some change
 * succeeded or failed, but not which one.
 */
#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "features/template/presentation/state/template_state.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Forward declarations are enough for shared pointers, so users of this header do not pull in the
// use cases.
class CreateTemplate;
class DeleteTemplateCascade;
class DuplicateTemplate;
class RenameTemplate;
class UpdateTemplate;

// Every change to templates; one registry instance shared by every screen. Each operation emits
// CreateTemplateLoading, then CreateTemplateSuccess or CreateTemplateError; callers do not wait.
class CreateTemplateCubit final : public BaseCubitImpl<CreateTemplateState> {
    Q_OBJECT
public:
    CreateTemplateCubit(std::shared_ptr<CreateTemplate> createTemplate, std::shared_ptr<UpdateTemplate> updateTemplate,
                        std::shared_ptr<DeleteTemplateCascade> deleteTemplateCascade,
                        std::shared_ptr<DuplicateTemplate> duplicateTemplate,
                        std::shared_ptr<RenameTemplate> renameTemplate, QObject* parent = nullptr);

    // Arguments are taken by value because the work may go on after the caller's own objects are
    // gone.
    QCoro::Task<void> createTemplate(QString userId, QString name);
    QCoro::Task<void> updateTemplate(TemplateEntity templateEntity);
    QCoro::Task<void> renameTemplate(TemplateEntity templateEntity, QString newName);
    QCoro::Task<void> duplicateTemplateWithDependencies(TemplateEntity templateEntity);
    QCoro::Task<void> deleteTemplateCascade(QString templateId);

private:
    // Each running operation holds its own copy of the pointer it needs.
    std::shared_ptr<CreateTemplate> m_createTemplate;
    std::shared_ptr<UpdateTemplate> m_updateTemplate;
    std::shared_ptr<DeleteTemplateCascade> m_deleteTemplateCascade;
    std::shared_ptr<DuplicateTemplate> m_duplicateTemplate;
    std::shared_ptr<RenameTemplate> m_renameTemplate;
};

} // namespace tovrin
