#pragma once

#include "core/presentation/widgets/bars/base_app_bar.h"

#include <functional>

class QLabel;

namespace tovrin {

// The bar of a project's tree screen: an x button that closes the screen, the project name, and the
// paired-devices button when a callback for it is given.
class GraphListAppBar final : public BaseAppBar {
    Q_OBJECT
public:
    explicit GraphListAppBar(const QString& projectName, std::function<void()> onPairedDevices = {},
                             QWidget* parent = nullptr);

    SvgIconButton* closeButton() const { return m_closeButton; }
    // Null without a paired-devices callback.
    SvgIconButton* pairedDevicesButton() const { return m_pairedDevicesButton; }
    QLabel* titleLabel() const { return m_titleLabel; }
    // The whole title, before any eliding.
    const QString& projectName() const { return m_projectName; }
    // The title changes as the screen learns the project's name.
    void setProjectName(const QString& projectName);

Q_SIGNALS:
    // The x button was pressed outside a dialog: the screen's owner closes it.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void elideTitle();

    QString m_projectName;
    SvgIconButton* m_closeButton = nullptr;
    SvgIconButton* m_pairedDevicesButton = nullptr;
    QLabel* m_titleLabel = nullptr;
};

} // namespace tovrin
