/*
 * Builds and lays out a bar with three slots: leading, title and action. Each setter swaps its
 * slot through replace() and then calls relayout(), which empties both layouts and fills them
 * again from the current slots, so the order of the setter calls does not matter. When the leading
 * slot is empty and the options allow it, a menu button stands in, and its press goes out as a
 * signal or to an ancestor's openDrawer().
 */
#include "core/presentation/widgets/bars/base_app_bar.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QPainter>

namespace tovrin {

namespace {
constexpr int kLeadingInset = 8;
constexpr int kActionInset = 8;
} // namespace

BaseAppBar::BackBar BaseAppBar::withBack(const QString& backObjectName, const QString& titleText,
                                         const QString& titleObjectName, std::function<void()> onBack, QWidget* action,
                                         QWidget* parent) {
    // The icon and title colours are read once from the parent's tokens, while the bar's own
    // background is looked up at each paint.
    const AppColorTokens& tokens = widgetColorTokens(parent);
    BackBar made;
    made.back = new SvgIconButton(24, QStringLiteral("assets/icons/chevron-left.svg"), std::move(onBack),
                                  tokens.textPrimary, 6);
    made.back->setObjectName(backObjectName);
    made.back->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    made.back->setToolTip(made.back->accessibleName());
    made.title = new QLabel(titleText);
    made.title->setObjectName(titleObjectName);
    made.title->setFont(Font().w700().s18().toFont(parent != nullptr ? parent->font() : QFont()));
    QPalette titlePalette = made.title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    made.title->setPalette(titlePalette);

    Options options;
    options.leading = made.back;
    options.title = made.title;
    options.action = action;
    options.showDrawerButton = false;
    options.toolbarHeight = 56;
    options.leadingWidth = 56;
    // With a leading box of 56 and no spacing the title starts at x = 56. The default options put
    // it at 100 + 16 = 116.
    options.titleSpacing = 0;
    made.bar = new BaseAppBar(options, parent);
    return made;
}

BaseAppBar::BaseAppBar(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_leadingBox(new QWidget(this)), m_layout(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("baseAppBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(std::max(0, m_options.toolbarHeight));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_leadingBox->setFixedWidth(std::max(0, m_options.leadingWidth));
    auto* leadingLayout = new QHBoxLayout(m_leadingBox);
    leadingLayout->setContentsMargins(kLeadingInset, 0, 0, 0);
    leadingLayout->setSpacing(0);
    leadingLayout->addStretch(1);

    // The setters place the widgets given in the options, and the option pointers are cleared so
    // that the slots are the one record of what the bar holds. A later setter may delete a widget,
    // which would leave a copy here dangling.
    QWidget* leading = m_options.leading;
    QWidget* action = m_options.action;
    QWidget* title = m_options.title;
    m_options.leading = m_options.action = m_options.title = nullptr;
    setLeading(leading);
    setAction(action);
    setTitle(title);
}

QColor BaseAppBar::backgroundColor() const {
    return m_options.background.value_or(widgetColorTokens(this).surface);
}

QSize BaseAppBar::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), m_options.toolbarHeight);
}

// Passing the widget already in the slot changes nothing, so it is not deleted by mistake. An old
// widget is hidden at once but deleted later, as the call may come from that widget's own click
// handler. The caller must run relayout() afterwards.
void BaseAppBar::replace(QWidget*& slot, QWidget* widget) {
    if (slot == widget) {
        return;
    }
    if (slot != nullptr) {
        slot->hide();
        slot->deleteLater();
    }
    slot = widget;
}

void BaseAppBar::setLeading(QWidget* leading) {
    replace(m_leading, leading);
    // The menu button exists only while the leading slot is empty: it is made on first need, kept
    // on repeated calls with null, and deleted as soon as a leading widget arrives.
    if (m_leading == nullptr && m_options.showDrawerButton) {
        if (m_drawerButton == nullptr) {
            m_drawerButton = new SvgIconButton(
                24, QStringLiteral("assets/icons/menu.svg"), [this] { requestDrawer(); },
                widgetColorTokens(this).textPrimary, 6, m_leadingBox);
            m_drawerButton->setObjectName(QStringLiteral("openDrawerButton"));
            m_drawerButton->setAccessibleName(QStringLiteral("Open menu"));
            m_drawerButton->setToolTip(tovrin::tr(QStringLiteral("openNavigationMenu")));
        }
    } else if (m_drawerButton != nullptr) {
        delete m_drawerButton;
        m_drawerButton = nullptr;
    }
    relayout();
}

void BaseAppBar::setAction(QWidget* action) {
    replace(m_action, action);
    relayout();
}

void BaseAppBar::setTitle(QWidget* title) {
    replace(m_title, title);
    relayout();
}

void BaseAppBar::relayout() {
    while (m_layout->count() > 0) {
        // Deletes only the layout item; the widget it stood for lives on as a child and is added
        // again below.
        delete m_layout->takeAt(0);
    }
    auto* leadingLayout = static_cast<QHBoxLayout*>(m_leadingBox->layout());
    while (leadingLayout->count() > 0) {
        delete leadingLayout->takeAt(0);
    }

    QWidget* leading = m_leading != nullptr ? m_leading : m_drawerButton;
    const int spacing = m_options.titleSpacing.value_or(kDefaultTitleSpacing);
    // With a leading widget the box keeps its fixed width, however narrow the widget is. Without
    // one the box is hidden and left out, so the title starts at the spacing alone, x = 16 by
    // default.
    if (leading != nullptr) {
        leading->setParent(m_leadingBox);
        leading->show();
        leadingLayout->addWidget(leading, 0, Qt::AlignLeft | Qt::AlignVCenter);
        leadingLayout->addStretch(1);
        m_leadingBox->show();
        m_layout->addWidget(m_leadingBox);
        m_layout->addSpacing(spacing);
    } else {
        m_leadingBox->hide();
        m_layout->addSpacing(spacing);
    }
    if (m_title != nullptr) {
        m_title->setParent(this);
        m_title->show();
        m_layout->addWidget(m_title, 1, Qt::AlignVCenter);
    } else {
        // Takes the room the title would have filled, which keeps the action at the right edge.
        m_layout->addStretch(1);
    }
    if (m_action != nullptr) {
        m_action->setParent(this);
        m_action->show();
        m_layout->addSpacing(kActionInset);
        m_layout->addWidget(m_action, 0, Qt::AlignVCenter);
    }
    m_layout->addSpacing(kActionInset);
}

void BaseAppBar::requestDrawer() {
    // A connected receiver takes over completely: the search through the ancestors below is then
    // skipped.
    if (isSignalConnected(QMetaMethod::fromSignal(&BaseAppBar::drawerRequested))) {
        Q_EMIT drawerRequested();
        return;
    }
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        // The lookup needs the full signature with parentheses, while invokeMethod takes the bare
        // name. The walk starts at the parent and stops at the first match.
        if (w->metaObject()->indexOfMethod("openDrawer()") >= 0) {
            QMetaObject::invokeMethod(w, "openDrawer");
            return;
        }
    }
    Q_EMIT drawerRequested();
}

void BaseAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

} // namespace tovrin
