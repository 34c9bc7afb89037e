#pragma once

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tovrin::test {

// The part of the widget its window shows: its rectangle cut by each ancestor's, in window coordinates.
inline QRect shownRectInWindow(const QWidget* widget) {
    const QWidget* window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (const QWidget* ancestor = widget->parentWidget(); ancestor != nullptr && ancestor != window;
         ancestor = ancestor->parentWidget()) {
        shown &= QRect(ancestor->mapTo(window, QPoint(0, 0)), ancestor->size());
    }
    return shown;
}

// Something a person reads or acts on: a button, a field, a label with text, a focus stop.
inline bool isShownControl(const QWidget* widget) {
    if (!widget->isVisible() || widget->isWindow()) {
        return false;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->text().trimmed().isEmpty();
    }
    return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QComboBox*>(widget) != nullptr || (widget->focusPolicy() & Qt::TabFocus) != 0;
}

// One line per two controls under root that show over each other (neither holds the other): one of
// them hides part of the other from the person using the window.
inline QStringList overlappingControls(const QWidget* root) {
    QList<const QWidget*> controls;
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (isShownControl(widget) && !shownRectInWindow(widget).isEmpty()) {
            controls.append(widget);
        }
    }
    const auto describe = [](const QWidget* widget) {
        const QRect shown = shownRectInWindow(widget);
        return QStringLiteral("%1 '%2' at (%3, %4) %5×%6")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
            .arg(shown.x())
            .arg(shown.y())
            .arg(shown.width())
            .arg(shown.height());
    };
    QStringList problems;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QWidget* a = controls[i];
            const QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) {
                continue;
            }
            if (shownRectInWindow(a).intersects(shownRectInWindow(b))) {
                problems << describe(a) + QStringLiteral(" overlaps ") + describe(b);
            }
        }
    }
    return problems;
}

} // namespace tovrin::test
