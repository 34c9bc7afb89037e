/*
 * Shows a node's photos as a paged carousel, with ways to add, view, save and delete them, all
 * drawn from the media data cubit's state. render() answers that cubit's changes: it discards the
 * old content and builds the carousel, the box for a first photo or an error with a retry button.
 * The current page is kept in the carousel cubit; a turn in the page view is reported there, and
 * the cubit's signal then updates arrows and indicator and decodes the photos nearby. Steps that
 * need the finished widgets are put on the scheduler with no delay. The viewer's callbacks look
 * photos up in the state again, as the section may have been rebuilt or deleted since the viewer
 * opened.
 */
#include "features/node_info/presentation/widgets/nameplate_photos_section_widget.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/presentation/adaptive/form_factor.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/presentation/util/route_closer.h"
#include "core/presentation/util/save_photo_to_disk.h"
#include "core/presentation/widgets/buttons/cancel_button.h"
#include "core/presentation/widgets/buttons/delete_button.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/gestures/mouse_wheel_scroll_blocker.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/presentation/widgets/images/optimized_file_image.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/node_info/presentation/state/info_actions_service.h"
#include "features/node_info/presentation/state/media_data_cubit.h"
#include "features/node_info/presentation/state/nameplate_photos_carousel_cubit.h"
#include "features/node_info/presentation/widgets/carousel_arrow_button.h"
#include "features/node_info/presentation/widgets/delete_photo_dialog_content.h"
#include "features/node_info/presentation/widgets/media_data_interactor.h"
#include "features/node_info/presentation/widgets/node_info_page_view.h"
#include "features/node_info/presentation/widgets/photo_tile.h"
#include "features/node_info/presentation/widgets/scroll_into_view.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr int kHeaderIconSize = 16;
constexpr int kAddLinkIconSize = 14;
constexpr int kAddBoxIconSize = 22;
constexpr int kAddBoxRadius = 8;
// Photos are decoded at the carousel's width taken up to a step of this, so a tab built again at much
// the same width finds them decoded already.
constexpr int kDecodeWidthStep = 128;

MissingPhotoBox* missingNameplatePhoto(QWidget* parent) {
    return new MissingPhotoBox(QStringLiteral("nameplatePhotoMissing"), NameplatePhotosSectionWidget::kCornerRadius,
                               parent);
}

// One page of the carousel: the photo, covering the page, decoded once the page's width is known.
class PhotoPage final : public PhotoTile {
public:
    // The cache may be null, when none was handed to the section and none is registered.
    PhotoPage(QString path, std::shared_ptr<FileImageCache> cache, std::function<void()> onTap,
              QWidget* parent = nullptr)
        : PhotoTile(std::move(onTap), parent), m_path(std::move(path)), m_cache(std::move(cache)) {
        // Setting a view already here also keeps load() away from the empty path, since load()
        // returns as soon as there is a view.
        if (m_path.isEmpty()) {
            // A stored path that leads outside the storage folder is never opened.
            setView(missingNameplatePhoto(this));
        }
    }

    // Builds the photo for a page of that width; once only.
    void load(int width) {
        // A width of 0 means the page is not laid out yet; nothing is set then, so a later call
        // can still load. Once loaded, the photo keeps its first decode width even if the page
        // grows.
        if (view() != nullptr || width <= 0) {
            return;
        }
        OptimizedFileImage::Options options;
        // Rounds up to the next multiple of 128 by integer division: 300 gives 427 / 128 = 3, so
        // 384; 384 stays 384, and 385 becomes 512.
        const int decodeWidth = (width + kDecodeWidthStep - 1) / kDecodeWidthStep * kDecodeWidthStep;
        options.logicalWidth = static_cast<qreal>(decodeWidth);
        options.fit = ImageFit::cover;
        options.cornerRadius = NameplatePhotosSectionWidget::kCornerRadius;
        options.cache = m_cache;
        // Captures nothing, so it stays valid however long the image keeps it.
        options.errorBuilder = [](QWidget* parent, const FileImageError& error) -> QWidget* {
            return undrawablePhotoView(error.path, QStringLiteral("nameplatePhoto"),
                                       NameplatePhotosSectionWidget::kCornerRadius, parent);
        };
        auto* image = new OptimizedFileImage(m_path, std::move(options), this);
        image->setObjectName(QStringLiteral("nameplatePhotoImage"));
        setView(image);
    }

private:
    QString m_path;
    std::shared_ptr<FileImageCache> m_cache;
};

