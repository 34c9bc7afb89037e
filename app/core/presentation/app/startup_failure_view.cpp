/*
 * Builds a fixed screen with a title, the error text and a hint to the log folder, stacked in the
 * middle of the widget. Everything happens in the constructor, where one local helper makes all
 * three labels alike, and the texts are not updated afterwards.
 */
#include "core/presentation/app/startup_failure_view.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

StartupFailureView::StartupFailureView(const QString& error, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("startupFailureView"));
    const AppColorTokens& tokens = AppColorTokens::of(this);
    // Without this a child widget does not paint its own background, and the Window colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    // Gives each label the view as its parent, so the view deletes them and no pointer needs to be
    // kept.
    const auto label = [this](const QString& text, const QFont& font, const QColor& color, const QString& name) {
        auto* widget = new QLabel(text, this);
        widget->setObjectName(name);
        widget->setFont(font);
        // Lets a long error run over several lines within the maximum width set below instead of
        // widening the window.
        widget->setWordWrap(true);
        widget->setAlignment(Qt::AlignCenter);
        widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette colors = widget->palette();
        // A QFont carries no colour, so the text colour has to reach the label through its
        // palette.
        colors.setColor(QPalette::WindowText, color);
        widget->setPalette(colors);
        widget->setMaximumWidth(640);
        return widget;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // Together with the stretch added last, this shares the spare height equally and keeps the
    // texts vertically centred.
    layout->addStretch();
    // Not translated: the catalogue may be what failed.
    layout->addWidget(label(QStringLiteral("Tovrin could not start"),
                            Font().w700().s18().withColor(tokens.textPrimary).toFont(), tokens.textPrimary,
                            QStringLiteral("startupFailureTitle")),
                      0, Qt::AlignHCenter);
    layout->addWidget(label(error, Font().w400().s14().withColor(tokens.error).toFont(), tokens.error,
                            QStringLiteral("startupFailureError")),
                      0, Qt::AlignHCenter);
    // The path is shown with the platform's own separators, so on Windows it can be selected and
    // pasted as it stands.
    layout->addWidget(label(QStringLiteral("Your data has not been changed. The details are in the log folder: %1")
                                .arg(QDir::toNativeSeparators(AppPaths::applicationSupportDir() +
                                                              QStringLiteral("/diagnostic_logs"))),
                            Font().w400().s13().withColor(tokens.textSecondary).toFont(), tokens.textSecondary,
                            QStringLiteral("startupFailureHint")),
                      0, Qt::AlignHCenter);
    layout->addStretch();
}

} // namespace tovrin
