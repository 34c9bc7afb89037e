#pragma once

#include "core/usecase/usecase.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

struct DeleteTemplateCascadeParams {
    QString entityId; // the template id
    bool operator==(const DeleteTemplateCascadeParams&) const = default;
};

// Deletes the template with everything in it and every change record of it.
class DeleteTemplateCascade final : public Usecase<Unit, DeleteTemplateCascadeParams> {
public:
    explicit DeleteTemplateCascade(std::shared_ptr<TemplateRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(DeleteTemplateCascadeParams params) override {
        return m_repository->deleteTemplateCascade(std::move(params.entityId));
    }

private:
    std::shared_ptr<TemplateRepository> m_repository;
};

} // namespace tovrin
