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
    // Runs the button's action; nothing without one.
    void activate(const QPoint& globalPosition) const;

    // An SVG icon rendered once per path, size and colour and kept for the process: painting a node
    // then only copies pixels, however many nodes the screen shows. Transparent when the icon is missing.
    static QImage iconImage(const QString& assetPath, qreal size, const QColor& color);

private:
    Trigger m_trigger;
    QString m_accessibleName;
    Action m_action;
};

} // namespace tovrin
