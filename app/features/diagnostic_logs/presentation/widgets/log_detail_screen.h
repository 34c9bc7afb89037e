#pragma once

#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/history_log_record.h"

#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace tovrin {

class DesktopServices;
class SvgIconButton;

// One record of the in-app history in full, every field selectable; copies the record's text form.
class LogDetailScreen final : public QWidget {
    Q_OBJECT

public:
    LogDetailScreen(HistoryLogRecord record, LogHistoryViewTheme theme, std::shared_ptr<DesktopServices> desktop,
                    QWidget* parent = nullptr);

    SvgIconButton* backButton() const { return m_back; }
    SvgIconButton* copyButton() const { return m_copy; }
    // The value label of a key-value row or labelled block, by its key ("diagnosticLogs.source"); null
    // when the screen does not show it.
    QLabel* field(const QString& key) const;

    void copyRawLog();

Q_SIGNALS:
    void backRequested();

private:
    void addRow(QVBoxLayout* layout, const QString& key, const QString& value, const QColor& color, bool mono);
    void addBlock(QVBoxLayout* layout, const QString& key, QWidget* content);
    QLabel* valueLabel(const QString& key, const QString& text, const QColor& color, bool mono, int weight);

    HistoryLogRecord m_record;
    LogHistoryViewTheme m_theme;
    std::shared_ptr<DesktopServices> m_desktop;
    SvgIconButton* m_back = nullptr;
    SvgIconButton* m_copy = nullptr;
};

} // namespace tovrin
