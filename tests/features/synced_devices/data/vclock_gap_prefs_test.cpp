// The vector-clock gap record and the last-contact time, one preference key each per project and peer.

#include "core/infrastructure/storage/json_preference_store.h"
#include "features/synced_devices/data/peer_contact_prefs.h"
#include "features/synced_devices/data/vclock_gap_prefs.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Covers how a gap record becomes JSON text under one key per project and peer, and how that text
// is read back. The reading test puts raw text into the store and checks the typed result; the
// writing test goes the other way and compares the stored text. The last-contact time uses the
// same preference store but is kept as a plain integer. Both kinds of time are stored in UTC,
// whatever zone the caller's time is in.
const QString kGapProject = QStringLiteral("project-p");
const QString kGapPeer = QStringLiteral("device-x");
// Spelled out in full, so a change to the key format, which would leave stored records unfound,
// fails here.
const QString kGapKey = QStringLiteral("vclock_gap:project-p:device-x");

class VclockGapPrefsTest : public ::testing::Test {
protected:
    test::LogCapture capture;
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    // Built from the preferences, so it has to stay declared after them.
    VclockGapPrefs gaps{preferences};
};

TEST_F(VclockGapPrefsTest, StoredRecordsReadAsTheirTypedFieldsOrAsNone) {
    const DateTime at = DateTime::utc(2026, 3, 5, 9, 41, 7);
    struct Case {
        const char* label;
        const char* stored;
        std::optional<VclockGapRecord> expected;
    };
    // The acknowledged map and the recorded time are required, while a missing or null
    // pendingBackfill reads as false. An index written as 5.0 counts as 5, but the text "5" does
    // not, and one such entry makes the whole record unreadable.
    const Case cases[] = {
        {"whole", R"({"acknowledged":{"o1":5,"o2":9},"pendingBackfill":true,"recordedAt":"2026-03-05T09:41:07.000Z"})",
         VclockGapRecord{{{QStringLiteral("o1"), 5}, {QStringLiteral("o2"), 9}}, true, at}},
        {"index as 5.0", R"({"acknowledged":{"o1":5.0},"pendingBackfill":false,"recordedAt":"2026-03-05T09:41:07Z"})",
         VclockGapRecord{{{QStringLiteral("o1"), 5}}, false, at}},
        {"no pendingBackfill", R"({"acknowledged":{},"recordedAt":"2026-03-05T09:41:07Z"})",
         VclockGapRecord{{}, false, at}},
        {"pendingBackfill null", R"({"acknowledged":{},"pendingBackfill":null,"recordedAt":"2026-03-05T09:41:07Z"})",
         VclockGapRecord{{}, false, at}},
        {"no recordedAt", R"({"acknowledged":{"o1":5},"pendingBackfill":true})", std::nullopt},
        {"no acknowledged", R"({"pendingBackfill":true,"recordedAt":"2026-03-05T09:41:07Z"})", std::nullopt},
        {"index as text", R"({"acknowledged":{"o1":"5"},"recordedAt":"2026-03-05T09:41:07Z"})", std::nullopt},
        {"bad time", R"({"acknowledged":{},"recordedAt":"yesterday"})", std::nullopt},
        {"not JSON", R"({"acknowledged":)", std::nullopt},
        {"an array", R"([1,2])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The count of warnings below is per case, so entries from earlier cases must be gone.
        capture.clear();
        preferences->setString(kGapKey, QString::fromUtf8(c.stored));
        EXPECT_EQ(gaps.getVclockGap(kGapProject, kGapPeer), c.expected);
        const QList<LogEntry> dropped = capture.withMessage(QStringLiteral("Unreadable vclock gap record dropped"));
        // A readable record logs nothing; an unreadable one logs exactly one warning, so it is not
        // lost silently.
        EXPECT_EQ(dropped.size(), c.expected ? 0 : 1);
        if (!dropped.isEmpty()) {
            EXPECT_EQ(dropped[0].level, LogLevel::warning);
            EXPECT_EQ(dropped[0].tag, QStringLiteral("VclockGapPrefs"));
        }
        // An unreadable record stays as it was until it is replaced or cleared.
        EXPECT_EQ(preferences->getString(kGapKey), QString::fromUtf8(c.stored));
    }
}

TEST_F(VclockGapPrefsTest, ARecordIsStoredWithItsTimeInUtc) {
    // A local time on purpose. The zone depends on the machine, so the expected text is computed
    // with toUtc: one hour ahead of UTC, 10:41:07 is stored as 09:41:07.
    const DateTime local = DateTime::local(2026, 3, 5, 10, 41, 7);
    const VclockGapRecord record{{{QStringLiteral("o1"), 12}}, true, local};
    test::await(gaps.setVclockGap(kGapProject, kGapPeer, record));
    // The comparison covers the whole text, so the order of the fields is fixed along with their
    // values.
    EXPECT_EQ(preferences->getString(kGapKey),
              QStringLiteral(R"({"acknowledged":{"o1":12},"pendingBackfill":true,"recordedAt":")") +
                  local.toUtc().toIso8601String() + QStringLiteral("\"}"));
    EXPECT_TRUE(preferences->getString(kGapKey)->endsWith(QStringLiteral("Z\"}")));
    const std::optional<VclockGapRecord> read = gaps.getVclockGap(kGapProject, kGapPeer);
    ASSERT_TRUE(read.has_value());
    // Compares the instants, because the time read back is in UTC while the one written was local.
    EXPECT_TRUE(read->recordedAt.isAtSameMomentAs(local));
    EXPECT_EQ(read->acknowledged, record.acknowledged);

    // Other projects and peers have keys of their own.
    EXPECT_EQ(gaps.getVclockGap(QStringLiteral("project-q"), kGapPeer), std::nullopt);
    EXPECT_EQ(gaps.getVclockGap(kGapProject, QStringLiteral("device-y")), std::nullopt);
    test::await(gaps.clearVclockGap(kGapProject, kGapPeer));
    // Clearing removes the key itself and does not leave an empty record, which would read as
    // unreadable and log a warning.
    EXPECT_FALSE(preferences->containsKey(kGapKey));
}

TEST_F(VclockGapPrefsTest, TheLastContactIsKeptInUtcMilliseconds) {
    PeerContactPrefs contacts(preferences);
    EXPECT_EQ(contacts.getPeerLastContactAt(kGapProject, kGapPeer), std::nullopt);
    // The final 999 is finer than a millisecond. Only whole milliseconds are stored, so the time
    // reads back ending in .250.
    const DateTime local = DateTime::local(2026, 3, 5, 10, 41, 7, 250, 999);
    test::await(contacts.setPeerLastContactAt(kGapProject, kGapPeer, local));
    EXPECT_EQ(preferences->getInt(QStringLiteral("peer_last_contact:project-p:device-x")),
              local.millisecondsSinceEpoch());
    // The expected value is rebuilt from the milliseconds, since the original time, with its finer
    // part, would not match.
    EXPECT_EQ(contacts.getPeerLastContactAt(kGapProject, kGapPeer),
              DateTime::fromMillisecondsSinceEpoch(local.millisecondsSinceEpoch(), true));
}

} // namespace
} // namespace tovrin
