#pragma once

#include <QAbstractButton>
#include <QColor>

#include <chrono>
#include <functional>

namespace tovrin {

class ProgressAnimation;

// What the pill switches share. They hold no state of their own: a click reports the negated value to
// the callback, and the owner sets the new value, to which the knob then moves over 200 ms. The knob
// runs along a track of fixed size with an equal margin all round.
class AnimatedToggle : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMoveDuration{200};

    bool value() const { return m_value; }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);
    // The knob where it is drawn now (mid-animation it lies between its two ends).
    QRectF knobRect() const;

    QSize sizeHint() const override;

protected:
    AnimatedToggle(bool value, std::function<void(bool)> onChanged, QSize trackSize, qreal knobSize, QWidget* parent);

    // 0 = off, 1 = on; in between while the knob moves.
    qreal progress() const;
    // Focus reached with the keyboard, which the switches mark; a click does not.
    bool showsFocus() const { return hasFocus() && m_keyboardFocus; }
    static QColor mix(const QColor& from, const QColor& to, qreal t);

    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    QSize m_trackSize;
    qreal m_knobSize;
    bool m_keyboardFocus = false;
    ProgressAnimation* m_animation;
};

} // namespace tovrin
