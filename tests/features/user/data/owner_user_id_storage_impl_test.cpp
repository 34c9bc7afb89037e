/*
 * Takes one storage object over an in-memory preference store through three writes and checks
 * which of them are logged: the first id, the same id again, and a different one. The preference
 * key is read directly after the first write, so the value is proven to reach the store and not
 * just the storage object.
 */
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/util/json.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(OwnerUserIdStorageImplTest, TheFirstWriteIsLoggedARepeatIsSilentAChangeWarns) {
    auto preferences = std::make_shared<InMemoryPreferenceStore>();
    OwnerUserIdStorageImpl storage(preferences);
    test::LogCapture capture;
    const QString first = QStringLiteral("01huseraaaaaaaaaaaaaaaaaaa");
    const QString second = QStringLiteral("01huserbbbbbbbbbbbbbbbbbbb");

    EXPECT_EQ(storage.getOwnerUserId(), std::nullopt);
    test::await(storage.setOwnerUserId(first));
    EXPECT_EQ(preferences->getString(QStringLiteral("auth.owner_user_id")), first);
    ASSERT_EQ(capture.entries().size(), 1);
    EXPECT_EQ(capture.entries()[0].message, QStringLiteral("Owner user id persisted"));
    EXPECT_EQ(capture.entries()[0].level, LogLevel::info);
    EXPECT_EQ(capture.entries()[0].tag, QStringLiteral("OwnerUserIdStorage"));

    // The entry of the first write has to go, or the emptiness check after the repeat would count
    // it. No second clear is needed before the change, because the repeat adds nothing.
    capture.clear();
    test::await(storage.setOwnerUserId(first));
    EXPECT_TRUE(capture.entries().isEmpty());

    test::await(storage.setOwnerUserId(second));
    EXPECT_EQ(storage.getOwnerUserId(), second);
    ASSERT_EQ(capture.entries().size(), 1);
    EXPECT_EQ(capture.entries()[0].message,
              QStringLiteral("Owner user id CHANGED \u2014 should only happen during legacy recovery"));
    EXPECT_EQ(capture.entries()[0].level, LogLevel::warning);
    EXPECT_EQ(*capture.entries()[0].data, (Json{{"previous", first}, {"next", second}}));
}

} // namespace
} // namespace tovrin
