#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace tovrin {

// The project search field's focus as the project screen keeps it across rebuilds of its bottom bar:
// the field reports here whether the keyboard is in it, and whoever has to take the focus away asks
// here. Other parts can be registered as belonging to the field (the panel of hits): focus and taps
// inside them count as the field's, so picking a hit does not first take the focus away.
class GraphSearchFocusNode final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool hasFocus() const { return m_hasFocus; }
    // The field's report; emits focusChanged when the value differs. Nothing once disposed.
    void setHasFocus(bool hasFocus);
    // Asks the field to let the focus go; nothing when it has none.
    void unfocus();

    // The object and everything inside it count as part of the field for as long as it lives.
    void addRegion(QObject* region);
    // Whether the object is one of the regions or lies inside one.
    bool isInRegion(const QObject* object) const;
    // The regions that still live.
    QList<QObject*> regions() const;

    // The screen is closing: the node reports and asks nothing from here on.
    void dispose();
    bool isDisposed() const { return m_disposed; }

Q_SIGNALS:
    void focusChanged();
    void unfocusRequested();

private:
    QList<QPointer<QObject>> m_regions;
    bool m_hasFocus = false;
    bool m_disposed = false;
};

} // namespace tovrin
