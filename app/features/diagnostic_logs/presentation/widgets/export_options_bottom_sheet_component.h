#pragma once

#include "features/diagnostic_logs/presentation/state/export_options.h"

#include <QAbstractButton>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace tovrin {

class ExportOptionsCubit;

// A choice of the period or format groups: a round radio mark and the label, outlined when selected.
class OptionRow final : public QAbstractButton {
    Q_OBJECT

public:
    OptionRow(const QString& label, bool selected, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The export sheet's content: period, format and minimum level, and "Export & Share".
class ExportOptionsBottomSheetComponent final : public QWidget {
    Q_OBJECT

public:
    ExportOptionsBottomSheetComponent(std::shared_ptr<ExportOptionsCubit> cubit,
                                      std::function<void(std::optional<ExportOptions>)> onDone,
                                      QWidget* parent = nullptr);
    ~ExportOptionsBottomSheetComponent() override;

    // Opens the sheet over the context's window; the confirmed options, or none when it was closed.
    static QCoro::Task<std::optional<ExportOptions>> show(QWidget* context, std::shared_ptr<ExportOptionsCubit> cubit);

    // The selected choice's object name in each group (for tests and people reading a grab).
    QStringList selectedNames() const;

private:
    void rebuild();
    void finish(std::optional<ExportOptions> options);

    std::shared_ptr<ExportOptionsCubit> m_cubit;
    std::function<void(std::optional<ExportOptions>)> m_onDone;
    QWidget* m_choices = nullptr;
    QVBoxLayout* m_choicesLayout = nullptr;
    QMetaObject::Connection m_stateConnection;
};

} // namespace tovrin