// The carousel's frame: the pages fill it, the arrows sit over it, vertically centred, 8 in from the
// sides.
class CarouselFrame final : public QWidget {
public:
    using Laid = std::function<void()>;

    // The height is fixed, so layout changes only the width, and with it the place of the right
    // arrow.
    explicit CarouselFrame(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("nameplatePhotosCarousel"));
        setFixedHeight(NameplatePhotosSectionWidget::kCarouselHeight);
    }

    // Either arrow may be null, as both are for a single photo. Calls onLaid before returning,
    // through place(), so whatever the callback reads must be set up beforehand.
    void setParts(QWidget* pages, QWidget* previous, QWidget* next, Laid onLaid) {
        m_pages = pages;
        m_previous = previous;
        m_next = next;
        m_onLaid = std::move(onLaid);
        place();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place() {
        if (m_pages != nullptr) {
            m_pages->setGeometry(rect());
        }
        const int top = (height() - CarouselArrowButton::kSize) / 2;
        if (m_previous != nullptr) {
            // Raised on each pass because the pages cover the whole frame and would otherwise be
            // able to hide the arrows and take their clicks.
            m_previous->move(NameplatePhotosSectionWidget::kArrowInset, top);
            m_previous->raise();
        }
        if (m_next != nullptr) {
            m_next->move(width() - NameplatePhotosSectionWidget::kArrowInset - CarouselArrowButton::kSize, top);
            m_next->raise();
        }
        // Comes after the pages got their geometry, because the callback reads their width. A
        // photo skipped while the width was 0 is loaded by the call that follows a later resize.
        if (m_onLaid) {
            m_onLaid();
        }
    }

    QPointer<QWidget> m_pages;
    QPointer<QWidget> m_previous;
    QPointer<QWidget> m_next;
    Laid m_onLaid;
};

// "Add photo" under the carousel, drawn as the nameplate's other add links.
QAbstractButton* addPhotoLink(QWidget* parent) {
    // Only builds the button; the caller connects the click. The icon is rendered for the parent's
    // pixel ratio so that it stays sharp on scaled screens.
    const AppColorTokens& colors = widgetColorTokens(parent);
    auto* button = new QPushButton(tovrin::tr(QStringLiteral("addPhoto")), parent);
    button->setObjectName(QStringLiteral("nameplateAddPhotoLink"));
    button->setAccessibleName(button->text());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(SvgIconRenderer::pixmap(QStringLiteral("assets/icons/plus.svg"), kAddLinkIconSize,
                                                  colors.textSecondary, parent->devicePixelRatioF())));
    button->setIconSize(QSize(kAddLinkIconSize, kAddLinkIconSize));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; color: %1; text-align: left; padding: 4px 0; }")
                              .arg(colors.textSecondary.name()));
    return button;
}

// The box that adds the first photo: a muted outline with a plus in its centre.
class AddPhotoBox final : public QAbstractButton {
public:
    explicit AddPhotoBox(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("nameplateAddPhotoBox"));
        setAccessibleName(tovrin::tr(QStringLiteral("addPhoto")));
        setFixedSize(NameplatePhotosSectionWidget::kAddBoxSize, NameplatePhotosSectionWidget::kAddBoxSize);
        setCursor(Qt::PointingHandCursor);
        // Lets Tab reach the box as well as a click; QAbstractButton then takes Space as a press.
        // paintEvent() shows the focus by the outline's colour.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppColorTokens& colors = widgetColorTokens(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(hasFocus() ? colors.primary : colors.border, 1));
        painter.setBrush(isDown() ? colors.surfaceSubtle : colors.surface);
        // A pen of width 1 is centred on its path, so the half-pixel inset puts the outline fully
        // inside the widget instead of cutting off its outer half.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kAddBoxRadius, kAddBoxRadius);
        const QRectF icon(QPointF((width() - kAddBoxIconSize) / 2.0, (height() - kAddBoxIconSize) / 2.0),
                          QSizeF(kAddBoxIconSize, kAddBoxIconSize));
        SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/plus.svg"), icon, colors.textSecondary);
    }
};

