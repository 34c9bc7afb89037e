#pragma once

#include <QWidget>

class QLabel;

namespace tovrin {

class SvgIconButton;

// The title bar of the sync details: a close button on the left, the title in the middle and the button
// to the project's synced devices on the right.
class SyncDetailsAppBarWidget final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    static constexpr int kIconSize = 24;
    static constexpr const char* kCloseIcon = "assets/icons/x.svg";
    static constexpr const char* kManageDevicesIcon = "assets/icons/users-02.svg";

    explicit SyncDetailsAppBarWidget(QWidget* parent = nullptr);

    SvgIconButton* closeButton() const { return m_close; }
    SvgIconButton* manageDevicesButton() const { return m_manageDevices; }
    QLabel* titleLabel() const { return m_title; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void closeRequested();
    void manageDevicesRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    SvgIconButton* m_close;
    SvgIconButton* m_manageDevices;
    QLabel* m_title;
};

} // namespace tovrin
