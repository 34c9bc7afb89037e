/*
 * Loads a user's templates through the use case and shows the outcome as TemplateState: loading,
 * the loaded list or an error message.
 */
#include "features/template/presentation/state/template_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "features/template/domain/usecases/get_templates_for_user.h"

namespace tovrin {

TemplateCubit::TemplateCubit(std::shared_ptr<GetTemplatesForUser> getTemplatesForUser, QObject* parent)
    : BaseCubitImpl<TemplateState>(TemplateInitial{}, parent), m_getTemplatesForUser(std::move(getTemplatesForUser)),
      m_log(AppLogger::tag(QStringLiteral("TemplateCubit"))) {}

QCoro::Task<void> TemplateCubit::getTemplatesForUser(QString userId) {
    m_log->d(QStringLiteral("getTemplatesForUser: ") + userId);
    // The three state callables each return TemplateState, not the single alternative. The last
    // one copies the use case pointer and the user id, so it needs nothing from this object when
    // it runs.
    return executeUseCase(
        [](const QString& message) { return TemplateState(TemplateError{message}); },
        [] { return TemplateState(TemplateLoading{}); },
        [](const QList<TemplateEntity>& templates) { return TemplateState(TemplatesLoaded{templates}); },
        [useCase = m_getTemplatesForUser, userId] { return useCase->call(GetTemplatesForUserParams{userId}); });
}

} // namespace tovrin
