/*
 * Shows a round badge, a title and a hint in place of the cards when there are no templates. The
 * content sits in a scroll area: stretches centre it while there is room, and it scrolls
 * vertically when the window is too low.
 */
#include "features/template/presentation/widgets/templates_empty_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovrin {
namespace {

// A filled circle behind the icon.
class Badge final : public QWidget {
public:
    static constexpr int kSide = 80;

    explicit Badge(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("templatesEmptyBadge"));
        // The equal fixed sides make the ellipse drawn in paintEvent a circle.
        setFixedSize(kSide, kSide);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(
            new CIcon(36, QStringLiteral("assets/icons/layout-alt.svg"), widgetColorTokens(parent).primary, this), 0,
            Qt::AlignCenter);
    }

protected:
    // Qt paints children after their parent, so the icon appears on top of this circle.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(widgetColorTokens(this).primaryLight);
        painter.drawEllipse(QRectF(rect()));
    }
};

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, const QString& name,
                     QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // Wrapping lets a long translation grow downwards instead of being cut off at the sides.
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

TemplatesEmptyWidget::TemplatesEmptyWidget(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QString::fromLatin1(TemplateSemanticsIds::kEmpty));
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's size, which gives the labels a width to wrap at and the
    // stretches a height to share.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // A picture and two lines to read, nothing to act on: not a stop of the keyboard's.
    setFocusPolicy(Qt::NoFocus);

    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    // This stretch and the equal one at the end split the spare height: 100 pixels left over put
    // 50 above and 50 below.
    layout->addStretch(1);
    layout->addWidget(new Badge(content), 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(centredLabel(tovrin::tr(QStringLiteral("noTemplatesYet")), Font().w700().s18().toFont(),
                                   tokens.textPrimary, QStringLiteral("noTemplatesYet"), content));
    layout->addSpacing(8);
    layout->addWidget(centredLabel(tovrin::tr(QStringLiteral("noTemplatesYetHint")), Font().w400().s14().h15().toFont(),
                                   tokens.textSecondary, QStringLiteral("noTemplatesYetHint"), content));
    layout->addStretch(1);
    // The scroll area takes ownership of the content here; the layout has to be in place before
    // this call, as Qt asks for setWidget.
    setWidget(content);
}

} // namespace tovrin
