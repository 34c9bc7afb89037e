#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/id_generator.h"
#include "core/usecase/usecase.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

struct CreateTemplateParams {
    QString userId;
    QString name;
    bool operator==(const CreateTemplateParams&) const = default;
};

// A new template with its main node (same name, type main, the root of the tree).
class CreateTemplate final : public Usecase<TemplateEntity, CreateTemplateParams> {
public:
    CreateTemplate(std::shared_ptr<TemplateRepository> repository, std::shared_ptr<IdGenerator> idGenerator,
                   std::shared_ptr<Clock> clock);

    QCoro::Task<FailureOr<TemplateEntity>> call(CreateTemplateParams params) override;

private:
    std::shared_ptr<TemplateRepository> m_repository;
    std::shared_ptr<IdGenerator> m_idGenerator;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