// Plain text keeps markup in a message, such as an error containing "<b>", from being interpreted.
// The accessible name is set once, so code that changes the text later must set the name too, as
// updateDecorations() does.
QLabel* coloredLabel(const QString& text, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setAccessibleName(text);
    return label;
}

} // namespace

// m_focusScroll is built from the member m_scheduler, the parameter having been moved from.
// Members are initialised in the order of their declaration, so m_scheduler has to be declared
// before m_focusScroll.
NameplatePhotosSectionWidget::NameplatePhotosSectionWidget(std::shared_ptr<InfoActionsService> service,
                                                           std::shared_ptr<MediaDataInteractor> interactor, bool isCut,
                                                           std::optional<QString> focusEntityId, QWidget* parent,
                                                           std::shared_ptr<Scheduler> scheduler,
                                                           std::shared_ptr<NameplatePhotosCarouselCubit> carousel,
                                                           std::shared_ptr<FileImageCache> cache)
    : QWidget(parent), m_service(std::move(service)), m_interactor(std::move(interactor)), m_isCut(isCut),
      m_focusEntityId(std::move(focusEntityId)), m_scheduler(ScheduledAnimation::schedulerOr(std::move(scheduler))),
      m_carousel(std::move(carousel)), m_cache(std::move(cache)), m_focusScroll(m_scheduler) {
    setObjectName(QStringLiteral("nameplatePhotosSection"));
    setAccessibleName(tovrin::tr(QStringLiteral("uploadPhotos")));
    // The cubit handed in wins, then the registered one, then a fresh one of the section's own, so
    // the section also works with nothing registered.
    if (!m_carousel) {
        m_carousel = sl().isRegistered<NameplatePhotosCarouselCubit>()
                         ? sl().get<NameplatePhotosCarouselCubit>()
                         : std::make_shared<NameplatePhotosCarouselCubit>();
    }
    if (!m_cache && sl().isRegistered<FileImageCache>()) {
        m_cache = sl().get<FileImageCache>();
    }
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // With `this` as context, both connections end with the section, even if a cubit lives on.
    connect(m_service->mediaDataCubit().get(), &CubitBase::stateChanged, this, [this] { render(); });
    connect(m_carousel.get(), &CubitBase::stateChanged, this, [this] { onCarouselPage(); });
    // A state reached before the connections were made brings no signal, so the first build is
    // started by hand.
    render();
}

NameplatePhotosSectionWidget::~NameplatePhotosSectionWidget() {
    // Closes the cubit wherever it came from, also one handed in or taken from the locator: the
    // section treats it as its own, so it must not be shared with a user that outlives the
    // section.
    m_carousel->close();
}

// The cubit's page may lie past the end after a deletion: page 4 with 3 photos left gives 2. No
// photos is handled apart, because std::clamp with an upper bound of -1 below the lower bound 0 is
// undefined.
int NameplatePhotosSectionWidget::shownPage() const {
    const int count = static_cast<int>(m_photos.size());
    return count == 0 ? 0 : std::clamp(m_carousel->currentPage(), 0, count - 1);
}

// Counts in units of 1024 * 1024 bytes with one decimal: 5767168 bytes give "5.5/200 MB". The 200
// is plain text, while the label's colour is chosen by MediaDataCubit::kMaxTotalImagesBytes, so a
// new limit has to be changed in both places.
QString NameplatePhotosSectionWidget::sizeText(qint64 totalBytes) {
    const double megabytes = static_cast<double>(totalBytes) / (1024.0 * 1024.0);
    return QString::number(megabytes, 'f', 1) + QStringLiteral("/200 MB");
}

