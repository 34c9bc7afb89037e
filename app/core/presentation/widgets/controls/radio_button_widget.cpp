/*
 * Draws a ring with an optional dot, and makes the button around it appear to assistive technology
 * as a radio button. The first mark built installs one accessibility factory for the whole
 * process. That factory gives the radio interface to a button that is checkable and has a mark as
 * direct child when it is queried. The interface keeps no state of its own: it reads the button's
 * checked flag and chooses by clicking the button. What is painted depends on the mark's own flag,
 * so the owner must call setSelected when the choice changes.
 */
#include "core/presentation/widgets/controls/radio_button_widget.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QPainter>

namespace tovrin {

namespace {
constexpr qreal kDot = 8;

bool holdsRadioMark(const QAbstractButton* button) {
    return button->findChild<RadioButtonWidget*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
}

// A checkable button holding the radio mark is one option of a group: a radio button to assistive
// technology, whose toggle (or press) chooses it as a click does. A chosen option stays chosen: the
// group, not the option, changes the choice.
class RadioOptionAccessible final : public QAccessibleWidget {
public:
    explicit RadioOptionAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {
        // Objects connected to toggled(bool) are reported as controlled by this option.
        addControllingSignal(QStringLiteral("toggled(bool)"));
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            // An explicit accessible name wins; otherwise the button's visible text serves as its
            // name.
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << toggleAction() << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == toggleAction() || name == pressAction()) {
            // Going through click() gives the button's usual signals and group handling. An option
            // already checked is left alone, yet the action still counts as handled and does not
            // reach the base class.
            if (widget()->isEnabled() && !button()->isChecked()) {
                button()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == toggleAction() || name == pressAction()) {
            return {QStringLiteral("Space")};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// The class name in the first argument is not needed, since the cast accepts every QAbstractButton
// subclass. Returning null lets Qt go on to its other factories.
QAccessibleInterface* radioOptionFactory(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button == nullptr || !button->isCheckable() || !holdsRadioMark(button)) {
        return nullptr;
    }
    return new RadioOptionAccessible(button);
}

} // namespace

RadioButtonWidget::RadioButtonWidget(bool selected, int diameter, QWidget* parent)
    : QWidget(parent), m_selected(selected), m_diameter(std::max(0, diameter)) {
    setObjectName(QStringLiteral("radioButton"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(m_diameter, m_diameter);
    // The static initialiser runs once per process, so further marks do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(radioOptionFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The button that takes the mark may already have a plain interface (naming it makes one): that
    // one goes, the next query makes the radio option's.
    if (auto* button = qobject_cast<QAbstractButton*>(parent); button != nullptr) {
        // This object is already a child of the button here, so the query itself can build the
        // radio interface if the button is checkable. If it is not checkable yet, the plain
        // interface is dropped and a later query decides afresh.
        QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(button);
        if (existing != nullptr && dynamic_cast<RadioOptionAccessible*>(existing) == nullptr) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
        }
    }
}

void RadioButtonWidget::setSelected(bool selected) {
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

QSize RadioButtonWidget::sizeHint() const {
    return QSize(m_diameter, m_diameter);
}

void RadioButtonWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppColorTokens& tokens = widgetColorTokens(this);
    // The half-pixel inset keeps the one-pixel outline inside the widget: with diameter 20 the
    // ring runs from 0.5 to 19.5 and the dot, of radius 4, covers 6 to 14.
    const QRectF circle = QRectF(0, 0, m_diameter, m_diameter).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_selected ? tokens.primary : tokens.controlInactive, 1));
    painter.setBrush(m_selected ? tokens.primaryLight : tokens.surface);
    painter.drawEllipse(circle);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.primary);
        painter.drawEllipse(circle.center(), kDot / 2, kDot / 2);
    }
}

} // namespace tovrin
