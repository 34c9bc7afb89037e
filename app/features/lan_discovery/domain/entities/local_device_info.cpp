/*
 * Makes changed copies of the announcement value: copyWith starts from the current fields, puts in
 * the values that were given, applies the clear flags last and leaves the object it is called on
 * untouched.
 */
#include "features/lan_discovery/domain/entities/local_device_info.h"

namespace tovrin {

namespace {

// Works for plain and optional fields alike: a given change replaces the value.
template <typename Field, typename Value>
void applyDeviceInfoChange(Field& field, std::optional<Value>& change) {
    // An absent change means "keep", so it cannot empty an optional field; only the invite code
    // and the global pin can be emptied, through their clear flags.
    if (change) {
        field = std::move(*change);
    }
}

} // namespace

LocalDeviceInfo LocalDeviceInfo::copyWith(Changes changes) const {
    Fields next = m_fields;
    applyDeviceInfoChange(next.localIpAddress, changes.localIpAddress);
    applyDeviceInfoChange(next.candidateIpAddresses, changes.candidateIpAddresses);
    applyDeviceInfoChange(next.wsPort, changes.wsPort);
    applyDeviceInfoChange(next.availableProjectIds, changes.availableProjectIds);
    applyDeviceInfoChange(next.activeInviteCode, changes.activeInviteCode);
    applyDeviceInfoChange(next.changelogCounts, changes.changelogCounts);
    applyDeviceInfoChange(next.lastChangeAt, changes.lastChangeAt);
    applyDeviceInfoChange(next.pinnedDeviceId, changes.pinnedDeviceId);
    applyDeviceInfoChange(next.pinnedDevicesByProject, changes.pinnedDevicesByProject);
    applyDeviceInfoChange(next.localMaxIndex, changes.localMaxIndex);
    applyDeviceInfoChange(next.localMaxIndexVclock, changes.localMaxIndexVclock);
    applyDeviceInfoChange(next.changelogDeviceId, changes.changelogDeviceId);
    applyDeviceInfoChange(next.changelogDeviceIdLegacy, changes.changelogDeviceIdLegacy);
    // The flags have to come after the changes above, or a value given together with its flag
    // would survive.
    if (changes.clearInviteCode) {
        next.activeInviteCode.reset();
    }
    if (changes.clearPinnedDeviceId) {
        next.pinnedDeviceId.reset();
    }
    return LocalDeviceInfo(std::move(next));
}

} // namespace tovrin
