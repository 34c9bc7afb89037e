/*
 * Fills the base bar's slots with a close button, the project name and, if a callback is given, a
 * paired-devices button. The full name is kept in m_projectName and the label shows only as much
 * of it as fits. An event filter on the label shortens the text again at each resize, and
 * setProjectName() does so after a change of name.
 */
#include "core/presentation/widgets/bars/graph_list_app_bar.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QEvent>
#include <QLabel>

namespace tovrin {

namespace {

BaseAppBar::Options graphListOptions() {
    BaseAppBar::Options options;
    // The base constructor runs before the close button exists, so with this left on it would make
    // a menu button only for setLeading() to delete it again.
    options.showDrawerButton = false;
    options.toolbarHeight = 48;
    options.leadingWidth = 100;
    return options;
}

} // namespace

GraphListAppBar::GraphListAppBar(const QString& projectName, std::function<void()> onPairedDevices, QWidget* parent)
    : BaseAppBar(graphListOptions(), parent), m_projectName(projectName) {
    setObjectName(QStringLiteral("graphListAppBar"));
    const AppColorTokens& tokens = widgetColorTokens(parent);

    m_closeButton = new SvgIconButton(
        24, QStringLiteral("assets/icons/x.svg"),
        [this] {
            // Tries the surrounding dialog or sheet first; the signal goes out only when there was
            // none to close.
            if (!RouteCloser::closeCurrentRoute(this)) {
                Q_EMIT closeRequested();
            }
        },
        std::nullopt, 6, this);
    m_closeButton->setObjectName(QStringLiteral("graphListCloseButton"));
    m_closeButton->setAccessibleName(tovrin::tr(QStringLiteral("close")));
    m_closeButton->setToolTip(tovrin::tr(QStringLiteral("close")));
    // The button is made as a child of the bar, but setLeading() moves it into the leading box.
    setLeading(m_closeButton);

    m_titleLabel = new QLabel(projectName, this);
    m_titleLabel->setObjectName(QStringLiteral("graphListTitle"));
    // A project name is free text, so anything in it that looks like markup is shown as typed.
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(Font().s16().w500().toFont(font()));
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_titleLabel->setPalette(palette);
    m_titleLabel->setMinimumWidth(0);
    // The layout then sets the label's width without regard to its text. A long name cannot widen
    // the bar, and setting a shortened text does not change the width and so cause another resize.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleLabel->setToolTip(projectName);
    m_titleLabel->installEventFilter(this);
    setTitle(m_titleLabel);

    // Without a callback the action slot stays empty and the title gets the room.
    if (onPairedDevices) {
        m_pairedDevicesButton = new SvgIconButton(24, QStringLiteral("assets/icons/users-02.svg"),
                                                  std::move(onPairedDevices), std::nullopt, 6, this);
        m_pairedDevicesButton->setObjectName(QStringLiteral("pairedDevicesButton"));
        m_pairedDevicesButton->setAccessibleName(tovrin::tr(QStringLiteral("pairedDevices")));
        m_pairedDevicesButton->setToolTip(tovrin::tr(QStringLiteral("pairedDevices")));
        setAction(m_pairedDevicesButton);
    }
}

void GraphListAppBar::setProjectName(const QString& projectName) {
    if (projectName == m_projectName) {
        return;
    }
    m_projectName = projectName;
    m_titleLabel->setToolTip(projectName);
    // The label's width does not follow its text, so no resize can be counted on to shorten the
    // new name; elideTitle() is called directly.
    m_titleLabel->setText(projectName);
    elideTitle();
}

bool GraphListAppBar::eventFilter(QObject* watched, QEvent* event) {
    // The label already has its new size when this event arrives. The event is passed on, so the
    // label still handles it itself.
    if (watched == m_titleLabel && event->type() == QEvent::Resize) {
        elideTitle();
    }
    return BaseAppBar::eventFilter(watched, event);
}

// Starts from the full name and not from the label's text, so letters come back when there is
// room: a name 300 pixels wide is cut in a 200 pixel label and whole again at 320. The text is set
// only if it differs, which saves needless updates.
void GraphListAppBar::elideTitle() {
    // A long project name ends in an ellipsis rather than being cut through a letter.
    const QString shown = m_titleLabel->fontMetrics().elidedText(m_projectName, Qt::ElideRight, m_titleLabel->width());
    if (shown != m_titleLabel->text()) {
        m_titleLabel->setText(shown);
    }
}

} // namespace tovrin
