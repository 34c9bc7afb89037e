/*
 * Stamps a copy of the given template with the current time and passes it to the repository.
 */
#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/usecase/usecase.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

struct UpdateTemplateParams {
    TemplateEntity templateEntity;
    bool operator==(const UpdateTemplateParams&) const = default;
};

// Stores the template's fields with updated-at set to now. Only the projects row changes.
class UpdateTemplate final : public Usecase<Unit, UpdateTemplateParams> {
public:
    UpdateTemplate(std::shared_ptr<TemplateRepository> repository, std::shared_ptr<Clock> clock)
        : m_repository(std::move(repository)), m_clock(std::move(clock)) {}

    // Whatever updatedAt the caller filled in is overwritten; the other fields go on as given. The
    // clock is read when call runs, not when the returned task is awaited.
    QCoro::Task<FailureOr<Unit>> call(UpdateTemplateParams params) override {
        TemplateEntity updated = params.templateEntity;
        updated.updatedAt = m_clock->now();
        return m_repository->updateTemplate(std::move(updated));
    }

private:
    std::shared_ptr<TemplateRepository> m_repository;
    std::shared_ptr<Clock> m_clock;
};

} // namespace tovrin
