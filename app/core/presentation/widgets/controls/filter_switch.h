#pragma once

#include <QAbstractButton>

#include <functional>

class QVariantAnimation;

namespace tovrin {

// The outlined 48×28 switch of filters: a 20×20 knob that carries a check mark when on. Like
// AppSwitch it reports the negated value and shows what the owner sets.
class FilterSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    FilterSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);
    QRectF knobRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    qreal m_progress;
    bool m_keyboardFocus = false;
    QVariantAnimation* m_animation;
};

} // namespace tovrin
