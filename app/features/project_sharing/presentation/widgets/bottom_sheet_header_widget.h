#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace tovrin {

class SvgIconButton;

// A sheet's header: the centred title and, at the right, an x that runs the close action.
class BottomSheetHeaderWidget final : public QWidget {
    Q_OBJECT
public:
    BottomSheetHeaderWidget(const QString& title, std::function<void()> onClose, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    SvgIconButton* closeButton() const { return m_close; }

private:
    QLabel* m_title = nullptr;
    SvgIconButton* m_close = nullptr;
};

} // namespace tovrin
