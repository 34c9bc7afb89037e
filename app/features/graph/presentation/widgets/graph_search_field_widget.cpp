#include "features/graph/presentation/widgets/graph_search_field_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/state/graph_search_focus_node.h"
#include "features/graph/presentation/state/graph_search_text_holder.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace tovrin {

GraphSearchFieldWidget::GraphSearchFieldWidget(std::function<void(const QString&)> onChanged,
                                               std::shared_ptr<GraphSearchFocusNode> focusNode,
                                               std::shared_ptr<GraphSearchTextHolder> textHolder, QWidget* parent)
    : QLineEdit(parent), m_onChanged(std::move(onChanged)), m_focusNode(std::move(focusNode)),
      m_textHolder(std::move(textHolder)) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kSearchField));
    const QString hint = tovrin::tr(QStringLiteral("search"));
    setAccessibleName(hint);
    setPlaceholderText(hint);
    setFrame(false);
    setFont(Font().toFont(font()));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The icon's square stands in for the padding in front.
    setTextMargins(kIconBox, 0, kHorizontalPadding, 0);
    setMinimumWidth(kIconBox + 2 * kHorizontalPadding);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    QPalette p = palette();
    p.setColor(QPalette::Text, tokens.textPrimary);
    p.setColor(QPalette::Base, tokens.surface);
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(kHintColor));
    p.setColor(QPalette::Highlight, tokens.primary);
    p.setColor(QPalette::HighlightedText, tokens.onPrimary);
    setPalette(p);

    if (m_textHolder) {
        setText(m_textHolder->text());
        // What the screen sets (emptying the field after a hit) is shown without counting as an edit.
        connect(m_textHolder.get(), &GraphSearchTextHolder::textChanged, this, [this] {
            if (text() != m_textHolder->text()) {
                const bool wasShowingHolder = std::exchange(m_showingHolderText, true);
                setText(m_textHolder->text());
                m_showingHolderText = wasShowingHolder;
            }
        });
    }
    // Every change counts, typed or set by assistive technology (which sets the text and types no key);
    // only the screen's own changes through the holder do not.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& changed) {
        if (m_showingHolderText) {
            return;
        }
        if (m_textHolder) {
            m_textHolder->setText(changed);
        }
        if (m_onChanged) {
            const auto callback = m_onChanged;
            runGuarded(QStringLiteral("search field change"), [&callback, &changed] { callback(changed); });
        }
    });
    // Enter finishes the input: the keyboard goes on to what the screen shows.
    connect(this, &QLineEdit::returnPressed, this, [this] { Q_EMIT leaveRequested(); });

    if (m_focusNode) {
        m_focusNode->addRegion(this);
        connect(m_focusNode.get(), &GraphSearchFocusNode::unfocusRequested, this, [this] {
            QWidget* focus = QApplication::focusWidget();
            if (focus != nullptr && m_focusNode->isInRegion(focus)) {
                focus->clearFocus();
            }
        });
        m_focusWatch = connect(qApp, &QApplication::focusChanged, this,
                               [this](QWidget*, QWidget* now) { onApplicationFocusChanged(now); });
        onApplicationFocusChanged(QApplication::focusWidget());
    }
}

GraphSearchFieldWidget::~GraphSearchFieldWidget() {
    // Going while it has the focus (the bar is rebuilt, the screen closes): the node hears it from here,
    // since the application's report comes when this part of the object is gone.
    QObject::disconnect(m_focusWatch);
    watchPressesOutside(false);
    if (m_focusNode && hasFocus()) {
        m_focusNode->setHasFocus(false);
    }
}

QColor GraphSearchFieldWidget::borderColor() const {
    return QColor::fromRgba(hasFocus() ? kFocusedBorderColor : kBorderColor);
}

void GraphSearchFieldWidget::onApplicationFocusChanged(QWidget* now) {
    const bool inField = now != nullptr && m_focusNode->isInRegion(now);
    watchPressesOutside(inField);
    m_focusNode->setHasFocus(inField);
    update();
}

void GraphSearchFieldWidget::watchPressesOutside(bool watch) {
    if (watch == m_watchingPresses || qApp == nullptr) {
        return;
    }
    m_watchingPresses = watch;
    if (watch) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool GraphSearchFieldWidget::isInsideField(const QPoint& globalPosition) const {
    for (QObject* region : m_focusNode->regions()) {
        const auto* widget = qobject_cast<const QWidget*>(region);
        if (widget != nullptr && widget->isVisible() &&
            widget->rect().contains(widget->mapFromGlobal(globalPosition))) {
            return true;
        }
    }
    return false;
}

bool GraphSearchFieldWidget::eventFilter(QObject* watched, QEvent* event) {
    // A press anywhere but on the field and what counts as part of it takes the focus away. Told by the
    // place, not the receiver: a press nobody takes travels up through the parents, out of the panel.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && m_focusNode) {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (!isInsideField(global)) {
            m_focusNode->unfocus();
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

bool GraphSearchFieldWidget::event(QEvent* event) {
    // Escape is the field's own while it has the keyboard, before any shortcut or "back".
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void GraphSearchFieldWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT leaveRequested();
        // Nobody took the focus: it still leaves the field.
        if (hasFocus()) {
            clearFocus();
        }
        return;
    }
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT moveToResultsRequested();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void GraphSearchFieldWidget::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF iconBox(0, (height() - kIconBox) / 2.0, kIconBox, kIconBox);
    const QRectF icon(iconBox.center() - QPointF(kIconSize / 2, kIconSize / 2), QSizeF(kIconSize, kIconSize));
    SvgIconRenderer::paint(painter, QString::fromLatin1(kIconPath), icon, std::nullopt);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

} // namespace tovrin
