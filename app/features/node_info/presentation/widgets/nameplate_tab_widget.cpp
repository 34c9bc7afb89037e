/*
 * Shows the state of the service's general data cubit as one page that is replaced whole, never
 * patched. The constructor draws the current state, and each stateChanged signal runs render()
 * again, which reads the state afresh, takes the old page out and builds a loaded, error or
 * progress page. The build methods return a page without a parent and fill the member pointers on
 * the way; render() then adopts the page. The id of the focused row is the one thing carried from
 * page to page. The retry button only starts a load, whose outcome comes back through the same
 * signal.
 */
#include "features/node_info/presentation/widgets/nameplate_tab_widget.h"

#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/controls/loading.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/widgets/info_actions_interactor.h"
#include "features/node_info/presentation/widgets/media_data_interactor.h"
#include "features/node_info/presentation/widgets/nameplate_creator_info_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_display_row_widget.h"
#include "features/node_info/presentation/widgets/nameplate_parameter_table_widget.h"
#include "features/node_info/presentation/widgets/nameplate_photos_section_widget.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace tovrin {

// The service and its cubit must not be null, as both are used already in the initializer list.
// m_shownState reads m_service, not the moved-from parameter, so m_service has to stay declared
// before it.
NameplateTabWidget::NameplateTabWidget(std::shared_ptr<InfoActionsService> service,
                                       std::shared_ptr<InfoActionsInteractor> interactor,
                                       std::shared_ptr<MediaDataInteractor> mediaInteractor, bool isCut,
                                       std::optional<QString> focusEntityId, QWidget* parent,
                                       std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent), m_service(std::move(service)), m_interactor(std::move(interactor)),
      m_mediaInteractor(std::move(mediaInteractor)), m_isCut(isCut), m_focusEntityId(std::move(focusEntityId)),
      m_scheduler(std::move(scheduler)), m_shownState(m_service->generalDataCubit()->state()) {
    setObjectName(QStringLiteral("nameplateTab"));
    setAccessibleName(tovrin::tr(QStringLiteral("nameplate")));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(m_service->generalDataCubit().get(), &CubitBase::stateChanged, this, [this] { render(); });
    // The signal reports changes only, so the state already there is drawn by hand.
    render();
}

NameplateTabWidget::~NameplateTabWidget() = default;

// The null check matters: with both pointers null, the comparison alone would be true.
bool NameplateTabWidget::isShowingProgress() const {
    return m_progress != nullptr && m_page == m_progress;
}

void NameplateTabWidget::render() {
    m_shownState = m_service->generalDataCubit()->state();
    // The whole page is built anew on every reload: a row that had the keyboard (say, one just moved
    // with Alt+Down) gets it back once the rows are shown again.
    if (auto* focusedRow = qobject_cast<NameplateParameterDisplayRowWidget*>(QApplication::focusWidget());
        focusedRow != nullptr && m_page && m_page->isAncestorOf(focusedRow)) {
        // Read before the old page is hidden, since hiding it takes the keyboard from the row. The
        // id outlives pages without a table: loaded with row "a" focused, then loading, then
        // loaded again, and "a" gets the keyboard in the third page.
        m_focusedRowId = focusedRow->rowId();
    } else if (m_table && m_table->pendingRowFocus()) {
        // A row about to get the keyboard back (its edit just submitted) gets it in the new page.
        m_focusedRowId = m_table->pendingRowFocus();
    }
    if (m_page) {
        // The page may be rebuilt from inside one of its own events (a submit, a drop): it goes once that
        // event returns.
        m_page->hide();
        m_layout->removeWidget(m_page);
        m_page->deleteLater();
    }
    // The old widgets live on until their deferred deletion, so these pointers would not turn null
    // by themselves yet. Clearing them keeps the accessors and the focus step below to the new
    // page.
    m_progress = nullptr;
    m_scrollArea = nullptr;
    m_table = nullptr;
    m_creatorInfo = nullptr;
    m_photosSection = nullptr;
    m_errorLabel = nullptr;
    m_retryButton = nullptr;
    if (const auto* loaded = m_shownState.as<GeneralDataLoaded>()) {
        m_page = buildLoaded(*loaded);
    } else if (const auto* error = m_shownState.as<GeneralDataError>()) {
        m_page = buildError(*error);
    } else {
        // Any state that is neither loaded nor an error ends up here. The indicator is itself the
        // page, which is what isShowingProgress() compares.
        m_progress = new Loading;
        m_progress->setObjectName(QStringLiteral("nameplateLoading"));
        m_progress->setAccessibleName(tovrin::tr(QStringLiteral("loading")));
        m_page = m_progress;
    }
    m_page->setParent(this);
    m_layout->addWidget(m_page);
    // Comes before the focus step, because a hidden widget does not take the keyboard at once.
    m_page->show();
    if (m_table && m_focusedRowId) {
        if (QWidget* row = m_table->rowFor(*m_focusedRowId)) {
            row->setFocus(Qt::OtherFocusReason);
            if (m_scrollArea) {
                m_scrollArea->ensureWidgetVisible(row);
            }
        }
        // Dropped even when the row was not found, so that a row missing from this data does not
        // seize the keyboard in a later reload.
        m_focusedRowId.reset();
    }
}

