#pragma once

#include "core/domain/services/device/device_identity_service.h"
#include "core/util/secure_random.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/repositories/invite_repository.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class TaggedLogger;

// Invite codes held in memory, at most one per project. Every change of the active code goes to
// onActiveCodeChanged, which keeps the announcement state in step; the code itself never leaves the
// owner's screen, so logs show only its first two characters.
class InviteRepositoryImpl final : public InviteRepository {
public:
    static constexpr std::chrono::seconds kDefaultValidity{900};
    static constexpr int kCodeLength = 6;
    // No I, L, O, 0 or 1: nothing to misread.
    static const QString& alphabet();

    using ActiveCodeChanged = std::function<void(std::optional<QString>)>;

    InviteRepositoryImpl(std::shared_ptr<SecureRandom> random, std::shared_ptr<DeviceIdentityService> identity,
                         std::shared_ptr<WallClock> clock, ActiveCodeChanged onActiveCodeChanged = {});

    QCoro::Task<FailureOr<InviteCode>> generateInviteCode(QString projectId, QString projectName,
                                                          std::chrono::seconds validity) override;
    QCoro::Task<FailureOr<Unit>> invalidateCode(QString code) override;
    QCoro::Task<FailureOr<Unit>> markCodeAsConsumed(QString code) override;
    QCoro::Task<FailureOr<InviteCode>> validateInviteCode(QString code) override;

    // Upper case, spaces removed.
    static QString normalize(const QString& code);
    // The form a code takes in a log line: its first two characters and "****".
    static QString masked(const QString& code);

    QList<InviteCode> activeCodes() const { return m_activeCodes.values(); }

private:
    QString drawCode();
    void announce(std::optional<QString> code);

    std::shared_ptr<SecureRandom> m_random;
    std::shared_ptr<DeviceIdentityService> m_identity;
    std::shared_ptr<WallClock> m_clock;
    ActiveCodeChanged m_onActiveCodeChanged;
    std::shared_ptr<TaggedLogger> m_log;
    QHash<QString, InviteCode> m_activeCodes;
};

// The repository the registration makes.
std::shared_ptr<InviteRepositoryImpl>
createInviteRepository(std::shared_ptr<DeviceIdentityService> identity, std::shared_ptr<SecureRandom> random,
                       std::shared_ptr<WallClock> clock, InviteRepositoryImpl::ActiveCodeChanged onActiveCodeChanged);

} // namespace tovrin
