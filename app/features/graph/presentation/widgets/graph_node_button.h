#pragma once

#include <QColor>
#include <QGraphicsObject>
#include <QImage>
#include <QString>

#include <functional>

namespace tovrin {

// A button inside a node of the graph (the options button, the plus button). It draws itself; the graph
// view decides when it acts (the options button on press, the plus button on a tap) and the view's
// accessible interface announces it as a button with its name.
class GraphNodeButton : public QGraphicsObject {
    Q_OBJECT
public:
    enum { Type = UserType + 0x470 };
    enum class Trigger { onPress, onTap };
    // Runs with the pointer's position on the screen.
    using Action = std::function<void(const QPoint& globalPosition)>;

    GraphNodeButton(Trigger trigger, QString accessibleName, Action action, QGraphicsItem* parent = nullptr);

    int type() const override { return Type; }
    Trigger trigger() const { return m_trigger; }
    const QString& accessibleName() const { return m_accessibleName; }
    void setAccessibleName(const QString& name) { m_accessibleName = name; }
    // Runs the button's action; nothing without one.
    void activate(const QPoint& globalPosition) const;

    // An SVG icon in a square of `size` logical pixels, rendered `pixelRatio` device pixels to the logical
    // pixel, once per path, size, colour and ratio and kept for the process: painting a node then only
    // copies pixels, however many nodes the screen shows. Transparent when the icon is missing.
    static QImage iconImage(const QString& assetPath, qreal size, const QColor& color, qreal pixelRatio);
    // The device pixels per logical pixel of what the painter paints now (the viewer's zoom and the
    // screen's density), rounded up to an eighth and held between 1/8 and 4: the few resolutions icons
    // are rendered at.
    static qreal iconPixelRatio(const QPainter* painter);

protected:
    // The icon the button draws: an SVG asset in a square of `size`, in `color`.
    void setIcon(const QString& assetPath, qreal size, const QColor& color);
    // Draws the icon into the square `target`, rendered for the resolution it lands on: an icon made
    // for one zoom and drawn at a far smaller one loses whole strokes between the pixels it samples.
    void paintIcon(QPainter* painter, const QRectF& target) const;

private:
    Trigger m_trigger;
    QString m_accessibleName;
    Action m_action;
    QString m_iconPath;
    qreal m_iconSize = 0;
    QColor m_iconColor;
    // The icon last drawn and the ratio it was rendered at.
    mutable QImage m_icon;
    mutable qreal m_iconRatio = 0;
};

} // namespace tovrin
