#pragma once

#include "core/shared/logger/files/log_file_metadata.h"
#include "features/diagnostic_logs/domain/entities/log_source.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace tovrin {

class AnalyticsRowButton;
class GetLogFiles;
class SvgIconButton;

// The stored session log files, newest first, loaded once when the list is made. An answer arriving
// after the list is gone is dropped.
class StoredFilesList final : public QWidget {
    Q_OBJECT
public:
    StoredFilesList(std::shared_ptr<GetLogFiles> getLogFiles, std::function<void(LogSource)> choose,
                    QWidget* parent = nullptr);

    // "dd.MM.yyyy HH:mm  ·  12.5 KB"
    static QString subtitleFor(const LogFileMetadata& file);

    const std::optional<QList<LogFileMetadata>>& files() const { return m_files; }
    const std::optional<QString>& error() const { return m_error; }
    QList<AnalyticsRowButton*> rows() const { return m_rows; }
    // The text shown instead of rows: the failure, or the no-files text; empty otherwise.
    QString message() const;

private:
    QCoro::Task<void> load();
    void render();

    std::shared_ptr<GetLogFiles> m_getLogFiles;
    std::function<void(LogSource)> m_choose;
    std::optional<QList<LogFileMetadata>> m_files;
    std::optional<QString> m_error;
    QVBoxLayout* m_column;
    QWidget* m_content = nullptr;
    QLabel* m_message = nullptr;
    QList<AnalyticsRowButton*> m_rows;
};

// The sheet for choosing what to analyse: the in-app history, the current session's file, a file to
// import, or one of the stored files.
class LogSourcePickerWidget final : public QWidget {
    Q_OBJECT
public:
    LogSourcePickerWidget(std::shared_ptr<GetLogFiles> getLogFiles, std::function<void(LogSource)> choose,
                          std::function<void()> close, QWidget* parent = nullptr);

    // Opens the picker as a bottom sheet over context's window; nothing when it is dismissed.
    static QCoro::Task<std::optional<LogSource>> show(QWidget* context, std::shared_ptr<GetLogFiles> getLogFiles);

    QList<AnalyticsRowButton*> sourceRows() const { return m_sourceRows; }
    SvgIconButton* closeButton() const { return m_close; }
    StoredFilesList* storedFiles() const { return m_storedFiles; }

private:
    QList<AnalyticsRowButton*> m_sourceRows;
    SvgIconButton* m_close;
    StoredFilesList* m_storedFiles;
};

} // namespace tovrin