QWidget* NameplateTabWidget::buildLoaded(const GeneralDataLoaded& loaded) {
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("nameplateScrollArea"));
    area->setAccessibleName(tovrin::tr(QStringLiteral("nameplateDetails")));
    // The page itself takes no focus: the fields and buttons in it do, and the area follows them.
    area->setFocusPolicy(Qt::NoFocus);
    // Lets the content follow the width of the viewport instead of keeping its own size.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("nameplateContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 0, 16, 0);
    // With no spacing of its own, the column has exactly the gaps added below.
    column->setSpacing(0);

    column->addSpacing(kTopGap);
    auto* title = new QLabel(tovrin::tr(QStringLiteral("nameplateDetails")), content);
    title->setObjectName(QStringLiteral("nameplateDetails"));
    QFont titleFont = title->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    column->addSpacing(kTitleGap);
    m_creatorInfo = new NameplateCreatorInfoWidget(loaded, content);
    column->addWidget(m_creatorInfo);
    column->addSpacing(kCreatorGap);
    // The shared pointers and the focus id are passed without std::move, since the next rebuild
    // needs them again.
    m_table = new NameplateParameterTableWidget(loaded.dataList, m_interactor, m_service, m_focusEntityId, content,
                                                m_scheduler);
    column->addWidget(m_table);
    column->addSpacing(kSectionGap);
    m_photosSection =
        new NameplatePhotosSectionWidget(m_service, m_mediaInteractor, m_isCut, m_focusEntityId, content, m_scheduler);
    column->addWidget(m_photosSection);
    column->addSpacing(kSectionGap);
    // Takes up the spare height, so short content stays at the top.
    column->addStretch(1);

    // The area takes ownership of the content here, and so of all the widgets built into it;
    // deleting the page frees them together.
    area->setWidget(content);
    m_scrollArea = area;
    return area;
}

QWidget* NameplateTabWidget::buildError(const GeneralDataError& error) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("nameplateError"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addStretch(1);
    m_errorLabel = new QLabel(error.message, page);
    m_errorLabel->setObjectName(QStringLiteral("nameplateErrorMessage"));
    // A message containing something like "<b>" is shown as it stands; by default the label might
    // take it for rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignHCenter);
    m_errorLabel->setAccessibleName(error.message);
    QPalette palette = m_errorLabel->palette();
    // The colours are asked of the tab, as the page has no parent until render() adopts it.
    palette.setColor(QPalette::WindowText, widgetColorTokens(this).error);
    m_errorLabel->setPalette(palette);
    column->addWidget(m_errorLabel);
    m_retryButton = new InkButton(
        tovrin::tr(QStringLiteral("tryAgain")), [this] { retry(); }, page);
    m_retryButton->setObjectName(QStringLiteral("nameplateRetryButton"));
    m_retryButton->setAccessibleName(tovrin::tr(QStringLiteral("tryAgain")));
    m_retryButton->setMinimumWidth(kRetryButtonMinWidth);
    column->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    // Together with the stretch at the top, this centres the message and the button vertically.
    column->addStretch(1);
    return page;
}

// Returns without waiting for the load. If the state changes while the click is still being
// handled, render() replaces the page that holds the clicked button, which is why the old page
// must go by deleteLater() and not by delete.
void NameplateTabWidget::retry() {
    detach(m_service->generalDataCubit()->loadData(m_service->nodeId()), QStringLiteral("loadData"));
}

} // namespace tovrin
