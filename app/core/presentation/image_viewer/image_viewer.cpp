#include "core/presentation/image_viewer/image_viewer.h"

#include "core/presentation/image_viewer/image_viewer_dots_indicator.h"
#include "core/presentation/image_viewer/image_viewer_icon_button.h"
#include "core/presentation/image_viewer/image_viewer_pager.h"
#include "core/presentation/image_viewer/image_viewer_thumbnail_strip.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace tovrin {

namespace {

constexpr int kFadeMs = 300;
constexpr int kActionButton = 40;
constexpr int kArrowButton = 44;

ImageViewerIconButton* actionButton(const QString& name, const QString& tooltipKey, QWidget* parent) {
    auto* button = new ImageViewerIconButton(name, kActionButton, parent);
    button->setColors(Qt::white, Qt::transparent, QColor(255, 255, 255, 36));
    button->setToolTip(tovrin::tr(tooltipKey));
    button->setAccessibleName(tovrin::tr(tooltipKey));
    return button;
}

ImageViewerIconButton* arrowButton(const QString& name, const QString& icon, const QString& tooltipKey,
                                   QWidget* parent) {
    auto* button = new ImageViewerIconButton(name, kArrowButton, parent);
    button->setIconAsset(icon, 20);
    button->setColors(Qt::white, QColor(0, 0, 0, 89), QColor(0, 0, 0, 140));
    button->setToolTip(tovrin::tr(tooltipKey));
    button->setAccessibleName(tovrin::tr(tooltipKey));
    return button;
}

} // namespace

ImageViewer::ImageViewer(QStringList imagePaths, int initialIndex, DeleteCallback onDelete, ShareCallback onShare,
                         QWidget* parent)
    : QWidget(parent), m_onDelete(std::move(onDelete)), m_onShare(std::move(onShare)) {
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    m_cubit = new ImageViewerCubit(std::move(imagePaths), initialIndex, this);
    buildLayout(static_cast<bool>(m_onShare), static_cast<bool>(m_onDelete));

    m_shownPaths = m_cubit->state().imagePaths;
    m_pager->setPaths(m_shownPaths, m_cubit->currentIndex());
    m_strip->setPaths(m_shownPaths);
    m_strip->setCurrentIndex(m_cubit->currentIndex());
    m_strip->jumpToIndex(m_cubit->currentIndex());
    render();

    connect(m_cubit, &CubitBase::stateChanged, this, &ImageViewer::render);
    connect(m_pager, &ImageViewerPager::pageChanged, this, &ImageViewer::onPageChanged);
    connect(m_pager, &ImageViewerPager::wheelStepped, this, [this](int step) { goToPage(currentIndex() + step); });
    connect(m_strip, &ImageViewerThumbnailStrip::thumbnailClicked, this, &ImageViewer::jumpToPage);
}

ImageViewer::~ImageViewer() {
    m_cubit->close();
}

void ImageViewer::buildLayout(bool withShare, bool withDelete) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(12, 12, 12, 4);
    bar->setSpacing(4);
    if (withShare) {
        m_shareButton =
            actionButton(QStringLiteral("imageViewerShareButton"), QStringLiteral("imageViewer.share"), this);
        m_shareButton->setIconAsset(QStringLiteral("assets/icons/share.svg"), 20);
        connect(m_shareButton, &QAbstractButton::clicked, this, &ImageViewer::share);
        bar->addWidget(m_shareButton);
    }
    if (withDelete) {
        m_deleteButton =
            actionButton(QStringLiteral("imageViewerDeleteButton"), QStringLiteral("imageViewer.delete"), this);
        m_deleteButton->setIconAsset(QStringLiteral("assets/icons/delete.svg"), 20);
        connect(m_deleteButton, &QAbstractButton::clicked, this,
                [this] { detach(deleteCurrent(), QStringLiteral("image viewer delete")); });
        bar->addWidget(m_deleteButton);
    }
    bar->addStretch(1);
    m_closeButton = actionButton(QStringLiteral("imageViewerCloseButton"), QStringLiteral("imageViewer.close"), this);
    m_closeButton->setCloseGlyph(24);
    connect(m_closeButton, &QAbstractButton::clicked, this, &ImageViewer::requestClose);
    bar->addWidget(m_closeButton);
    column->addLayout(bar);

    m_pager = new ImageViewerPager(this);
    m_previousButton =
        arrowButton(QStringLiteral("imageViewerPreviousButton"), QStringLiteral("assets/icons/chevron-left.svg"),
                    QStringLiteral("imageViewer.previous"), m_pager);
    m_nextButton =
        arrowButton(QStringLiteral("imageViewerNextButton"), QStringLiteral("assets/icons/chevron-right.svg"),
                    QStringLiteral("imageViewer.next"), m_pager);
    connect(m_previousButton, &QAbstractButton::clicked, this, [this] { goToPage(currentIndex() - 1); });
    connect(m_nextButton, &QAbstractButton::clicked, this, [this] { goToPage(currentIndex() + 1); });
    m_pager->setEdgeButtons(m_previousButton, m_nextButton);
    column->addWidget(m_pager, 1);

    m_dots = new ImageViewerDotsIndicator(this);
    column->addSpacing(12);
    column->addWidget(m_dots);
    column->addSpacing(12);

    auto* stripRow = new QHBoxLayout();
    stripRow->setContentsMargins(16, 0, 16, 16);
    m_strip = new ImageViewerThumbnailStrip(this);
    stripRow->addWidget(m_strip);
    column->addLayout(stripRow);
}

