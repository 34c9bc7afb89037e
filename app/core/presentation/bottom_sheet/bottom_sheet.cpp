#include "core/presentation/bottom_sheet/bottom_sheet.h"

#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/bottom_sheet/sheet_surface.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/theme/app_theme_data.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/presentation/util/progress_animation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr const char* kSheetProperty = "tovrinBottomSheet";
// How dark the barrier gets when the sheet is fully up.
constexpr qreal kBarrierOpacity = 0.5;
// A drag that takes away more than this share of the panel closes the sheet on release.
constexpr qreal kDragCloseShare = 1.0 / 3.0;

// The white sheet with its top corners rounded; the content fills it.
class SheetPanel final : public QWidget {
public:
    explicit SheetPanel(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("bottomSheetPanel"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        SheetSurface::paint(this, AppThemeData::of(this).bottomSheetTopCornerRadius);
    }
};

bool isFocusable(const QWidget* widget) {
    return widget->isVisibleTo(widget->window()) && widget->isEnabled() &&
           (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

} // namespace

BottomSheet::BottomSheet(QWidget* window, QWidget* content, std::shared_ptr<Scheduler> scheduler)
    : QWidget(window != nullptr ? window->window() : nullptr), m_scheduler(std::move(scheduler)) {
    setObjectName(QStringLiteral("bottomSheet"));
    setProperty(kSheetProperty, true);
    setFocusPolicy(Qt::StrongFocus);
    m_previousFocus = QApplication::focusWidget();
    // Opened while another sheet slides away (a choice leading to the next sheet): the focus goes back
    // to where that one took it from, not into a sheet that is gone by then.
    if (BottomSheet* leaving = BottomSheet::of(m_previousFocus); leaving != nullptr && leaving->isClosing()) {
        m_previousFocus = leaving->m_previousFocus;
    }

    m_panel = new SheetPanel(this);
    m_content = content != nullptr ? content : new QWidget();
    // A modal focus stop of its own: read as a dialog named by what it holds.
    AccessibleSemantics::set(this, QAccessible::Dialog);
    setAccessibleName(m_content->accessibleName());
    setAccessibleDescription(m_content->accessibleDescription());
    m_panel->layout()->addWidget(m_content);
    m_panel->installEventFilter(this);
    if (parentWidget() != nullptr) {
        parentWidget()->installEventFilter(this);
        setGeometry(parentWidget()->rect());
    }

    m_animation = new ProgressAnimation(
        0,
        [this] {
            relayout();
            update();
        },
        this);

    relayout();
    raise();
    show();
    focusFirstField();
    animateTo(1, kOpenDuration, false);
}

BottomSheet::~BottomSheet() {
    // A sheet that goes with its window still releases whoever waits for it.
    if (!m_closed.isCompleted()) {
        m_closed.complete();
    }
}

BottomSheet* BottomSheet::of(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* sheet = qobject_cast<BottomSheet*>(const_cast<QWidget*>(w))) {
            return sheet;
        }
    }
    return nullptr;
}

BottomSheet* BottomSheet::topmostIn(const QWidget* widget) {
    const QWidget* window = widget != nullptr ? widget->window() : nullptr;
    if (window == nullptr) {
        return nullptr;
    }
    // Children are kept in stacking order, the topmost last.
    const QObjectList& children = window->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* sheet = qobject_cast<BottomSheet*>(*it);
        if (sheet != nullptr && !sheet->isClosing()) {
            return sheet;
        }
    }
    return nullptr;
}

void BottomSheet::finishAnimation() {
    m_animation->finish();
}

qreal BottomSheet::progress() const {
    return m_animation->progress();
}

void BottomSheet::dismiss() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_dragging = false;
    animateTo(0, kCloseDuration, true);
    // The sheet is gone when its closing slide has run, whatever the animation timer does.
    m_closeTimer = m_scheduler->singleShot(kCloseDuration, [this] { finish(); });
}

void BottomSheet::finish() {
    if (m_closed.isCompleted()) {
        return;
    }
    // The focus goes back only from this sheet: a sheet opened since keeps the focus it has.
    const QWidget* focus = QApplication::focusWidget();
    const bool holdsFocus = focus == nullptr || focus == this || isAncestorOf(focus);
    hide();
    if (holdsFocus && m_previousFocus != nullptr && m_previousFocus->isVisible()) {
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    }
    m_closed.complete();
    Q_EMIT finished();
    deleteLater();
}