// The first call builds for whatever state it finds, loading included; from then on m_builtState
// is set and the loading states are passed over. An error takes the place of the header and the
// photos alike.
void NameplatePhotosSectionWidget::render() {
    const MediaDataState& state = m_service->mediaDataCubit()->state();
    // A reload keeps the photos on view until the new ones are there.
    if (m_builtState && (state.is<MediaDataLoading>() || state.is<MediaDataInitial>())) {
        return;
    }
    // An equal state keeps the widgets as they are. The check for content matters because a cut
    // node without photos has none, and so goes through the build again.
    if (m_builtState && *m_builtState == state && m_content) {
        return;
    }
    // Set before building, because buildContent() reads it to tell whether the state is a loaded
    // one.
    m_builtState = state;
    clear();
    if (const auto* error = state.as<MediaDataError>()) {
        buildError(*error);
        return;
    }
    const std::shared_ptr<ImageStorageService> storage = m_service->mediaDataCubit()->imageStorageService();
    // A photo whose stored path is refused stays in the list with an empty path, so the indices of
    // pages, viewer and list keep matching.
    m_photos = nameplatePhotos(state, [&storage](const QString& stored) { return storage->resolveStoredPath(stored); });
    const int count = static_cast<int>(m_photos.size());
    const int shown = shownPage();
    // With the cubit on page 3 and three photos left, shown is 2. The carousel below is built at
    // page 2 straight away; only the cubit is still behind.
    if (count > 0 && shown != m_carousel->currentPage()) {
        // Photos were taken out: the carousel moves to the last one left, after this frame.
        const QPointer<NameplatePhotosSectionWidget> self(this);
        m_clampTimer = m_scheduler->singleShot(std::chrono::milliseconds(0), [self] {
            if (self.isNull()) {
                return;
            }
            // Worked out again, since the photos may have changed after the timer was set; with
            // none left it gives 0.
            const int page = self->shownPage();
            self->m_carousel->setPage(page);
            if (self->m_pageView) {
                self->m_pageView->jumpToPage(page);
            }
        });
    }
    // Nothing can be added to a cut node, so without photos the section stays blank, header
    // included.
    if (m_isCut && count == 0) {
        return;
    }
    // May come before buildContent() although it scrolls to the header: the scroll itself waits
    // for the scheduler, and the header exists by then.
    maybeApplyMediaFocus();
    buildContent();
}

