#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"
#include "core/util/json_fwd.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;

// The wire form of one change record inside sync frames: 14 keys, always all present, in one order.
class SyncChangelogMapper {
public:
    SyncChangelogMapper(std::shared_ptr<Clock> clock, std::shared_ptr<CategorizedLogger> log);

    // Both times in UTC ("Z"); a record made here has "received_at": null.
    static Json toMap(const ChangelogEntry& entry);
    // Never throws: a map that does not read as a record is logged once and gives nothing. The
    // wire's "received_at" is not read: the record is received now, by this device's clock.
    std::optional<ChangelogEntry> fromMap(const Json& map) const;

    // As plain function values, for mapping lists.
    std::function<Json(const ChangelogEntry&)> toMapFunction() const;
    std::function<std::optional<ChangelogEntry>(const Json&)> fromMapFunction() const;

private:
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