void BottomSheet::animateTo(qreal target, std::chrono::milliseconds duration, bool closing) {
    m_animation->animateTo(target, duration, closing ? QEasingCurve::InCubic : QEasingCurve::OutCubic);
}

void BottomSheet::relayout() {
    QWidget* window = parentWidget();
    if (window == nullptr) {
        return;
    }
    if (geometry() != window->rect()) {
        setGeometry(window->rect());
    }
    const int width = std::min(static_cast<int>(kOverlayMaxWidth), this->width());
    // The desktop window has no top safe inset: the sheet may take the window's whole height.
    const int maxHeight = this->height();
    int wanted = m_panel->heightForWidth(width);
    if (wanted < 0) {
        wanted = m_panel->sizeHint().height();
    }
    const int height = std::clamp(std::max(wanted, m_panel->minimumSizeHint().height()), 0, maxHeight);
    const int x = (this->width() - width) / 2;
    const int y = this->height() - static_cast<int>(std::round(height * progress()));
    m_panel->setGeometry(x, y, width, height);
}

void BottomSheet::focusFirstField() {
    const QList<QWidget*> widgets = m_content->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        if (isFocusable(widget) && qobject_cast<QAbstractButton*>(widget) == nullptr) {
            widget->setFocus(Qt::PopupFocusReason);
            return;
        }
    }
    setFocus(Qt::PopupFocusReason);
}

bool BottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
    } else if (watched == m_panel && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent*) {
    QColor barrier = AppColorTokens::of(this).textPrimary;
    barrier.setAlphaF(static_cast<float>(kBarrierOpacity * std::clamp<qreal>(progress(), 0, 1)));
    QPainter painter(this);
    painter.fillRect(rect(), barrier);
}

void BottomSheet::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (m_closing || event->button() != Qt::LeftButton) {
        return;
    }
    if (m_panel->geometry().contains(event->position().toPoint())) {
        m_dragging = true;
        m_dragStartY = event->position().y();
        m_dragStartProgress = progress();
        m_animation->stop();
    } else {
        m_barrierPressed = true;
    }
}

void BottomSheet::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!m_dragging || m_panel->height() <= 0) {
        return;
    }
    const qreal dragged = std::max<qreal>(0, event->position().y() - m_dragStartY);
    m_animation->setProgress(std::clamp<qreal>(m_dragStartProgress - dragged / m_panel->height(), 0, 1));
}

void BottomSheet::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (m_dragging) {
        m_dragging = false;
        if (progress() < 1 - kDragCloseShare) {
            dismiss();
        } else if (progress() < 1) {
            animateTo(1, kOpenDuration, false);
        }
        return;
    }
    const bool onBarrier = !m_panel->geometry().contains(event->position().toPoint());
    if (m_barrierPressed && onBarrier) {
        dismiss();
    }
    m_barrierPressed = false;
}

void BottomSheet::keyPressEvent(QKeyEvent* event) {
    // Keys the content leaves stop here: the window under a modal sheet does not react to them.
    event->accept();
    if (event->key() == Qt::Key_Escape) {
        dismiss();
    }
}

bool BottomSheet::focusNextPrevChild(bool next) {
    // Tab cycles within the sheet, never to the window beneath it.
    QList<QWidget*> chain;
    for (QWidget* widget : m_panel->findChildren<QWidget*>()) {
        if (isFocusable(widget)) {
            chain.append(widget);
        }
    }
    if (chain.isEmpty()) {
        return true;
    }
    // findChildren does not follow the tab order; walk the window's focus chain instead.
    QList<QWidget*> ordered;
    QWidget* start = chain.first();
    QWidget* w = start;
    do {
        if (chain.contains(w)) {
            ordered.append(w);
        }
        w = w->nextInFocusChain();
    } while (w != nullptr && w != start);
    const qsizetype index = ordered.indexOf(QApplication::focusWidget());
    const qsizetype count = ordered.size();
    const qsizetype target = index < 0 ? (next ? 0 : count - 1) : (index + (next ? 1 : count - 1)) % count;
    ordered.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace tovrin
