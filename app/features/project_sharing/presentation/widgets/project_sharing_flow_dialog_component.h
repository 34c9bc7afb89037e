#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

class JoinProjectCubit;

// The manual connection dialog: the form for the owner's address, port and one-time code, then the join's
// steps, driven by the scan screen's own join holder. Completes with the joined project's id, or none when
// the dialog was closed without completing a join.
class ProjectSharingFlowDialogComponent {
public:
    ProjectSharingFlowDialogComponent() = delete;

    static QCoro::Task<std::optional<QString>> show(QWidget* context, std::shared_ptr<JoinProjectCubit> cubit,
                                                    QString deviceId, QString deviceName, QString userId);
};

} // namespace tovrin
