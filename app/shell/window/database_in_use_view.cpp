/*
 * Builds a centred title, a message with the database file's path and two buttons, all in the
 * constructor. Quit asks the application to end; the other button disables itself and then runs
 * the callback handed in. The view opens nothing itself, so what a new attempt does is up to that
 * callback.
 */
#include "shell/window/database_in_use_view.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/util/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

DatabaseInUseView::DatabaseInUseView(const QString& databaseFile, std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("databaseInUseView"));
    // The colours are read once here; nothing in this constructor applies them again if the theme
    // changes later.
    const AppColorTokens& tokens = AppColorTokens::of(this);
    // As a child widget, a plain QWidget paints its palette's Window colour only with this flag
    // set.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    // A QFont carries no colour, so the text colour is passed apart from it and set on the label's
    // palette.
    const auto label = [this](const QString& text, const QFont& font, const QColor& color, const QString& name) {
        auto* widget = new QLabel(text, this);
        widget->setObjectName(name);
        widget->setFont(font);
        widget->setWordWrap(true);
        widget->setAlignment(Qt::AlignCenter);
        widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette colors = widget->palette();
        colors.setColor(QPalette::WindowText, color);
        widget->setPalette(colors);
        widget->setMaximumWidth(640);
        return widget;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    // This stretch and the one added last share the spare height, which keeps the block in the
    // middle.
    layout->addStretch();
    layout->addWidget(label(tovrin::tr(QStringLiteral("databaseInUse.title")),
                            Font().w700().s18().withColor(tokens.textPrimary).toFont(), tokens.textPrimary,
                            QStringLiteral("databaseInUse.title")),
                      0, Qt::AlignHCenter);
    layout->addWidget(label(tovrin::tr(QStringLiteral("databaseInUse.message"),
                                       {{QStringLiteral("path"), QDir::toNativeSeparators(databaseFile)}}),
                            Font().w400().s14().withColor(tokens.textSecondary).toFont(), tokens.textSecondary,
                            QStringLiteral("databaseInUse.message")),
                      0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    auto* quit = new QPushButton(tovrin::tr(QStringLiteral("databaseInUse.quit")), this);
    quit->setObjectName(QStringLiteral("databaseInUse.quit"));
    quit->setAccessibleName(quit->text());
    connect(quit, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    auto* again = new QPushButton(tovrin::tr(QStringLiteral("databaseInUse.retry")), this);
    again->setObjectName(QStringLiteral("databaseInUse.retry"));
    again->setAccessibleName(again->text());
    again->setDefault(true);
    // The connection takes over the callback. An empty one is accepted: the click then only
    // disables the button.
    connect(again, &QPushButton::clicked, this, [this, again, retry = std::move(retry)] {
        // One retry at a time; the next view replaces this one.
        again->setEnabled(false);
        if (retry) {
            retry();
        }
    });
    buttons->addStretch();
    buttons->addWidget(quit);
    buttons->addWidget(again);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
}

} // namespace tovrin
