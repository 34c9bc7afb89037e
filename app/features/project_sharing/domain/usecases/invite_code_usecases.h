/*
 * Wraps the invite code operations of the repository as use cases: issuing a code, checking one
 * and retiring one. Codes and their state stay in the repository, so a code can be checked or
 * retired here only if these objects share the repository that issued it.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/project_sharing/domain/repositories/invite_repository.h"

#include <memory>

namespace tovrin {

// Checks a code a joiner typed (upper case, spaces removed).
class ValidateInviteCode final : public Usecase<InviteCode, QString> {
public:
    explicit ValidateInviteCode(std::shared_ptr<InviteRepository> repository) : m_repository(std::move(repository)) {}

    // Passes the code on exactly as given; upper-casing and removing spaces are not done here.
    QCoro::Task<FailureOr<InviteCode>> call(QString code) override {
        return m_repository->validateInviteCode(std::move(code));
    }

private:
    std::shared_ptr<InviteRepository> m_repository;
};

struct GenerateInviteCodeParams {
    QString projectId;
    QString projectName;
    // 900 seconds is 15 minutes, used when the caller sets no validity of its own.
    std::chrono::seconds validity{900};
};

class GenerateInviteCode final : public Usecase<InviteCode, GenerateInviteCodeParams> {
public:
    explicit GenerateInviteCode(std::shared_ptr<InviteRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<InviteCode>> call(GenerateInviteCodeParams params) override {
        return m_repository->generateInviteCode(std::move(params.projectId), std::move(params.projectName),
                                                params.validity);
    }

private:
    std::shared_ptr<InviteRepository> m_repository;
};

class InvalidateInviteCode final : public Usecase<Unit, QString> {
public:
    explicit InvalidateInviteCode(std::shared_ptr<InviteRepository> repository) : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Unit>> call(QString code) override { return m_repository->invalidateCode(std::move(code)); }

private:
    std::shared_ptr<InviteRepository> m_repository;
};

} // namespace tovrin
