#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/presentation/state/variant_state.h"
#include "features/diagnostic_logs/presentation/state/export_options.h"

namespace tovrin {

struct ExportOptionsInitial {
    bool operator==(const ExportOptionsInitial&) const = default;
};
struct ExportOptionsUpdated {
    ExportPreview preview;
    bool operator==(const ExportOptionsUpdated&) const = default;
};

class ExportOptionsState : public VariantState<ExportOptionsInitial, ExportOptionsUpdated> {
public:
    using VariantState::VariantState;
    QString toString() const;
};

// The export sheet's current choices. They live here rather than in the state, so that reopening the
// sheet shows them again; the states only make the sheet redraw.
class ExportOptionsCubit final : public BaseCubitImpl<ExportOptionsState> {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kCurrentSession{3600};
    static constexpr std::chrono::seconds kToday{86400};
    static constexpr std::chrono::seconds kSevenDays{604800};

    ExportOptionsCubit();

    std::chrono::seconds period() const { return m_period; }
    LogExportFormat format() const { return m_format; }
    std::optional<LogLevel> minLevel() const { return m_minLevel; }

    void setPeriod(std::chrono::seconds period);
    void setFormat(LogExportFormat format);
    void setMinLevel(std::optional<LogLevel> level);

    ExportOptions buildExportOptions() const;
    // The user-action log line of a confirmed export.
    void recordExportAction() const;

private:
    void emitUpdated();

    std::chrono::seconds m_period = kToday;
    LogExportFormat m_format = LogExportFormat::jsonl;
    std::optional<LogLevel> m_minLevel;
};

} // namespace tovrin
