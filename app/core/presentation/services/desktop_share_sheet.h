#pragma once

#include "core/shared/logger/export/share_sheet.h"

#include <QPointer>

#include <functional>

class QWidget;

namespace tovrin {

// The desktop stand-in for a share sheet: each file is offered through a save dialog and copied to
// where the user puts it. Cancelling the dialog is not an error: a share whose every dialog was
// cancelled is dismissed.
class DesktopShareSheet final : public ShareSheet {
public:
    // Asks where a file goes (parent, title, suggested path); empty when cancelled. A modal save
    // dialog unless a test puts in its own answer.
    using AskTarget = std::function<QString(QWidget*, const QString&, const QString&)>;

    explicit DesktopShareSheet(QWidget* parent = nullptr, AskTarget askTarget = {});

    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString subject) override;

private:
    QPointer<QWidget> m_parent;
    AskTarget m_askTarget;
};

} // namespace tovrin
