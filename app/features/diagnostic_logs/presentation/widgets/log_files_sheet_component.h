#pragma once

#include "core/shared/logger/files/log_file_metadata.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QAbstractButton;
class QStackedLayout;
class QVBoxLayout;

namespace tovrin {

class LogFilesCubit;

// The stored session log files: analyse, share or delete one, share or delete all; every outcome is
// reported in a toast.
class LogFilesSheetComponent final : public QWidget {
    Q_OBJECT

public:
    // Asks whether to delete every file; true to go ahead.
    using ConfirmDeleteAll = std::function<QCoro::Task<bool>(QWidget*)>;

    LogFilesSheetComponent(std::shared_ptr<LogFilesCubit> cubit, ConfirmDeleteAll confirm = {},
                           QWidget* parent = nullptr);
    ~LogFilesSheetComponent() override;

    // Opens the sheet with a new state holder from the registry and starts listing at once.
    static LogFilesSheetComponent* show(QWidget* context);

    // "1023 B", "1.5 KB", "1.0 MB".
    static QString formatSize(qint64 bytes);

    QAbstractButton* shareAllButton() const { return m_shareAll; }
    QAbstractButton* deleteAllButton() const { return m_deleteAll; }
    // The row buttons of a file ("analyze", "share", "delete"); null when the list does not show it.
    QAbstractButton* rowButton(const QString& fileName, const QString& action) const;
    QStringList shownFileNames() const;
    LogFilesCubit* cubit() const { return m_cubit.get(); }

    void deleteAll();

private:
    void onState();
    void showBody();
    QWidget* makeRow(const LogFileMetadata& file);

    std::shared_ptr<LogFilesCubit> m_cubit;
    ConfirmDeleteAll m_confirm;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QAbstractButton* m_shareAll = nullptr;
    QAbstractButton* m_deleteAll = nullptr;
    QStringList m_shown;
};

} // namespace tovrin
