#pragma once

#include <QAbstractButton>

#include <functional>

namespace tovrin {

// The round floating button of the templates screen that scans a QR code to join a shared project.
class ScanQrFabWidget final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kDiameter = 56;

    explicit ScanQrFabWidget(std::function<void()> onScan, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

} // namespace tovrin
