/*
 * Shows the privacy policy by switching a stack between a busy indicator, the text and a failure
 * message. The constructor builds all widgets and then starts load(), which ends in showMarkdown()
 * or showFailure(). Only a loaded text enables sharing, which sharePdf() passes to the exporter as
 * the original Markdown. Both coroutines can outlive the screen, so after each await they check a
 * QPointer before touching members.
 */
#include "features/settings/presentation/widgets/privacy_policy_screen.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/bars/base_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/settings/domain/repositories/privacy_policy_repository.h"
#include "features/settings/presentation/widgets/policy_reading_layout.h"
#include "features/settings/presentation/widgets/privacy_policy_pdf_exporter.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tovrin {

namespace {
std::shared_ptr<TaggedLogger> privacyPolicyLog() {
    return AppLogger::tag(QStringLiteral("PrivacyPolicy"));
}
} // namespace

// A service that is not registered stays null and is dealt with later: without a repository load()
// shows the failure message, and without desktop services the exporter throws when a share is
// tried.
PrivacyPolicyScreen::Dependencies PrivacyPolicyScreen::Dependencies::fromRegistry(ServiceLocator& locator) {
    Dependencies dependencies;
    if (locator.isRegistered<PrivacyPolicyRepository>()) {
        dependencies.repository = locator.get<PrivacyPolicyRepository>();
    }
    if (locator.isRegistered<DesktopServices>()) {
        dependencies.desktop = locator.get<DesktopServices>();
    }
    return dependencies;
}

PrivacyPolicyScreen::PrivacyPolicyScreen(QWidget* parent)
    : PrivacyPolicyScreen(Dependencies::fromRegistry(sl()), parent) {}

