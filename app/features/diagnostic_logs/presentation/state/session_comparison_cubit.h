#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/shared/logger/outputs/log_history.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "features/diagnostic_logs/domain/usecases/compare_log_sessions.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "features/diagnostic_logs/presentation/state/diagnostic_log_loading.h"
#include "features/diagnostic_logs/presentation/state/session_comparison_state.h"

#include <memory>
#include <optional>

namespace tovrin {

// Loads two log sessions, A (left) and B (right), and publishes their comparison. Each side keeps its
// analysis and entries in slots; a failed load leaves the slots as they were. Loads run alongside each
// other, but per side only the newest one stores and publishes, and a new load of a side stops the parse
// of the one before. The read of the newest file load is followed for the loading view; cancelling stops
// every running load and shows the slots again. The holder's end stops running parses.
class SessionComparisonCubit final : public BaseCubitImpl<SessionComparisonState> {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<ParseLogFile> parseLogFile;
        std::shared_ptr<AnalyzeLogEntries> analyzeLogEntries;
        std::shared_ptr<CompareLogSessions> compareLogSessions;
        std::shared_ptr<ImportExternalLogFile> importExternalLogFile;
        std::shared_ptr<LogHistory> history;
        std::shared_ptr<ConvertHistoryLogs> convertHistoryLogs;
        std::shared_ptr<GetCurrentSessionFile> getCurrentSessionFile;
    };

    enum class Side { left, right };

    explicit SessionComparisonCubit(Dependencies dependencies);
    ~SessionComparisonCubit() override;

    QCoro::Task<void> loadLeft(QString path) { return loadFile(Side::left, std::move(path)); }
    QCoro::Task<void> loadRight(QString path) { return loadFile(Side::right, std::move(path)); }
    QCoro::Task<void> loadLeftFromCurrentSessionFile() { return loadCurrentFile(Side::left); }
    QCoro::Task<void> loadRightFromCurrentSessionFile() { return loadCurrentFile(Side::right); }
    QCoro::Task<void> loadLeftFromCurrentSession() { return loadMemory(Side::left); }
    QCoro::Task<void> loadRightFromCurrentSession() { return loadMemory(Side::right); }
    // Any failure of the dialog (cancelled or not) changes nothing.
    QCoro::Task<void> importLeft() { return importSide(Side::left); }
    QCoro::Task<void> importRight() { return importSide(Side::right); }
    void swapSessions();

    // The read of the file being loaded; none unless a file is being read.
    const std::optional<LogReadProgress>& readProgress() const { return m_readProgress; }
    // Stops every running load: their parses stop, nothing of them is published, and the slots are
    // shown again. Does nothing unless a load runs.
    void cancelLoad();

    QCoro::Task<void> loadFile(Side side, QString path);
    QCoro::Task<void> loadCurrentFile(Side side);
    QCoro::Task<void> loadMemory(Side side);
    QCoro::Task<void> importSide(Side side);

Q_SIGNALS:
    // The read progress changed (started, advanced, first entries, ended).
    void readProgressChanged();

private:
    struct Slot {
        std::optional<LogAnalytics> analysis;
        std::optional<QList<LogEntry>> entries;
    };

    Slot& slot(Side side) { return side == Side::left ? m_left : m_right; }
    quint64& loadNumber(Side side) { return side == Side::left ? m_leftLoad : m_rightLoad; }
    std::shared_ptr<LogParseCancellation>& parseCancellation(Side side) {
        return side == Side::left ? m_leftParse : m_rightParse;
    }
    bool isCurrent(Side side, quint64 load) { return load == loadNumber(side); }
    // Makes the side's running load stale and stops its parse; the new load's number.
    quint64 beginSide(Side side);
    void setReadProgress(std::optional<LogReadProgress> progress);
    // Analyses entries for a side and, when this is still the side's newest load, stores and publishes.
    QCoro::Task<void> analyseAndStore(Side side, quint64 load, QList<LogEntry> entries, QString label);
    void emitCurrentState();

    Dependencies m_deps;
    Slot m_left;
    Slot m_right;
    quint64 m_leftLoad = 0;
    quint64 m_rightLoad = 0;
    std::shared_ptr<LogParseCancellation> m_leftParse;
    std::shared_ptr<LogParseCancellation> m_rightParse;
    std::optional<LogReadProgress> m_readProgress;
    // The side and load whose read is shown.
    Side m_readSide = Side::left;
    quint64 m_readLoad = 0;
};

} // namespace tovrin
