#pragma once

#include "core/shared/logger/export/share_sheet.h"

#include <QPointer>

class QWidget;

namespace tovrin {

// The desktop stand-in for a share sheet: each file is offered through a save dialog and copied to
// where the user puts it. Cancelling the dialog is not an error.
class DesktopShareSheet final : public ShareSheet {
public:
    explicit DesktopShareSheet(QWidget* parent = nullptr);

    QCoro::Task<void> shareFiles(QStringList paths, QString subject) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace tovrin
