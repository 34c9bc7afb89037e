#pragma once

#include <QWidget>

namespace tovrin {

// The connection-details warning: an alert icon and "connectionDetailsWarning" on a warning tint.
class BottomSheetWarningBannerWidget final : public QWidget {
    Q_OBJECT
public:
    explicit BottomSheetWarningBannerWidget(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tovrin
