/*
 * Turns each requested template change into one log entry and one use case run. The five
 * operations take the same path: they write the entry, then give executeUseCase four callables
 * that build the error state, build the loading state, map the result to a state and start the use
 * case. Results such as the created entity or the id of a copy are dropped, because the success
 * state carries no data. A screen that needs the changed list therefore has to load it again.
 */
#include "features/template/presentation/state/create_template_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"

namespace tovrin {

namespace {

const QString kCreateTemplateTag = QStringLiteral("CreateTemplateCubit");

// All entries go to the user action log under one tag; data holds the structured part, with action
// and entity set by each caller.
void logUserAction(const QString& message, Json data) {
    AppLogger::userAction()->i(message, data, kCreateTemplateTag);
}

// Returns the common state type rather than CreateTemplateError, so that the error, loading and
// success callables agree on one type.
CreateTemplateState errorState(const QString& message) {
    return CreateTemplateError{message};
}

CreateTemplateState loadingState() {
    return CreateTemplateLoading{};
}

// Puts the text between double quotes for a log message: Plan becomes "Plan", and an empty name
// still shows as a pair of quotes. Quotes inside the text are not escaped.
QString quotedName(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

CreateTemplateCubit::CreateTemplateCubit(std::shared_ptr<CreateTemplate> createTemplate,
                                         std::shared_ptr<UpdateTemplate> updateTemplate,
                                         std::shared_ptr<DeleteTemplateCascade> deleteTemplateCascade,
                                         std::shared_ptr<DuplicateTemplate> duplicateTemplate,
                                         std::shared_ptr<RenameTemplate> renameTemplate, QObject* parent)
    : BaseCubitImpl<CreateTemplateState>(CreateTemplateInitial{}, parent), m_createTemplate(std::move(createTemplate)),
      m_updateTemplate(std::move(updateTemplate)), m_deleteTemplateCascade(std::move(deleteTemplateCascade)),
      m_duplicateTemplate(std::move(duplicateTemplate)), m_renameTemplate(std::move(renameTemplate)) {}

// The use cases are captured by value so they outlive this holder if it goes first.
QCoro::Task<void> CreateTemplateCubit::createTemplate(QString userId, QString name) {
    // Written before the use case runs, so the entry records the request and also stands for a
    // creation that fails later. The name is logged as typed, before the use case cleans it.
    logUserAction(QStringLiteral("Template created: ") + quotedName(name),
                  Json{{"action", "create"}, {"entity", "template"}, {"details", Json{{"name", name}}}});
    return executeUseCase(
        errorState, loadingState, [](const TemplateEntity&) { return CreateTemplateState(CreateTemplateSuccess{}); },
        [useCase = m_createTemplate, userId, name] {
            return useCase->call(CreateTemplateParams{userId, name});
        });
}

QCoro::Task<void> CreateTemplateCubit::updateTemplate(TemplateEntity templateEntity) {
    logUserAction(QStringLiteral("Template updated"),
                  Json{{"action", "edit"}, {"entity", "template"}, {"entityId", templateEntity.id}});
    // The success callable must accept the use case's own result type, here Unit; creation yields
    // a TemplateEntity and duplication a QString.
    return executeUseCase(
        errorState, loadingState, [](const Unit&) { return CreateTemplateState(CreateTemplateSuccess{}); },
        [useCase = m_updateTemplate, templateEntity] { return useCase->call(UpdateTemplateParams{templateEntity}); });
}

// The entity still has its old name here; RenameTemplate puts the new one into a copy.
QCoro::Task<void> CreateTemplateCubit::renameTemplate(TemplateEntity templateEntity, QString newName) {
    logUserAction(QStringLiteral("Template renamed: ") + quotedName(newName),
                  Json{{"action", "edit"},
                       {"entity", "template"},
                       {"entityId", templateEntity.id},
                       {"details", Json{{"newName", newName}}}});
    return executeUseCase(
        errorState, loadingState, [](const Unit&) { return CreateTemplateState(CreateTemplateSuccess{}); },
        [useCase = m_renameTemplate, templateEntity, newName] {
            return useCase->call(RenameTemplateParams{templateEntity, newName});
        });
}

// The logged entityId is the source template. The id of the copy arrives in the success callable,
// which ignores it.
QCoro::Task<void> CreateTemplateCubit::duplicateTemplateWithDependencies(TemplateEntity templateEntity) {
    logUserAction(QStringLiteral("Template duplicated"),
                  Json{{"action", "duplicate"}, {"entity", "template"}, {"entityId", templateEntity.id}});
    return executeUseCase(
        errorState, loadingState, [](const QString&) { return CreateTemplateState(CreateTemplateSuccess{}); },
        [useCase = m_duplicateTemplate, templateEntity] {
            return useCase->call(DuplicateTemplateParams{templateEntity});
        });
}

// The id alone is enough, so a caller does not have to keep the whole entity until the delete is
// confirmed.
QCoro::Task<void> CreateTemplateCubit::deleteTemplateCascade(QString templateId) {
    logUserAction(QStringLiteral("Template deleted (cascade)"),
                  Json{{"action", "delete"}, {"entity", "template"}, {"entityId", templateId}});
    return executeUseCase(
        errorState, loadingState, [](const Unit&) { return CreateTemplateState(CreateTemplateSuccess{}); },
        [useCase = m_deleteTemplateCascade, templateId] {
            return useCase->call(DeleteTemplateCascadeParams{templateId});
        });
}

} // namespace tovrin
