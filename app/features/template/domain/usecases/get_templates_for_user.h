/*
 * Hands a user id to the repository and returns its task as it is, so failures and an empty list
 * reach the caller unchanged.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/template/domain/repositories/template_repository.h"

#include <memory>

namespace tovrin {

struct GetTemplatesForUserParams {
    QString userId;
    bool operator==(const GetTemplatesForUserParams&) const = default;
};

// The user's templates, newest added first.
class GetTemplatesForUser final : public Usecase<QList<TemplateEntity>, GetTemplatesForUserParams> {
public:
    explicit GetTemplatesForUser(std::shared_ptr<TemplateRepository> repository)
        : m_repository(std::move(repository)) {}

    // A plain function, not a coroutine: the repository is called at once, and its task is the one
    // returned.
    QCoro::Task<FailureOr<QList<TemplateEntity>>> call(GetTemplatesForUserParams params) override {
        return m_repository->getTemplatesForUser(params.userId);
    }

private:
    std::shared_ptr<TemplateRepository> m_repository;
};

} // namespace tovrin
