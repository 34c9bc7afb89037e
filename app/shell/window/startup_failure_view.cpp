/*
 * Shows a start-up error with the folders a user may need, and offers to quit or try again. The
 * constructor does all the building: a width-limited column of labels and buttons goes into a
 * padded content widget, which goes into a scroll area filling the view. Afterwards the only
 * moving part is the retry handler, which calls m_retry and either disables its button or shows
 * the reason in m_retryError.
 */
#include "shell/window/startup_failure_view.h"

#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/app/process_app_restarter.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Upper limit in pixels; a narrower window still shrinks the column.
constexpr int kColumnWidth = 640;

} // namespace

StartupFailureView::StartupFailureView(const QString& error, Retry retry, QWidget* parent)
    : QWidget(parent), m_retry(std::move(retry)) {
    setObjectName(QStringLiteral("startupFailureView"));
    // Calling an empty std::function throws, so the default is filled in here and the click
    // handler can call m_retry unchecked.
    if (!m_retry) {
        m_retry = [](QString* why) { return ProcessAppRestarter::forThisProcess()->restart(why); };
    }
    const AppColorTokens& tokens = AppColorTokens::of(this);
    setAutoFillBackground(true);
    // Starts from the inherited palette and replaces only the window colour; the scrolled content
    // reuses it below, so both areas share one background.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, tokens.background);
    setPalette(palette);

    // One column of at most kColumnWidth, centred, inside a scroll area: every line wraps in full
    // and a long error scrolls instead of being cut.
    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("startupFailureColumn"));
    column->setMaximumWidth(kColumnWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(12);
    // Pairs with the stretch added after the buttons: spare height is split equally, which centres
    // the column vertically, and both collapse when the text is taller than the view.
    columnLayout->addStretch(1);
    // Adds one label to the column in call order, so the order of the calls below is the order on
    // screen.
    const auto label = [column, columnLayout](const QString& text, const QFont& font, const QColor& color,
                                              const QString& name) {
        auto* widget = new QLabel(text, column);
        widget->setObjectName(name);
        widget->setFont(font);
        widget->setWordWrap(true);
        widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Without this QLabel guesses the format, and an error containing something like <b> could
        // be rendered as markup rather than shown literally.
        widget->setTextFormat(Qt::PlainText);
        QPalette colors = widget->palette();
        colors.setColor(QPalette::WindowText, color);
        widget->setPalette(colors);
        columnLayout->addWidget(widget);
        return widget;
    };
    // Native separators let the path be pasted into the system's file manager; on Windows, C:/a/b
    // is shown as C:\a\b.
    const QString dataDir = QDir::toNativeSeparators(AppPaths::applicationSupportDir());
    const QString logDir =
        QDir::toNativeSeparators(AppPaths::applicationSupportDir() + QStringLiteral("/diagnostic_logs"));
    // Not translated: the catalogue may be what failed.
    label(QStringLiteral("Tovrin could not start"), Font().w700().s18().withColor(tokens.textPrimary).toFont(),
          tokens.textPrimary, QStringLiteral("startupFailureTitle"));
    label(error, Font().w400().s14().withColor(tokens.error).toFont(), tokens.error,
          QStringLiteral("startupFailureError"));
    label(QStringLiteral("Your data has not been changed."), Font().w400().s13().toFont(), tokens.textSecondary,
          QStringLiteral("startupFailureHint"));
    label(QStringLiteral("Data folder: %1").arg(dataDir), Font().w400().s13().toFont(), tokens.textSecondary,
          QStringLiteral("startupFailureDataFolder"));
    label(QStringLiteral("Log folder: %1").arg(logDir), Font().w400().s13().toFont(), tokens.textSecondary,
          QStringLiteral("startupFailureLogFolder"));
    // The one label kept as a member, because the retry handler fills it in later.
    m_retryError =
        label(QString(), Font().w400().s13().toFont(), tokens.error, QStringLiteral("startupFailureRetryError"));
    // A hidden widget takes no room in the layout, so no gap shows before a retry fails.
    m_retryError->hide();

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    auto* quit = new QPushButton(QStringLiteral("Quit"), column);
    quit->setObjectName(QStringLiteral("startupFailureQuit"));
    quit->setAccessibleName(quit->text());
    connect(quit, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    auto* again = new QPushButton(QStringLiteral("Try again"), column);
    again->setObjectName(QStringLiteral("startupFailureRetry"));
    again->setAccessibleName(again->text());
    again->setDefault(true);
    // Using this as the connection's context ends it with the view, which keeps the captured
    // pointers valid whenever the handler runs.
    connect(again, &QPushButton::clicked, this, [this, again] {
        QString why;
        if (m_retry(&why)) {
            // The button stays disabled after a successful call, so a second click cannot start
            // another retry.
            again->setEnabled(false);
            return;
        }
        // The button remains enabled here, and a further failure replaces the previous reason.
        m_retryError->setText(why);
        m_retryError->show();
    });
    buttons->addStretch();
    buttons->addWidget(quit);
    buttons->addWidget(again);
    columnLayout->addLayout(buttons);
    columnLayout->addStretch(1);

    auto* content = new QWidget();
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto* contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);
    contentLayout->addStretch(1);
    // The 1:100:1 stretch gives the column nearly all the width until it reaches its maximum. With
    // 1200 pixels of content, 1152 remain inside the margins; the column takes 640 and each side
    // gets 256.
    contentLayout->addWidget(column, 100);
    contentLayout->addStretch(1);
    auto* centred = new QVBoxLayout();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("startupFailureScroll"));
    // Lets the content grow to the viewport, without which the stretches would have no spare room
    // to centre the column in.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content, which was created without a parent.
    scroll->setWidget(content);
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addWidget(scroll);
    setLayout(centred);
}

} // namespace tovrin
