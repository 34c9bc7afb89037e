#pragma once

#include <QWidget>

namespace tovrin {

// While the offer is being made: a spinner and "generatingQr" below it, centred.
class ShareQrLoadingContentComponent final : public QWidget {
    Q_OBJECT
public:
    explicit ShareQrLoadingContentComponent(QWidget* parent = nullptr);
};

} // namespace tovrin