// Leaves m_builtState and the cubit's page alone, so the next build opens at the page last shown.
void NameplatePhotosSectionWidget::clear() {
    if (m_content) {
        // The content may go from inside one of its own events (a tap on the add link).
        m_content->hide();
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    // The old widgets live until the event loop deletes them, so their pointers are dropped by
    // hand. Anything that runs meanwhile, such as a last resize of the old frame, then finds null
    // or the new widgets.
    m_content = nullptr;
    m_header = nullptr;
    m_sizeLabel = nullptr;
    m_pageView = nullptr;
    m_previousButton = nullptr;
    m_nextButton = nullptr;
    m_indicator = nullptr;
    m_addLink = nullptr;
    m_addBox = nullptr;
    m_errorLabel = nullptr;
    m_retryButton = nullptr;
    m_pages.clear();
    m_photos.clear();
}

// Stacks the header, the size row and then either the carousel with its indicator and add link or
// the box for a first photo. Expects clear() to have run and m_photos to be filled.
void NameplatePhotosSectionWidget::buildContent() {
    const AppColorTokens& colors = widgetColorTokens(this);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("nameplatePhotosContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QWidget(content);
    header->setObjectName(QStringLiteral("nameplatePhotosHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(
        new CIcon(kHeaderIconSize, QStringLiteral("assets/icons/image.svg"), colors.textPrimary, header));
    auto* title = coloredLabel(tovrin::tr(QStringLiteral("uploadPhotos")), colors.textPrimary, header);
    title->setObjectName(QStringLiteral("nameplatePhotosTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title->setFont(titleFont);
    headerRow->addWidget(title, 1);
    column->addWidget(header);
    m_header = header;

    const qint64 total = m_service->mediaDataCubit()->totalImagesSizeBytes();
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setContentsMargins(0, 0, 0, 0);
    auto* limitText = coloredLabel(tovrin::tr(QStringLiteral("uploadFilesUpTo")), colors.textSecondary, content);
    limitText->setObjectName(QStringLiteral("nameplatePhotosLimitText"));
    limitText->setWordWrap(true);
    sizeRow->addWidget(limitText, 1);
    // Reaching the limit exactly already counts as full and turns the text to the error colour.
    m_sizeLabel = coloredLabel(
        sizeText(total), total < MediaDataCubit::kMaxTotalImagesBytes ? colors.textSecondary : colors.error, content);
    m_sizeLabel->setObjectName(QStringLiteral("nameplatePhotosSize"));
    sizeRow->addWidget(m_sizeLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(sizeRow);

    // The list is empty during a first load too, so the add box waits for a loaded state instead
    // of suggesting that there are no photos.
    const bool loaded = m_builtState && m_builtState->is<MediaDataLoaded>();
    if (!m_photos.isEmpty()) {
        column->addSpacing(4);
        column->addWidget(buildCarousel(content, shownPage()));
        if (m_photos.size() > 1) {
            // Starts without text; updateDecorations() fills it in. A single photo gets no
            // indicator.
            m_indicator = coloredLabel(QString(), colors.textSecondary, content);
            m_indicator->setObjectName(QStringLiteral("nameplatePhotosIndicator"));
            m_indicator->setAlignment(Qt::AlignHCenter);
            column->addWidget(m_indicator);
        }
        if (!m_isCut) {
            QAbstractButton* link = addPhotoLink(content);
            connect(link, &QAbstractButton::clicked, this, [this] { onAddMediaData(); });
            column->addWidget(link, 0, Qt::AlignLeft);
            m_addLink = link;
        }
    } else if (!m_isCut && loaded) {
        column->addSpacing(4);
        auto* box = new AddPhotoBox(content);
        connect(box, &QAbstractButton::clicked, this, [this] { onAddMediaData(); });
        column->addWidget(box, 0, Qt::AlignLeft);
        m_addBox = box;
    }

    m_content = content;
    m_layout->addWidget(content);
    content->show();
    // The carousel already triggered one update while being built, but the indicator did not exist
    // then and gets its text only now.
    updateDecorations();
}

// Creates a page for every photo but decodes none in the loop; loadVisiblePhotos() does that for
// the few around the current page.
QWidget* NameplatePhotosSectionWidget::buildCarousel(QWidget* parent, int page) {
    auto* frame = new CarouselFrame(parent);
    auto* pages = new NodeInfoPageView(page, m_scheduler, frame);
    pages->setObjectName(QStringLiteral("nameplatePhotosPages"));
    const int count = static_cast<int>(m_photos.size());
    for (int index = 0; index < count; ++index) {
        // The captured index stays right because a changed list leads to a new carousel, not to
        // pages being moved.
        auto* photo = new PhotoPage(m_photos.at(index).path, m_cache, [this, index] { openViewer(index); });
        photo->setObjectName(QStringLiteral("nameplatePhotoPage_%1").arg(index));
        photo->setAccessibleName(
            tovrin::tr(QStringLiteral("photoOfCount"), {{QStringLiteral("index"), QString::number(index + 1)},
                                                        {QStringLiteral("count"), QString::number(count)}}));
        // A mouse wheel over a photo scrolls the tab, not the carousel.
        auto* blocker = new MouseWheelScrollBlocker(photo);
        pages->addPage(blocker);
        // Keeps the photo, not the blocker around it, in page order: loadVisiblePhotos() uses a
        // page number as index here and casts the entry to PhotoPage.
        m_pages.append(photo);
    }
    connect(pages, &NodeInfoPageView::pageChanged, this, [this](int index) { m_carousel->setPage(index); });
    m_pageView = pages;
    if (count > 1) {
        // Made without a tap action; updateDecorations() gives each arrow its action according to
        // the page.
        m_previousButton = new CarouselArrowButton(QStringLiteral("assets/icons/chevron-left.svg"), {}, frame);
        m_previousButton->setObjectName(QStringLiteral("nameplatePhotosPrevious"));
        m_previousButton->setAccessibleName(tovrin::tr(QStringLiteral("previousPhoto")));
        m_nextButton = new CarouselArrowButton(QStringLiteral("assets/icons/chevron-right.svg"), {}, frame);
        m_nextButton->setObjectName(QStringLiteral("nameplatePhotosNext"));
        m_nextButton->setAccessibleName(tovrin::tr(QStringLiteral("nextPhoto")));
    }
    // Has to come last: setParts() runs the callback at once, and the callback needs m_pageView,
    // m_pages and both arrows.
    frame->setParts(pages, m_previousButton, m_nextButton, [this] {
        updateDecorations();
        loadVisiblePhotos();
    });
    return frame;
}

void NameplatePhotosSectionWidget::buildError(const MediaDataError& error) {
    const AppColorTokens& colors = widgetColorTokens(this);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("nameplatePhotosError"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_errorLabel = coloredLabel(error.message, colors.error, content);
    m_errorLabel->setObjectName(QStringLiteral("nameplatePhotosErrorMessage"));
    m_errorLabel->setWordWrap(true);
    column->addWidget(m_errorLabel);
    // The retry holds the cubit and the node id instead of the section, so the load does not
    // depend on the section living on.
    const std::shared_ptr<MediaDataCubit> media = m_service->mediaDataCubit();
    const QString nodeId = m_service->nodeId();
    // render() passes over the loading state that a retry brings, so this message stays up until
    // the load has ended.
    m_retryButton = new InkButton(
        tovrin::tr(QStringLiteral("tryAgain")),
        [media, nodeId] { detach(media->loadData(nodeId), QStringLiteral("reloadPhotos")); }, content);
    m_retryButton->setObjectName(QStringLiteral("nameplatePhotosRetry"));
    m_retryButton->setAccessibleName(tovrin::tr(QStringLiteral("tryAgain")));
    column->addWidget(m_retryButton, 0, Qt::AlignLeft);
    m_content = content;
    m_layout->addWidget(content);
    content->show();
}

// Only follows the cubit. The page view is not moved from here, so a page change cannot go back
// and forth between the two.
void NameplatePhotosSectionWidget::onCarouselPage() {
    updateDecorations();
    loadVisiblePhotos();
}

void NameplatePhotosSectionWidget::updateDecorations() {
    const int count = static_cast<int>(m_photos.size());
    const int shown = shownPage();
    if (m_indicator) {
        // Pages count from 0 but are shown from 1: the first of three reads "1 / 3".
        m_indicator->setText(QString::number(shown + 1) + QStringLiteral(" / ") + QString::number(count));
        m_indicator->setAccessibleName(m_indicator->text());
    }
    // Asked anew on each call, and so after every resize and show, because the answer may change
    // with the window.
    const bool arrows = count > 1 && FormFactorContext::isDesktop(this);
    if (m_previousButton) {
        m_previousButton->setVisible(arrows);
        // At either end the arrow stays visible but gets an empty action. Of three photos, page 0
        // has only a working next, page 2 only a working previous, and page 1 both.
        m_previousButton->setOnTap(shown >= 1 ? std::function<void()>([this] { showPreviousPage(); })
                                              : std::function<void()>());
    }
    if (m_nextButton) {
        m_nextButton->setVisible(arrows);
        m_nextButton->setOnTap(shown < count - 1 ? std::function<void()>([this] { showNextPage(); })
                                                 : std::function<void()>());
    }
}

void NameplatePhotosSectionWidget::loadVisiblePhotos() {
    // Before the first layout there is no width to decode for; the frame's callback calls again
    // once it is resized.
    if (!m_pageView || m_pageView->width() <= 0) {
        return;
    }
    // The photo shown and its neighbours, so that a turn of the page finds the next one ready.
    const int shown = shownPage();
    // The range is cut at both ends: of five photos, page 0 loads 0 and 1, page 2 loads 1 to 3,
    // page 4 loads 3 and 4. Pages loaded earlier ignore the call.
    for (int index = std::max(0, shown - 1); index <= std::min<int>(shown + 1, m_pages.size() - 1); ++index) {
        // The cast relies on buildCarousel() being the one place that fills m_pages, with
        // PhotoPage objects only.
        if (auto* page = static_cast<PhotoPage*>(m_pages.at(index).data())) {
            page->load(m_pageView->width());
        }
    }
}

// Loads no photos itself, since the carousel frame does so from its own resize.
void NameplatePhotosSectionWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateDecorations();
}

// The first build runs in the constructor, before the section is on screen, so the arrows and
// photos are gone over again once it is shown.
void NameplatePhotosSectionWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateDecorations();
    loadVisiblePhotos();
}

// Moves only the view; the cubit learns of the new page through pageChanged.
void NameplatePhotosSectionWidget::animateToPage(int page) {
    if (m_pageView) {
        m_pageView->animateToPage(page, kPageDuration, ScheduledAnimation::easeInOut());
    }
}

// Checks the range itself rather than relying on the arrow's state, so a call on the first page
// does nothing.
void NameplatePhotosSectionWidget::showPreviousPage() {
    const int shown = shownPage();
    if (shown >= 1) {
        animateToPage(shown - 1);
    }
}

void NameplatePhotosSectionWidget::showNextPage() {
    const int shown = shownPage();
    if (shown < m_photos.size() - 1) {
        animateToPage(shown + 1);
    }
}

// Scrolls to the search hit at most once in the section's life. While the id is not among the
// media rows the flag stays unset, so a later state that contains it still triggers the scroll.
void NameplatePhotosSectionWidget::maybeApplyMediaFocus() {
    if (!m_focusEntityId || m_mediaFocusApplied) {
        return;
    }
    const QList<MediaData> items = m_service->mediaDataCubit()->state().dataList();
    const bool found = std::any_of(items.cbegin(), items.cend(),
                                   [this](const MediaData& media) { return media.id() == *m_focusEntityId; });
    if (!found) {
        return;
    }
    // Set before the scroll has run, so a rebuild in between does not schedule a second one. The
    // timer reads m_header when it fires and so uses the header of the newest build.
    m_mediaFocusApplied = true;
    const QPointer<NameplatePhotosSectionWidget> self(this);
    m_focusTimer = m_scheduler->singleShot(std::chrono::milliseconds(0), [self] {
        if (self.isNull() || !self->m_header) {
            return;
        }
        if (QAbstractScrollArea* area = enclosingScrollAreaOf(self->m_header)) {
            animateScrollIntoView(self->m_header, area, self->m_focusScroll, kFocusScrollDuration,
                                  kFocusScrollAlignment);
        }
    });
}

void NameplatePhotosSectionWidget::onAddMediaData() {
    m_interactor->onAddMediaData(this);
}

// Returns what the interactor gives, which may be null. For a cut node onDelete stays empty, while
// saving a photo is still offered.
QWidget* NameplatePhotosSectionWidget::openViewer(int index) {
    const QPointer<NameplatePhotosSectionWidget> self(this);
    ImageViewer::DeleteCallback onDelete;
    if (!m_isCut) {
        // A lambda's captures live in the lambda object, not in the coroutine's frame. `self` is
        // therefore read only before the first co_await, and nothing captured is used after it.
        onDelete = [self](QWidget* context, int photo) -> QCoro::Task<bool> {
            if (self.isNull()) {
                co_return false;
            }
            auto deleting = self->handleDeletePhoto(context, photo);
            co_return co_await std::move(deleting);
        };
    }
    auto onDownload = [self](int photo, const QString& fileName) {
        if (!self.isNull()) {
            self->handleDownloadPhoto(photo, fileName);
        }
    };
    ImageViewer* viewer = m_interactor->showImageViewer(this, nameplatePhotoPaths(m_photos), index, std::move(onDelete),
                                                        std::move(onDownload));
    if (viewer != nullptr) {
        viewer->setPhotoTitle(m_service->node().name().value());
    }
    return viewer;
}

void NameplatePhotosSectionWidget::handleDownloadPhoto(int index, const QString& fileName) {
    const std::shared_ptr<ImageStorageService> storage = m_service->mediaDataCubit()->imageStorageService();
    // Looked up in the current state, where a deletion shifts later photos: once photo 0 of three
    // is gone, index 1 names the former photo 2. An index out of range or an empty path ends the
    // call without a message.
    const QList<NameplatePhoto> photos =
        nameplatePhotos(m_service->mediaDataCubit()->state(),
                        [&storage](const QString& stored) { return storage->resolveStoredPath(stored); });
    if (index < 0 || index >= photos.size() || photos.at(index).path.isEmpty()) {
        return;
    }
    detach(savePhotoToDisk(photos.at(index).path, window(), fileName), QStringLiteral("savePhotoToDisk"));
}

// Gives true only after the photo was removed; a cut node, a bad index, a declined question and a
// failed removal all give false.
QCoro::Task<bool> NameplatePhotosSectionWidget::handleDeletePhoto(QWidget* context, int index) {
    if (m_isCut) {
        co_return false;
    }
    // Kept in locals because the section may be deleted while the dialog is open; past the first
    // co_await no member is used.
    const std::shared_ptr<MediaDataCubit> media = m_service->mediaDataCubit();
    const std::shared_ptr<ImageStorageService> storage = media->imageStorageService();
    const QList<NameplatePhoto> photos = nameplatePhotos(
        media->state(), [&storage](const QString& stored) { return storage->resolveStoredPath(stored); });
    // Unlike saving, deleting accepts an empty path, so a photo that cannot be shown can still be
    // removed.
    if (index < 0 || index >= photos.size()) {
        co_return false;
    }
    // Chosen before the question is asked, so a reload meanwhile cannot change which photo goes.
    // The reference stays valid across the waits because the list lives in the coroutine's frame.
    const NameplatePhoto& photo = photos.at(index);
    const QPointer<QWidget> contextGuard(context);

    // Created with an empty action first, because the real one needs the button's own pointer to
    // find the dialog it closes.
    auto* confirm = new DeleteButton({});
    confirm->setObjectName(QStringLiteral("deletePhotoConfirm"));
    confirm->setOnTap([confirm] { RouteCloser::closeCurrentRoute(confirm, QDialog::Accepted); });
    QDialog* dialog = DialogOpener::openDialog(context, confirm, new CancelButton(), new DeletePhotoDialogContent());
    auto answering = DialogOpener::result(dialog);
    const int answer = co_await std::move(answering);
    // Any other way of closing the dialog counts as a no.
    if (answer != QDialog::Accepted) {
        co_return false;
    }

    // Removing the rows frees the file once no row of any project names it (a duplicated template's copy
    // may still show it); the file is never deleted from here.
    auto removing = media->removeImagesFromMediaData({photo.image}, photo.mediaDataId, photo.nodeId);
    const FailureOr<QStringList> removed = co_await std::move(removing);
    if (removed.isLeft()) {
        // The context may have been closed during the removal; then no toast is shown and the
        // outcome is only returned.
        if (!contextGuard.isNull()) {
            AppToast::show(contextGuard, removed.left().errorMessage(),
                           tovrin::tr(QStringLiteral("failedToDeletePhoto")), ToastType::error);
        }
        co_return false;
    }
    if (!contextGuard.isNull()) {
        AppToast::show(contextGuard, tovrin::tr(QStringLiteral("photoDeletedSuccessfullyText")),
                       tovrin::tr(QStringLiteral("photoDeletedSuccessfully")), ToastType::success);
    }
    // The carousel is not touched here; it is rebuilt when the media cubit signals its changed
    // state.
    co_return true;
}

} // namespace tovrin
