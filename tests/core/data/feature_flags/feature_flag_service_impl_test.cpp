/*
 * Checks the feature flag service on top of preference stores: the defaults, a change that
 * outlives its store, and a failed write. The last test covers the text forms that turn a feature
 * into a name or a store key and back.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/infrastructure/storage/file_preference_store.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The defaults differ by feature, so a service with one answer for every unset flag would fail
// here.
TEST(FeatureFlagServiceImplTest, EmptyStoreGivesTheDefaults) {
    FeatureFlagServiceImpl flags(std::make_shared<InMemoryPreferenceStore>());
    EXPECT_TRUE(flags.isEnabled(Feature::sync));
    EXPECT_TRUE(flags.isEnabled(Feature::androidLanNetworkBind));
    EXPECT_FALSE(flags.isEnabled(Feature::legacyWindowsMdns));
    EXPECT_FALSE(flags.isEnabled(Feature::lanDialSourceBind));
}

TEST(FeatureFlagServiceImplTest, SetEnabledStoresUnderItsKeyAndSurvivesReopening) {
    const QString path = test::testDir() + QStringLiteral("/prefs.json");
    {
        auto store = std::shared_ptr<FilePreferenceStore>(FilePreferenceStore::open(path));
        FeatureFlagServiceImpl flags(store);
        test::await(flags.setEnabled(Feature::sync, false));
        // Reads the store directly to pin the key's spelling: under another key, values saved
        // earlier would no longer be found.
        EXPECT_EQ(store->getBool(QStringLiteral("feature_flag_sync")), false);
        EXPECT_FALSE(flags.isEnabled(Feature::sync));
    }
    auto reopened = std::shared_ptr<FilePreferenceStore>(FilePreferenceStore::open(path));
    EXPECT_FALSE(FeatureFlagServiceImpl(reopened).isEnabled(Feature::sync));
    // A flag that was never set keeps its default although the file now holds another one.
    EXPECT_TRUE(FeatureFlagServiceImpl(reopened).isEnabled(Feature::androidLanNetworkBind));
}

TEST(FeatureFlagServiceImplTest, AFailedSaveIsReportedNotSwallowed) {
    auto store = std::make_shared<InMemoryPreferenceStore>();
    store->setFailWrites(true);
    FeatureFlagServiceImpl flags(store);
    EXPECT_THROW(test::await(flags.setEnabled(Feature::legacyWindowsMdns, true)), StateError);
}

TEST(FeatureTest, NamesAndTextForms) {
    EXPECT_EQ(featureToString(Feature::legacyWindowsMdns), QStringLiteral("Feature.legacyWindowsMdns"));
    EXPECT_EQ(FeatureFlagServiceImpl::keyFor(Feature::lanDialSourceBind),
              QStringLiteral("feature_flag_lanDialSourceBind"));
    for (const Feature feature : kAllFeatures) {
        EXPECT_EQ(featureFromName(featureName(feature)), feature);
    }
    // The lookup is case-sensitive: "Sync" names nothing although Feature::sync exists.
    EXPECT_FALSE(featureFromName(QStringLiteral("Sync")).has_value());
}

} // namespace
} // namespace tovrin
