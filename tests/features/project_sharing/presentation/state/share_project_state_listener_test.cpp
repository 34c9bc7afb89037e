/*
 * Feeds share states to one listener and checks what comes out of its two callbacks, which add to
 * a toast list and count dialog closes. The table test covers which states speak and which stay
 * silent, the next test covers repeated progress, and the last covers shortening of device ids.
 * The fixture builds a new listener and empty records for each test, while the table rows share
 * one listener and reset it themselves.
 */
#include "features/project_sharing/presentation/state/share_project_state_listener.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class ShareProjectStateListenerTest : public ::testing::Test {
protected:
    // The callbacks write to toasts and closes, which are declared below and so constructed after
    // the listener. They may run only once the whole fixture exists.
    ShareProjectStateListener listener{[this](const ShareProjectStateListener::Toast& toast) { toasts.append(toast); },
                                       [this] { ++closes; }};
    QList<ShareProjectStateListener::Toast> toasts;
    int closes = 0;
};

// The offset drives two progress values, so offset 3 gives 3 and 300. States with different
// offsets are therefore different values of the same type.
ShareProjectSyncing shareListenerSyncing(qint64 offset, const QString& joinerId = QStringLiteral("joiner-1")) {
    return ShareProjectSyncing{QrPayload{}, DbSyncProgress{10, offset, offset * 100, QStringLiteral("nodes"), {}},
                               joinerId, QStringLiteral("Tablet")};
}

TEST_F(ShareProjectStateListenerTest, EachStateGetsItsToastAndClosesTheDialog) {
    struct Row {
        const char* label;
        ShareProjectState state;
        // An empty toast means the state must neither show a message nor close the dialog.
        std::optional<ShareProjectStateListener::Toast> toast;
    };
    // Expected texts have the form key(name: value), so they check which values are passed. The
    // complete row takes 4700 ms and expects 4 seconds, which means cut off and not rounded to 5.
    const std::vector<Row> rows = {
        {"syncing", shareListenerSyncing(1),
         ShareProjectStateListener::Toast{false, u"syncStartedTitle"_s,
                                          u"sendingToDevice(deviceName: Tablet, deviceId: joiner-1)"_s}},
        {"complete", ShareProjectComplete{100, 4700ms, u"joiner-1"_s, u"Tablet"_s},
         ShareProjectStateListener::Toast{false, u"syncComplete"_s,
                                          u"syncCompletedInTime(deviceName: Tablet, seconds: 4)"_s}},
        {"error", ShareProjectError{u"Failed to stream database"_s, true},
         ShareProjectStateListener::Toast{true, u"error"_s, u"Failed to stream database"_s}},
        {"joiner gone", ShareProjectJoinerDisconnected{u"Tablet"_s, u"Pump station"_s, u"Connection lost"_s},
         ShareProjectStateListener::Toast{true, u"deviceDisconnected"_s,
                                          u"joinerDeclinedSharing(deviceName: Tablet, projectName: Pump station)"_s}},
        {"ready", ShareProjectReady{}, std::nullopt},
        {"join requested", ShareProjectJoinRequested{}, std::nullopt},
        {"paused", ShareProjectTransferPaused{}, std::nullopt},
        {"reconnecting", ShareProjectJoinerReconnecting{}, std::nullopt},
        {"initial", ShareProjectInitial{}, std::nullopt},
        {"generating", ShareProjectGenerating{}, std::nullopt},
    };
    for (const Row& row : rows) {
        toasts.clear();
        closes = 0;
        // Puts the listener back in a known state, since the previous row left its own state
        // behind. The records are cleared before this call, so it must be silent too.
        listener.onState(ShareProjectInitial{});
        listener.onState(row.state);
        if (row.toast) {
            // Stops here on a wrong count, because front() needs a non-empty list.
            ASSERT_EQ(toasts.size(), 1) << row.label;
            EXPECT_EQ(toasts.front().isError, row.toast->isError) << row.label;
            EXPECT_EQ(toasts.front().title, row.toast->title) << row.label;
            EXPECT_EQ(toasts.front().message, row.toast->message) << row.label;
            EXPECT_EQ(closes, 1) << row.label;
        } else {
            EXPECT_TRUE(toasts.isEmpty()) << row.label;
            EXPECT_EQ(closes, 0) << row.label;
        }
    }
}

TEST_F(ShareProjectStateListenerTest, ThreeQuickProgressStatesGiveOneToastAndOneClose) {
    listener.onState(ShareProjectReady{});
    listener.onState(shareListenerSyncing(1));
    listener.onState(shareListenerSyncing(2));
    listener.onState(shareListenerSyncing(3));
    EXPECT_EQ(toasts.size(), 1);
    EXPECT_EQ(closes, 1);
}

TEST_F(ShareProjectStateListenerTest, DeviceIdsLongerThanTwelveCharactersAreShortened) {
    // Twelve characters is the longest id kept whole; the thirteenth is replaced by three dots.
    EXPECT_EQ(ShareProjectStateListener::shortenDeviceId(QStringLiteral("abcdefghijkl")),
              QStringLiteral("abcdefghijkl"));
    EXPECT_EQ(ShareProjectStateListener::shortenDeviceId(QStringLiteral("abcdefghijklm")),
              QStringLiteral("abcdefghijkl..."));
    EXPECT_EQ(ShareProjectStateListener::shortenDeviceId(QString()), QString());
    listener.onState(shareListenerSyncing(1, QStringLiteral("abcdefghijklm")));
    ASSERT_EQ(toasts.size(), 1);
    EXPECT_EQ(toasts.front().message, QStringLiteral("sendingToDevice(deviceName: Tablet, deviceId: abcdefghijkl...)"));
}

} // namespace
} // namespace tovrin
