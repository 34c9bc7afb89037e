#pragma once

#include "core/usecase/usecase.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

struct DuplicateTemplateParams {
    TemplateEntity templateEntity;
    bool operator==(const DuplicateTemplateParams&) const = default;
};

// A local copy of the template with all its content under the next free copy name; the new id.
class DuplicateTemplate final : public Usecase<QString, DuplicateTemplateParams> {
public:
    explicit DuplicateTemplate(std::shared_ptr<TemplateRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<QString>> call(DuplicateTemplateParams params) override {
        return m_repository->duplicateTemplateWithDependencies(std::move(params.templateEntity));
    }

private:
    std::shared_ptr<TemplateRepository> m_repository;
};

} // namespace tovrin
