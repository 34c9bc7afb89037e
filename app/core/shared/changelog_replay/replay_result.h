#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace tovrin {

// Why an entry was not applied. `invalidEntry`: the entry can never apply nor be stored (it breaks the
// rules of the change-record table, or an add carries a time that does not parse); it is refused before
// replay.
enum class SkipReason {
    alreadyApplied,
    deletedRow,
    noChange,
    rowNotFound,
    superseded,
    unknownObjectType,
    invalidEntry
};

QString skipReasonName(SkipReason reason); // "alreadyApplied"
inline QString skipReasonToString(SkipReason reason) {
    return QStringLiteral("SkipReason.") + skipReasonName(reason);
}

struct ReplaySuccess {
    QString changelogId;
    QString message;
    bool operator==(const ReplaySuccess&) const = default;
};
struct ReplaySkipped {
    QString changelogId;
    SkipReason reason;
    bool operator==(const ReplaySkipped&) const = default;
};
struct ReplayFailed {
    QString changelogId;
    QString error;
    bool operator==(const ReplayFailed&) const = default;
};

// The result of one entry.
using ReplayResult = std::variant<ReplaySuccess, ReplaySkipped, ReplayFailed>;

QString replayResultChangelogId(const ReplayResult& result);
// "ReplaySuccess(<id>: <message>)", "ReplaySkipped(<id>: <reason>)", "ReplayFailed(<id>: <error>)".
QString replayResultToString(const ReplayResult& result);

// The result of a batch.
struct BatchReplayResult {
    int total = 0;
    int success = 0;
    int skipped = 0;
    int failed = 0;
    // Of the skipped: entries refused before replay, because they can never apply.
    int refused = 0;
    std::optional<int> persisted;
    QList<ReplayResult> results;

    static BatchReplayResult fromResults(QList<ReplayResult> results);
    QString toString() const;
    bool operator==(const BatchReplayResult&) const = default;
};

} // namespace tovrin
