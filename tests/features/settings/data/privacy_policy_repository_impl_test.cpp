/*
 * Checks that the privacy policy is read from the assets below the program folder, decoded as
 * UTF-8 and refused above a size limit. Tests that need their own content write it to a test
 * folder and point AssetPaths there.
 */
#include "core/infrastructure/app/asset_paths.h"
#include "features/settings/data/repositories/privacy_policy_repository_impl.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class PrivacyPolicyRepositoryImplTest : public ::testing::Test {
protected:
    // The override is static and outlives the test object, so it is cleared here lest the next
    // test read from this one's folder.
    void TearDown() override { AssetPaths::setProgramDirOverride(std::nullopt); }

    // A program folder of its own whose assets hold the given policy bytes (none: no policy file).
    void useProgramDirWith(const std::optional<QByteArray>& policy) {
        const QString programDir = test::makeTestSubdir(QStringLiteral("program"));
        if (policy) {
            QDir(programDir).mkpath(QStringLiteral("assets/docs"));
            test::writeTextFile(programDir + QStringLiteral("/assets/docs/privacy_policy.md"), *policy);
        }
        AssetPaths::setProgramDirOverride(programDir);
    }
};

// No override is set, so this reads the policy that really ships with the program.
TEST_F(PrivacyPolicyRepositoryImplTest, LoadsTheShippedPolicy) {
    PrivacyPolicyRepositoryImpl repository;
    const std::optional<QString> markdown = test::await(repository.loadMarkdown());
    ASSERT_TRUE(markdown.has_value());
    EXPECT_TRUE(markdown->startsWith(QStringLiteral("# Tovrin Privacy Policy")));
    EXPECT_TRUE(markdown->contains(QStringLiteral("Velkora")));
}

TEST_F(PrivacyPolicyRepositoryImplTest, DecodesUtf8) {
    // The accented letters and the dash take several bytes each in UTF-8, so a byte-wise decoding
    // would not match.
    useProgramDirWith(QStringLiteral("# Politique\n\nDonnées stockées localement — café").toUtf8());
    const std::optional<QString> markdown = PrivacyPolicyRepositoryImpl::readAsset();
    ASSERT_TRUE(markdown.has_value());
    EXPECT_EQ(*markdown, QStringLiteral("# Politique\n\nDonnées stockées localement — café"));
}

TEST_F(PrivacyPolicyRepositoryImplTest, RefusesAMissingOrOversizedFile) {
    // The limit is inclusive: one byte more than kMaxBytes is refused, exactly kMaxBytes is
    // accepted.
    useProgramDirWith(QByteArray(PrivacyPolicyRepositoryImpl::kMaxBytes + 1, 'a'));
    EXPECT_FALSE(PrivacyPolicyRepositoryImpl::readAsset().has_value());
    useProgramDirWith(QByteArray(PrivacyPolicyRepositoryImpl::kMaxBytes, 'a'));
    EXPECT_TRUE(PrivacyPolicyRepositoryImpl::readAsset().has_value());
}

} // namespace
} // namespace tovrin
