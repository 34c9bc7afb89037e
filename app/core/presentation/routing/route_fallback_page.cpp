/*
 * Builds the page shown in place of a screen that cannot be opened: an app bar with a back button,
 * a message and the path. The page knows nothing of the router; its button only emits
 * backRequested(), which the router finds by name and connects, and the router in turn calls
 * setBackVisible() as the stack changes.
 */
#include "core/presentation/routing/route_fallback_page.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// The parent is passed in at creation because the constructor calls setVisible() on one of these
// labels, and a label without a parent would open as a window of its own.
QLabel* fallbackLabel(const QString& text, const QFont& font, const QColor& color, const QString& name,
                      QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Paths and reasons may carry user ids: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(font);
    // Changes a copy of the label's palette, so the other color roles keep their values.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

RouteFallbackPage::RouteFallbackPage(const QString& text, const QString& path, QWidget* parent)
    : QWidget(parent), m_path(path) {
    setObjectName(QStringLiteral("routeFallbackPage"));
    const AppColorTokens& tokens = widgetColorTokens(this);

    // Created before the app bar, which receives it through its options. It starts out visible;
    // the router hides it when the page turns out to be the only one.
    m_backButton = new SvgIconButton(
        24, QStringLiteral("assets/icons/arrow-left.svg"), [this] { Q_EMIT backRequested(); }, tokens.textPrimary);
    m_backButton->setObjectName(QStringLiteral("routeFallbackBackButton"));
    m_backButton->setAccessibleName(tovrin::tr(QStringLiteral("back")));
    m_backButton->setToolTip(tovrin::tr(QStringLiteral("back")));
    auto* title = new QLabel(tovrin::tr(QStringLiteral("routeFallback.title")));
    title->setObjectName(QStringLiteral("routeFallbackTitle"));
    title->setFont(Font().w700().s18().toFont(font()));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    title->setPalette(titlePalette);
    BaseAppBar::Options barOptions;
    barOptions.leading = m_backButton;
    barOptions.title = title;
    barOptions.showDrawerButton = false;
    barOptions.leadingWidth = 48;
    m_appBar = new BaseAppBar(barOptions, this);

    m_label = fallbackLabel(text, Font().w500().s16().toFont(font()), tokens.textPrimary,
                            QStringLiteral("routeFallbackText"), this);
    m_pathLabel = fallbackLabel(tovrin::tr(QStringLiteral("routeFallback.path"), {{QStringLiteral("path"), path}}),
                                Font().w400().s13().toFont(font()), tokens.textSecondary,
                                QStringLiteral("routeFallbackPath"), this);
    // The path can be copied into a report.
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An empty path would leave a caption with nothing after it, so the whole label is hidden.
    m_pathLabel->setVisible(!path.isEmpty());

    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(8);
    // The stretches of 1 above and 2 below share the spare height: with 300 pixels left over, 100
    // go above and 200 below, so the text sits higher than the middle.
    body->addStretch(1);
    body->addWidget(m_label);
    body->addWidget(m_pathLabel);
    body->addStretch(2);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addLayout(body, 1);
}

// Read back from the label, which holds the text unchanged. The path label wraps the path in a
// translated sentence, which is why the bare path is kept in m_path.
QString RouteFallbackPage::text() const {
    return m_label->text();
}

void RouteFallbackPage::setBackVisible(bool visible) {
    m_backButton->setVisible(visible);
}

void RouteFallbackPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The tokens are looked up at each paint, so the background uses the current color.
    painter.fillRect(rect(), widgetColorTokens(this).background);
}

} // namespace tovrin