int ImageViewer::currentIndex() const {
    return m_cubit->currentIndex();
}

void ImageViewer::render() {
    const ImageViewerViewState& state = m_cubit->state();
    if (state.imagePaths != m_shownPaths) {
        m_shownPaths = state.imagePaths;
        m_pager->setPaths(m_shownPaths, state.currentIndex);
        m_strip->setPaths(m_shownPaths);
        m_strip->setCurrentIndex(state.currentIndex);
        syncThumbnailScroll(state.currentIndex);
    } else if (m_pager->currentPage() != state.currentIndex) {
        m_pager->jumpTo(state.currentIndex);
    }
    m_strip->setCurrentIndex(state.currentIndex);
    m_strip->setVisible(!state.isEmpty());
    m_dots->setCount(state.imageCount(), state.currentIndex);
    m_dots->setVisible(state.showsDots());
    m_previousButton->setVisible(state.hasPrevious());
    m_nextButton->setVisible(state.hasNext());
    if (m_deleteButton != nullptr) {
        m_deleteButton->setBusy(state.isDeleting);
    }
}

void ImageViewer::goToPage(int index) {
    if (index < 0 || index >= m_cubit->imageCount() || index == currentIndex()) {
        return;
    }
    m_pager->animateTo(index);
}

void ImageViewer::jumpToPage(int index) {
    if (index < 0 || index >= m_cubit->imageCount()) {
        return;
    }
    m_pager->jumpTo(index);
    onPageChanged(index);
}

void ImageViewer::onPageChanged(int index) {
    m_cubit->setCurrentIndex(index);
    syncThumbnailScroll(index);
}

void ImageViewer::syncThumbnailScroll(int index) {
    m_strip->followIndex(index);
}

QCoro::Task<void> ImageViewer::deleteCurrent() {
    if (!m_onDelete) {
        co_return;
    }
    const QPointer<ImageViewer> guard(this);
    ImageViewerCubit::DeleteCallback callback = [guard, onDelete = m_onDelete](int index) {
        return onDelete(guard.data(), index);
    };
    auto task = m_cubit->deleteCurrent(std::move(callback));
    const ImageViewerDeleteOutcome outcome = co_await std::move(task);
    if (guard.isNull()) {
        co_return;
    }
    if (outcome == ImageViewerDeleteOutcome::emptied) {
        requestClose();
    }
}

void ImageViewer::share() {
    if (!m_onShare || m_cubit->state().isEmpty()) {
        return;
    }
    try {
        m_onShare(currentIndex());
    } catch (const std::exception& error) {
        AppLogger::tag(QStringLiteral("ImageViewer"))
            ->w(QStringLiteral("Sharing a photo failed"),
                Json{{"index", currentIndex()}, {"error", QString::fromUtf8(error.what())}});
    } catch (...) {
        AppLogger::tag(QStringLiteral("ImageViewer"))
            ->w(QStringLiteral("Sharing a photo failed"), Json{{"index", currentIndex()}, {"error", "unknown"}});
    }
}

void ImageViewer::requestClose() {
    Q_EMIT closeRequested();
}

void ImageViewer::setBarrierColor(const QColor& color) {
    m_barrierColor = color;
    update();
}

void ImageViewer::completeAnimations() {
    m_pager->finishAnimation();
    m_strip->finishAnimation();
}

void ImageViewer::paintEvent(QPaintEvent*) {
    if (m_barrierColor.alpha() > 0) {
        QPainter painter(this);
        painter.fillRect(rect(), m_barrierColor);
    }
}

void ImageViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ImageViewer::eventFilter(QObject* watched, QEvent* event) {
    // An opened viewer keeps covering its window.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

ImageViewer* ImageViewer::open(QWidget* host, QStringList imagePaths, int initialIndex, DeleteCallback onDelete,
                               ShareCallback onShare, bool animated) {
    QWidget* window = host != nullptr ? host->window() : nullptr;
    auto* viewer =
        new ImageViewer(std::move(imagePaths), initialIndex, std::move(onDelete), std::move(onShare), window);
    QColor barrier = AppColorTokens::of(viewer).textPrimary;
    barrier.setAlphaF(0.7);
    viewer->setBarrierColor(barrier);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    if (window != nullptr) {
        viewer->setGeometry(window->rect());
        window->installEventFilter(viewer);
    } else {
        viewer->resize(1024, 720);
    }
    connect(viewer, &ImageViewer::closeRequested, viewer, [viewer, animated] { viewer->closeOpened(animated); });
    viewer->show();
    viewer->raise();
    viewer->setFocus();
    if (animated) {
        auto* effect = new QGraphicsOpacityEffect(viewer);
        effect->setOpacity(0);
        viewer->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", viewer);
        fade->setDuration(kFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // The effect renders the whole viewer through a picture; drop it once the fade is done.
        connect(fade, &QPropertyAnimation::finished, viewer, [viewer] {
            if (!viewer->m_closing) {
                viewer->setGraphicsEffect(nullptr);
            }
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return viewer;
}

void ImageViewer::closeOpened(bool animated) {
    if (m_closing) {
        return;
    }
    m_closing = true;
    if (!animated || !isVisible()) {
        close();
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tovrin
