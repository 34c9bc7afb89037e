#pragma once

#include "features/diagnostic_logs/presentation/state/diagnostic_log_loading.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QProgressBar;
class QPushButton;

namespace tovrin {

// The loading view of a diagnostics screen: a spinner and, while a file is read, its name, a progress
// bar, "Cancel" and the first entries the parser has handed on. Its parts are named "<prefix>Reading",
// "<prefix>ReadingFile", "<prefix>ReadProgress", "<prefix>CancelRead" and "<prefix>FirstEntries".
class LogReadingView final : public QWidget {
    Q_OBJECT
public:
    LogReadingView(const QString& objectPrefix, std::function<void()> onCancel, QWidget* parent = nullptr);

    // Shows the read as it stands; none hides the reading part and leaves the spinner.
    void showProgress(const std::optional<LogReadProgress>& read);

    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancel; }
    QListView* firstEntriesList() const { return m_firstEntries; }
    QLabel* fileLabel() const { return m_file; }

private:
    QWidget* m_reading;
    QLabel* m_file;
    QProgressBar* m_progress;
    QPushButton* m_cancel;
    QListView* m_firstEntries;
};

} // namespace tovrin
