/*
 * Turns replay results into text and tallies a batch of them. The functions on a single result
 * dispatch on the variant's alternative, so a new alternative has to be fitted into each of them.
 */
#include "core/shared/changelog_replay/replay_result.h"

namespace tovrin {

QString skipReasonName(SkipReason reason) {
    // There is no default label, so a compiler that checks switches can point out a reason added
    // without a name. A value outside the enum falls through to the null string.
    switch (reason) {
    case SkipReason::alreadyApplied:
        return QStringLiteral("alreadyApplied");
    case SkipReason::deletedRow:
        return QStringLiteral("deletedRow");
    case SkipReason::noChange:
        return QStringLiteral("noChange");
    case SkipReason::rowNotFound:
        return QStringLiteral("rowNotFound");
    case SkipReason::superseded:
        return QStringLiteral("superseded");
    case SkipReason::unknownObjectType:
        return QStringLiteral("unknownObjectType");
    case SkipReason::invalidEntry:
        return QStringLiteral("invalidEntry");
    }
    return QString();
}

QString replayResultChangelogId(const ReplayResult& result) {
    // Compiles only while every alternative has a `changelogId` member of the same type.
    return std::visit([](const auto& r) { return r.changelogId; }, result);
}

QString replayResultToString(const ReplayResult& result) {
    return std::visit(
        [](const auto& r) -> QString {
            using R = std::decay_t<decltype(r)>;
            // The branches must be `if constexpr`, because `message`, `reason` and `error` each
            // exist in one alternative only.
            if constexpr (std::is_same_v<R, ReplaySuccess>) {
                return QStringLiteral("ReplaySuccess(") + r.changelogId + QStringLiteral(": ") + r.message +
                       QLatin1Char(')');
            } else if constexpr (std::is_same_v<R, ReplaySkipped>) {
                return QStringLiteral("ReplaySkipped(") + r.changelogId + QStringLiteral(": ") +
                       skipReasonName(r.reason) + QLatin1Char(')');
            } else {
                return QStringLiteral("ReplayFailed(") + r.changelogId + QStringLiteral(": ") + r.error +
                       QLatin1Char(')');
            }
        },
        result);
}

BatchReplayResult BatchReplayResult::fromResults(QList<ReplayResult> results) {
    BatchReplayResult batch;
    batch.total = static_cast<int>(results.size());
    for (const ReplayResult& result : results) {
        if (std::holds_alternative<ReplaySuccess>(result)) {
            ++batch.success;
        } else if (const auto* skipped = std::get_if<ReplaySkipped>(&result)) {
            ++batch.skipped;
            // Refused entries are counted within skipped, so total stays success + skipped +
            // failed. Two successes, one noChange, one invalidEntry and one failure give total 5,
            // skipped 2, refused 1.
            if (skipped->reason == SkipReason::invalidEntry || skipped->reason == SkipReason::unknownObjectType) {
                ++batch.refused;
            }
        } else {
            ++batch.failed;
        }
    }
    // Moved only after the loop has read the list; `persisted` stays unset here.
    batch.results = std::move(results);
    return batch;
}

QString BatchReplayResult::toString() const {
    return QStringLiteral("BatchReplayResult(total: %1, success: %2, skipped: %3, failed: %4)")
        .arg(total)
        .arg(success)
        .arg(skipped)
        .arg(failed);
}

} // namespace tovrin
