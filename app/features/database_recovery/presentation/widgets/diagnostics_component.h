#pragma once

#include "core/util/json_fwd.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace tovrin {

class CIcon;
class DiagnosticsExpansionCubit;
class DowngradeRecoveryCubit;

// The expandable diagnostics panel: what can be read from the database file. The diagnostics are
// asked for once, when the panel is first shown, and kept for its lifetime. Owns its expansion state
// holder and closes it when it goes away.
class DiagnosticsComponent final : public QWidget {
    Q_OBJECT
public:
    DiagnosticsComponent(std::shared_ptr<DowngradeRecoveryCubit> cubit,
                         std::shared_ptr<DiagnosticsExpansionCubit> expansion, QWidget* parent = nullptr);
    ~DiagnosticsComponent() override;

    bool isExpanded() const;
    QAbstractButton* header() const { return m_header; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> load();
    void renderExpansion();
    void clearBody();
    void showLoading();
    void showError(const QString& error);
    void showDiagnostics(const Json& diagnostics);

    std::shared_ptr<DowngradeRecoveryCubit> m_cubit;
    std::shared_ptr<DiagnosticsExpansionCubit> m_expansion;
    QAbstractButton* m_header;
    CIcon* m_chevron;
    QWidget* m_body;
    QVBoxLayout* m_bodyLayout;
    bool m_loadStarted = false;
};

} // namespace tovrin
