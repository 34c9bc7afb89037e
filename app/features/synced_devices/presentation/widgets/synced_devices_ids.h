/*
 * Holds the object names of the paired-devices screen in one place, so that the widgets and
 * whoever looks them up use the same strings. The names also matter at run time: when the list is
 * rebuilt, the keyboard focus is given back to the control with the same name, so two focusable
 * controls in the list must not share one.
 */
#pragma once

namespace tovrin {

// The names the paired-devices screen gives its parts, so tests, scripts and accessibility tools can find
// them. A card and its badge carry the peer's id after their prefix ("syncedDeviceCard.dev-a").
class SyncedDevicesIds {
public:
    // The class is just a scope for constants, so no object of it can be made.
    SyncedDevicesIds() = delete;

    static constexpr const char* kScreen = "syncedDevicesManageScreen";
    static constexpr const char* kAppBar = "syncedDevicesManageAppBar";
    static constexpr const char* kClose = "syncedDevicesClose";
    static constexpr const char* kTitle = "syncedDevicesAppBarTitle";
    static constexpr const char* kRefresh = "syncedDevicesRefresh";
    static constexpr const char* kBody = "syncedDevicesBody";
    static constexpr const char* kLoading = "syncedDevicesLoading";
    static constexpr const char* kError = "syncedDevicesError";
    static constexpr const char* kLoadedBody = "syncedDevicesLoadedBody";
    static constexpr const char* kScroll = "syncedDevicesScroll";
    static constexpr const char* kPullIndicator = "syncedDevicesPullIndicator";
    static constexpr const char* kHeader = "syncedDevicesHeader";
    static constexpr const char* kAutoSyncSection = "syncedDevicesAutoSyncSection";
    static constexpr const char* kAutoSyncTitle = "syncedDevicesAutoSyncTitle";
    static constexpr const char* kAutoSyncSubtitle = "syncedDevicesAutoSyncSubtitle";
    static constexpr const char* kAutoSyncSwitch = "syncedDevicesAutoSyncSwitch";
    static constexpr const char* kEmpty = "syncedDevicesEmpty";
    // A dot and the peer's id follow this prefix.
    static constexpr const char* kCard = "syncedDeviceCard";
    // Used without an id, so each card's name label carries it; search from one card to get that
    // card's label. The same goes for the busy line below.
    static constexpr const char* kCardName = "syncedDeviceCardName";
    static constexpr const char* kCardBusyWith = "syncedDeviceCardBusyWith";
    // The badges first give themselves these bare names, and the card then adds the peer's id.
    static constexpr const char* kStatusBadge = "pairStatusBadge";
    static constexpr const char* kConnectingBadge = "pairConnectingBadge";
    static constexpr const char* kPairSwitchConfirm = "pairSwitchConfirmButton";
    static constexpr const char* kPairSwitchCancel = "pairSwitchCancelButton";
    static constexpr const char* kPairBusyConfirm = "pairBusyConfirmButton";
    static constexpr const char* kPairBusyCancel = "pairBusyCancelButton";
};

} // namespace tovrin
