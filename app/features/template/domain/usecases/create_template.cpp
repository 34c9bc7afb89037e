/*
 * Creates a template together with its root node: one clock reading stamps both, and both go to
 * the repository in a single call. The caller gets back the entity built here, or the repository's
 * failure.
 */
#include "features/template/domain/usecases/create_template.h"

#include "core/shared/validation/text_sanitizer.h"

namespace tovrin {

CreateTemplate::CreateTemplate(std::shared_ptr<TemplateRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                               std::shared_ptr<Clock> clock)
    : m_repository(std::move(repository)), m_idGenerator(std::move(idGenerator)), m_clock(std::move(clock)) {}

QCoro::Task<FailureOr<TemplateEntity>> CreateTemplate::call(CreateTemplateParams params) {
    const DateTime now = m_clock->now();
    // The name as it is stored, in the entity handed back too.
    const QString name = TextSanitizer::singleLine(params.name);
    const TemplateEntity entity{m_idGenerator->generate(), name, params.userId, std::nullopt, now, now};
    // The node points back at the template through entity.id, so the entity has to be built first;
    // each of the two takes its own id from a separate generate() call.
    const Node mainNode(NodeId(m_idGenerator->generate()), NodeName(name), params.userId, entity.id, NodeType::main,
                        NodeNumber(QStringLiteral("1")), std::nullopt, now, now, {});
    auto task = m_repository->createTemplateAndFirstNode(entity, mainNode);
    const FailureOr<bool> created = co_await std::move(task);
    if (created.isLeft()) {
        co_return Left(created.left());
    }
    co_return Right(entity);
}

} // namespace tovrin
