/*
 * Builds the two stacked labels of a permission dialog and fits an optional close button over
 * their corner. The button lies outside the layout: setCloseButton reserves margins for it, and
 * placeCloseButton sets its geometry by hand again on each resize.
 */
#include "features/permission/presentation/widgets/permission_dialog_content.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tovrin {

namespace {

constexpr int kPreferredWidth = 360;

QLabel* permissionLabel(const QString& text, const CTextStyle& style, const QColor& color, const QString& name,
                        QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(style.toFont(label->font()));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // Keeps a translated text that contains markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

PermissionDialogContent::PermissionDialogContent(AppPermissionType type, const QString& titleKey,
                                                 const QString& descriptionKey, QWidget* parent)
    : QWidget(parent), m_type(type) {
    const AppColorTokens& tokens = AppColorTokens::of(this);
    m_title = permissionLabel(tovrin::tr(titleKey), Font().s18().w500(), tokens.textPrimary,
                              QStringLiteral("permissionDialogTitle"), this);
    m_description = permissionLabel(tovrin::tr(descriptionKey), Font().s16().w400(), tokens.textSecondary,
                                    QStringLiteral("permissionDialogDescription"), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTitleSpacing);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    // Any height beyond the texts' own goes below them, so the two stay 8 apart.
    layout->addStretch(1);

    // The texts wrap, so a narrower body is a taller one; this tells a parent layout to ask for
    // the height by width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PermissionDialogContent::setCloseButton(QWidget* button) {
    // Handing over the same button again must not reach the deleteLater below, which would destroy
    // it.
    if (m_closeButton == button) {
        return;
    }
    if (m_closeButton) {
        m_closeButton->deleteLater();
    }
    m_closeButton = button;
    int overhang = 0;
    int titleInset = 0;
    if (button != nullptr) {
        button->setParent(this);
        // setParent hides a widget, so the button has to be shown again, and raised to lie above
        // the labels.
        button->show();
        button->raise();
        overhang = kCloseButtonOverhang;
        // The centred title stays clear of the part of the button that lies over the text.
        titleInset = qMax(0, button->sizeHint().width() - kCloseButtonOverhang);
    }
    // Equal margins left and right keep the texts centred. A button 32 wide gets 10 of margin and
    // insets the title by 22 on both sides; without a button all of these go back to 0.
    layout()->setContentsMargins(overhang, overhang, overhang, 0);
    m_title->setContentsMargins(titleInset, 0, titleInset, 0);
    placeCloseButton();
    updateGeometry();
}

void PermissionDialogContent::placeCloseButton() {
    if (!m_closeButton) {
        return;
    }
    const QSize size = m_closeButton->sizeHint().expandedTo(m_closeButton->minimumSize());
    // Flush with the body's top right corner: at a body width of 360 a button 32 wide starts at
    // 328.
    m_closeButton->setGeometry(width() - size.width(), 0, size.width(), size.height());
}

void PermissionDialogContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCloseButton();
}

QSize PermissionDialogContent::sizeHint() const {
    return QSize(kPreferredWidth, heightForWidth(kPreferredWidth));
}

} // namespace tovrin
