#pragma once

#include "core/shared/logger/export/share_sheet.h"

#include <QPointer>

#include <functional>

class QWidget;

namespace tovrin {

// The desktop stand-in for a share sheet: one file is offered through a save dialog and copied to
// where the user puts it; several files ask once for a folder and are all copied into it (a name
// already taken there gets " (2)", " (3)", ...). Cancelling the dialog is not an error: the share is
// then dismissed.
class DesktopShareSheet final : public ShareSheet {
public:
    // Asks where a file goes (parent, title, suggested path); empty when cancelled. A modal save
    // dialog unless a test puts in its own answer.
    using AskTarget = std::function<QString(QWidget*, const QString&, const QString&)>;

    // Asks for a folder (parent, title, start folder); empty when cancelled.
    using AskFolder = std::function<QString(QWidget*, const QString&, const QString&)>;

    explicit DesktopShareSheet(QWidget* parent = nullptr, AskTarget askTarget = {}, AskFolder askFolder = {});

    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString subject) override;

private:
    QPointer<QWidget> m_parent;
    AskTarget m_askTarget;
    AskFolder m_askFolder;
};

} // namespace tovrin
