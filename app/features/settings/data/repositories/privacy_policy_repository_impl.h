#pragma once

#include "features/settings/domain/repositories/privacy_policy_repository.h"

namespace tovrin {

// Reads the policy from the asset "assets/docs/privacy_policy.md" (UTF-8) beside the program.
class PrivacyPolicyRepositoryImpl final : public PrivacyPolicyRepository {
public:
    static constexpr const char* kAssetPath = "assets/docs/privacy_policy.md";
    // A policy larger than this is not a policy; it is refused rather than loaded into a text view.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    QCoro::Task<std::optional<QString>> loadMarkdown() override;

    // The synchronous read behind loadMarkdown.
    static std::optional<QString> readAsset();
};

} // namespace tovrin
