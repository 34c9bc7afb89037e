#pragma once

#include <QGraphicsEffect>

namespace tovrin {

// The one drawing effect behind the sharing screens' entrances and transitions: the widget drawn with an
// opacity, scaled about its centre, moved (sideways in pixels, up or down as a share of its own height)
// and cut to the top share of its height. Neutral values draw the widget as it is, and a disabled effect
// costs nothing. Layout and input are never moved: only the picture is.
class SharingTransformEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit SharingTransformEffect(QObject* parent = nullptr);

    qreal opacity() const { return m_opacity; }
    qreal scale() const { return m_scale; }
    qreal offsetX() const { return m_offsetX; }
    // Downwards, as a share of the widget's height (0.04 = 4 % below its place).
    qreal offsetYFactor() const { return m_offsetYFactor; }
    // The share of the height shown, from the top.
    qreal heightFactor() const { return m_heightFactor; }

    void setOpacity(qreal opacity);
    void setScale(qreal scale);
    void setOffsetX(qreal pixels);
    void setOffsetYFactor(qreal factor);
    void setHeightFactor(qreal factor);
    // Back to the neutral values.
    void reset();
    // All values neutral: the widget looks as it would without the effect.
    bool isNeutral() const;

    // The target's effect, created (and installed) when it has none; null when it carries another kind.
    static SharingTransformEffect* on(QWidget* target);

protected:
    QRectF boundingRectFor(const QRectF& sourceRect) const override;
    void draw(QPainter* painter) override;

private:
    void changed();

    qreal m_opacity = 1;
    qreal m_scale = 1;
    qreal m_offsetX = 0;
    qreal m_offsetYFactor = 0;
    qreal m_heightFactor = 1;
};

} // namespace tovrin
