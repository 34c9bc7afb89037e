/*
 * Prepares a renamed copy of a template and passes it to the repository with the time of the
 * change.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/usecase/usecase.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

struct RenameTemplateParams {
    TemplateEntity templateEntity;
    QString newName;
    bool operator==(const RenameTemplateParams&) const = default;
};

// Gives the template and its main node the new name, both stamped with one reading of the clock.
class RenameTemplate final : public Usecase<Unit, RenameTemplateParams> {
public:
    RenameTemplate(std::shared_ptr<TemplateRepository> repository, std::shared_ptr<Clock> clock)
        : m_repository(std::move(repository)), m_clock(std::move(clock)) {}

    // The caller's entity stays as it was, since params is a copy and copyWith builds another one.
    QCoro::Task<FailureOr<Unit>> call(RenameTemplateParams params) override {
        const DateTime now = m_clock->now();
        TemplateEntity renamed = params.templateEntity.copyWith(params.newName);
        renamed.updatedAt = now;
        // The time goes along as its own argument as well as inside the entity, so both writes can
        // carry the same value.
        return m_repository->renameTemplate(std::move(renamed), now);
    }

private:
    std::shared_ptr<TemplateRepository> m_repository;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
