#pragma once

namespace tovrin {

// The names the sync details screen gives its parts, so tests, scripts and accessibility tools can find
// them. A step's parts carry the step's title key after their prefix ("syncStepCard.syncingData").
class SyncDetailsIds {
public:
    SyncDetailsIds() = delete;

    static constexpr const char* kScreen = "syncDetailsScreen";
    static constexpr const char* kAppBar = "syncDetailsAppBar";
    static constexpr const char* kClose = "syncDetailsClose";
    static constexpr const char* kAppBarTitle = "syncDetailsAppBarTitle";
    static constexpr const char* kManageDevices = "syncDetailsManageDevices";
    static constexpr const char* kScroll = "syncDetailsScroll";
    static constexpr const char* kHeading = "syncDetailsTitle";
    static constexpr const char* kStepper = "syncDetailsStepper";
    static constexpr const char* kStepRow = "syncStepRow";
    static constexpr const char* kStepIndicator = "syncStepIndicator";
    static constexpr const char* kStepCard = "syncStepCard";
    static constexpr const char* kStepTitle = "syncStepTitle";
    static constexpr const char* kStepTime = "syncStepTime";
    static constexpr const char* kStepDescription = "syncStepDescription";
    static constexpr const char* kStepError = "syncStepError";
    static constexpr const char* kRetry = "retry";
    static constexpr const char* kLineAbove = "timelineLineAbove";
    static constexpr const char* kLineBelow = "timelineLineBelow";
    static constexpr const char* kDot = "timelineDot";
};

} // namespace tovrin