// The exporter is built from m_dependencies, not from the parameter, which has been moved from by
// then. This relies on m_dependencies being declared before m_exporter in the class.
PrivacyPolicyScreen::PrivacyPolicyScreen(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_dependencies(std::move(dependencies)),
      m_exporter(std::make_shared<PrivacyPolicyPdfExporter>(m_dependencies.desktop, m_dependencies.tempRoot)) {
    setObjectName(QStringLiteral("privacyPolicyScreen"));
    const AppColorTokens& tokens = widgetColorTokens(this);

    // Created before the app bar because withBack() takes it as an argument. The click only starts
    // the coroutine; detach() receives the task, as nothing here awaits it.
    m_shareButton = new SvgIconButton(
        22, QStringLiteral("assets/icons/share.svg"),
        [this] { detach(sharePdf(), QStringLiteral("PrivacyPolicyScreen share")); }, tokens.textPrimary, 8);
    m_shareButton->setObjectName(QStringLiteral("privacyPolicyShareButton"));
    m_shareButton->setAccessibleName(tovrin::tr(QStringLiteral("share")));
    m_shareButton->setToolTip(m_shareButton->accessibleName());
    // Nothing to share until the text is there.
    m_shareButton->setEnabled(false);
    const BaseAppBar::BackBar bar = BaseAppBar::withBack(
        QStringLiteral("privacyPolicyBackButton"), tovrin::tr(QStringLiteral("drawer.privacyPolicy")),
        QStringLiteral("privacyPolicyTitle"), [this] { Q_EMIT backRequested(); }, m_shareButton, this);
    m_backButton = bar.back;
    m_appBar = bar.bar;

    m_loading = new Loading();
    m_textView = new QTextBrowser();
    m_textView->setObjectName(QStringLiteral("privacyPolicyText"));
    // The policy's text is read out under the screen's title.
    m_textView->setAccessibleName(tovrin::tr(QStringLiteral("drawer.privacyPolicy")));
    // Read-only reading: no selection, and links are shown but never followed.
    m_textView->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textView->setOpenLinks(false);
    m_textView->setOpenExternalLinks(false);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setFont(Font().w400().s14().toFont(font()));
    m_textView->document()->setDocumentMargin(24);
    QPalette textPalette = m_textView->palette();
    textPalette.setColor(QPalette::Base, tokens.surface);
    textPalette.setColor(QPalette::Text, tokens.textPrimary);
    textPalette.setColor(QPalette::Link, tokens.primary);
    m_textView->setPalette(textPalette);
    m_failureLabel = new QLabel(tovrin::tr(QStringLiteral("privacyPolicy.loadFailed")));
    m_failureLabel->setObjectName(QStringLiteral("privacyPolicyLoadFailed"));
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setContentsMargins(24, 24, 24, 24);
    m_failureLabel->setFont(Font().w500().s14().toFont(font()));
    QPalette failurePalette = m_failureLabel->palette();
    failurePalette.setColor(QPalette::WindowText, tokens.textSecondary);
    m_failureLabel->setPalette(failurePalette);

    // The three pages were created without a parent; adding them to the stack gives them one, and
    // with it an owner.
    m_body = new QStackedWidget(this);
    m_body->addWidget(m_loading);
    m_body->addWidget(m_textView);
    m_body->addWidget(m_failureLabel);
    m_body->setCurrentWidget(m_loading);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(m_body, 1);

    // Must stay last. A QCoro task runs at once up to its first suspension, so without a
    // repository load() reaches showFailure() inside this call and needs the stack and label to
    // exist.
    detach(load(), QStringLiteral("PrivacyPolicyScreen load"));
}

PrivacyPolicyScreen::~PrivacyPolicyScreen() = default;

QCoro::Task<void> PrivacyPolicyScreen::load() {
    // Becomes null when the screen is destroyed, which can happen while the load is suspended.
    QPointer<PrivacyPolicyScreen> self(this);
    // A local copy keeps the repository alive during the await, even if the screen and its
    // dependencies are gone.
    std::shared_ptr<PrivacyPolicyRepository> repository = m_dependencies.repository;
    // Stays empty both when there is no repository and when loading throws, so the two cases share
    // one failure path below.
    std::optional<QString> markdown;
    if (repository) {
        try {
            markdown = co_await repository->loadMarkdown();
        } catch (const std::exception& error) {
            // Runs before the check on self, so nothing in this handler may use the screen's
            // members.
            privacyPolicyLog()->e(QStringLiteral("Could not load the privacy policy"), Json{{"error", error.what()}});
        }
    } else {
        privacyPolicyLog()->w(QStringLiteral("No privacy policy source"));
    }
    if (!self) {
        co_return;
    }
    // Tests whether a text arrived, not what it holds: an empty string would still count as
    // loaded.
    if (markdown) {
        showMarkdown(*markdown);
    } else {
        showFailure();
    }
}

void PrivacyPolicyScreen::showMarkdown(const QString& markdown) {
    // The source is kept because the PDF is rendered afresh from Markdown, not from the styled
    // document in the view.
    m_markdown = markdown;
    QTextDocument* document = m_textView->document();
    document->setMarkdown(markdown);
    // Comes after setMarkdown(), which would otherwise discard the layout. The view's font is the
    // base for the headings.
    applyPolicyReadingLayout(document, m_textView->font());
    m_body->setCurrentWidget(m_textView);
    // Returns both the cursor and the scroll bar to the beginning, so reading starts at the top.
    m_textView->moveCursor(QTextCursor::Start);
    m_textView->verticalScrollBar()->setValue(0);
    m_status = Status::loaded;
    m_shareButton->setEnabled(true);
}

void PrivacyPolicyScreen::showFailure() {
    // A spinner that never ends would claim the text is still coming.
    m_body->setCurrentWidget(m_failureLabel);
    // The share button needs no change here: it has been disabled since construction, and only
    // showMarkdown() enables it.
    m_status = Status::failed;
}

QCoro::Task<void> PrivacyPolicyScreen::sharePdf() {
    // This method is public and can be called without the button, so the state is checked again. A
    // call made during a running export returns without emitting shareFinished.
    if (m_status != Status::loaded || m_sharing) {
        co_return;
    }
    QPointer<PrivacyPolicyScreen> self(this);
    // The exporter and the text are held locally, so a running export does not depend on the
    // screen staying alive.
    std::shared_ptr<PrivacyPolicyPdfExporter> exporter = m_exporter;
    const QString markdown = m_markdown;
    // Set before the await, so that a second click during the export sees it and returns.
    m_sharing = true;
    bool ok = true;
    try {
        co_await exporter->share(markdown);
    } catch (const std::exception& error) {
        ok = false;
        privacyPolicyLog()->e(QStringLiteral("Could not share the privacy policy"), Json{{"error", error.what()}});
    }
    // A share that outlives the screen ends silently: there is no object left to reset or to emit
    // from.
    if (!self) {
        co_return;
    }
    // Cleared before the signal, so a directly connected slot can start another share at once.
    m_sharing = false;
    Q_EMIT shareFinished(ok);
}

void PrivacyPolicyScreen::paintEvent(QPaintEvent*) {
    // The surface colour is looked up at each paint, unlike the text colours, which the
    // constructor copies into palettes once.
    QPainter painter(this);
    painter.fillRect(rect(), widgetColorTokens(this).surface);
}

} // namespace tovrin
