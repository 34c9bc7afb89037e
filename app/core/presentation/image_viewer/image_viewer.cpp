/*
 * Ties a pager, a thumbnail strip, dots and buttons to one cubit, which holds the photo paths and
 * the current index. Arrows, wheel and keys move the pager; its pageChanged signal writes the
 * index to the cubit, and each stateChanged runs render(), which brings the child widgets in line
 * with the state. Deleting runs as a coroutine through the cubit and asks for closing once the
 * list is empty. A viewer built directly only emits closeRequested; open() adds the tint, the fit
 * to the window, the return of the focus and the closing itself.
 */
#include "core/presentation/image_viewer/image_viewer.h"

#include "core/presentation/image_viewer/image_viewer_dots_indicator.h"
#include "core/presentation/image_viewer/image_viewer_icon_button.h"
#include "core/presentation/image_viewer/image_viewer_pager.h"
#include "core/presentation/image_viewer/image_viewer_thumbnail_strip.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/util/accessible_semantics.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"

#include <QApplication>
#include <QDate>
#include <QFileInfo>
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

// The buttons' texts are their tooltips and their names.
ImageViewerIconButton* actionButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new ImageViewerIconButton(name, kActionButton, parent);
    button->setColors(Qt::white, Qt::transparent, QColor(255, 255, 255, 36));
    button->setToolTip(text);
    button->setAccessibleName(text);
    return button;
}

ImageViewerIconButton* arrowButton(const QString& name, const QString& icon, const QString& text, QWidget* parent) {
    auto* button = new ImageViewerIconButton(name, kArrowButton, parent);
    button->setIconAsset(icon, 20);
    button->setColors(Qt::white, QColor(0, 0, 0, 89), QColor(0, 0, 0, 140));
    button->setToolTip(text);
    button->setAccessibleName(text);
    return button;
}

// What may not stand in a file name on any desktop, and the ends a name may not have.
QString fileNameSafe(const QString& text) {
    QString safe;
    // Forbidden characters are replaced before the blanks are tidied, so a tab or line break,
    // being a control character, turns into "_" and not into a blank. "Pump 3/4: left." becomes
    // "Pump 3_4_ left." and then loses its last dot.
    for (const QChar c : text) {
        const bool forbidden = c.category() == QChar::Other_Control || QStringLiteral("/\\:*?\"<>|").contains(c);
        safe += forbidden ? QLatin1Char('_') : c;
    }
    safe = safe.simplified();
    while (safe.endsWith(QLatin1Char('.'))) {
        safe.chop(1);
    }
    // The cut at 100 characters can fall just behind a blank, so trimming comes last. A text of
    // only dots, or only blanks, ends up empty, which suggestedFileName() answers with a fallback.
    return safe.left(ImageViewer::kMaxFileTitleLength).trimmed();
}

} // namespace

ImageViewer::ImageViewer(QStringList imagePaths, int initialIndex, DeleteCallback onDelete, ShareCallback onShare,
                         QWidget* parent)
    : QWidget(parent), m_onDelete(std::move(onDelete)), m_onShare(std::move(onShare)) {
    setObjectName(QStringLiteral("imageViewer"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The keyboard rests on the shown photo or on a button, never on the viewer's background.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tovrin::tr(QStringLiteral("imageViewer.title")));
    AccessibleSemantics::set(this, QAccessible::Dialog);
    m_cubit = new ImageViewerCubit(std::move(imagePaths), initialIndex, this);
    // Asks the members, as the parameters have been moved from by now.
    buildLayout(static_cast<bool>(m_onShare), static_cast<bool>(m_onDelete));

    m_shownPaths = m_cubit->state().imagePaths;
    // The children get the list here, with m_shownPaths already set, so the render() below finds
    // no new list and only fills in the rest.
    m_pager->setPaths(m_shownPaths, m_cubit->currentIndex());
    m_strip->setPaths(m_shownPaths);
    m_strip->setCurrentIndex(m_cubit->currentIndex());
    m_strip->jumpToIndex(m_cubit->currentIndex());
    render();

    // Connected after the first fill, so whatever the children emit while being filled does not
    // reach the cubit.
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
    // Without its callback a button is not made and its pointer stays null, which render() checks
    // before using the delete button.
    if (withShare) {
        m_shareButton = actionButton(QStringLiteral("imageViewerShareButton"),
                                     tovrin::tr(QStringLiteral("imageViewer.share")), this);
        m_shareButton->setIconAsset(QStringLiteral("assets/icons/share.svg"), 20);
        connect(m_shareButton, &QAbstractButton::clicked, this, &ImageViewer::share);
        bar->addWidget(m_shareButton);
    }
    if (withDelete) {
        m_deleteButton = actionButton(QStringLiteral("imageViewerDeleteButton"),
                                      tovrin::tr(QStringLiteral("imageViewer.delete")), this);
        m_deleteButton->setIconAsset(QStringLiteral("assets/icons/delete.svg"), 20);
        connect(m_deleteButton, &QAbstractButton::clicked, this,
                [this] { detach(deleteCurrent(), QStringLiteral("image viewer delete")); });
        bar->addWidget(m_deleteButton);
    }
    bar->addStretch(1);
    m_closeButton =
        actionButton(QStringLiteral("imageViewerCloseButton"), tovrin::tr(QStringLiteral("imageViewer.close")), this);
    m_closeButton->setCloseGlyph(24);
    connect(m_closeButton, &QAbstractButton::clicked, this, &ImageViewer::requestClose);
    bar->addWidget(m_closeButton);
    column->addLayout(bar);

    m_pager = new ImageViewerPager(this);
    // The shown photo, to assistive technology: a picture named by its place in the list.
    AccessibleSemantics::set(m_pager, QAccessible::Graphic);
    // The arrows are children of the pager and stand in no layout here, so they lie over the
    // photo; setEdgeButtons() hands them to the pager.
    m_previousButton =
        arrowButton(QStringLiteral("imageViewerPreviousButton"), QStringLiteral("assets/icons/chevron-left.svg"),
                    tovrin::tr(QStringLiteral("imageViewer.previous")), m_pager);
    m_nextButton =
        arrowButton(QStringLiteral("imageViewerNextButton"), QStringLiteral("assets/icons/chevron-right.svg"),
                    tovrin::tr(QStringLiteral("imageViewer.next")), m_pager);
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
    // New paths are handed over only when the list differs from the one last shown, so a mere
    // change of index or of the busy state does not set the children up again.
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
    m_pager->setAccessibleName(state.isEmpty() ? QString() : photoName(state.currentIndex));
    if (m_deleteButton != nullptr) {
        // Busy also disables the button, so it cannot start a second delete while one runs.
        m_deleteButton->setBusy(state.isDeleting);
    }
}

QString ImageViewer::photoName(int index) const {
    return tovrin::tr(QStringLiteral("imageViewer.photoOfCount"),
                      {{QStringLiteral("index"), QString::number(index + 1)},
                       {QStringLiteral("count"), QString::number(m_cubit->imageCount())}});
}

void ImageViewer::setPhotoTitle(const QString& title) {
    m_photoTitle = title;
}

QString ImageViewer::suggestedFileName(int index) const {
    const QStringList& paths = m_cubit->state().imagePaths;
    if (index < 0 || index >= paths.size()) {
        return QString();
    }
    QString title = fileNameSafe(m_photoTitle);
    // A missing title, or one such as "..." that cleaning empties, falls back to the translated
    // one, which is cleaned too because a translation may hold any character.
    if (title.isEmpty()) {
        title = fileNameSafe(tovrin::tr(QStringLiteral("imageViewer.photoFileTitle")));
    }
    const QFileInfo file(paths.at(index));
    // The day the photo came into the storage folder (its copy there was written then).
    const QDateTime modified = file.lastModified();
    QString name = title;
    if (modified.isValid()) {
        name += QLatin1Char(' ') + modified.date().toString(Qt::ISODate);
    }
    // Only the part behind the last dot counts: "scan.old.JPG" gives "jpg". The length limit
    // covers the title alone, so with day and extension a 100-character title makes 100 + 11 + 4 =
    // 115 characters.
    const QString suffix = file.suffix().toLower();
    return suffix.isEmpty() ? name : name + QLatin1Char('.') + suffix;
}

void ImageViewer::goToPage(int index) {
    if (index < 0 || index >= m_cubit->imageCount() || index == currentIndex()) {
        return;
    }
    // The state is not touched here; the cubit gets the new index when the pager emits
    // pageChanged.
    m_pager->animateTo(index);
}

void ImageViewer::jumpToPage(int index) {
    // Unlike in goToPage(), the current index is let through, so a click on the current thumbnail
    // still brings it into view. End on an empty list asks for -1 and stops here.
    if (index < 0 || index >= m_cubit->imageCount()) {
        return;
    }
    m_pager->jumpTo(index);
    // Called directly, so cubit and strip follow whether or not the jump makes the pager emit
    // pageChanged.
    onPageChanged(index);
}

void ImageViewer::onPageChanged(int index) {
    m_cubit->setCurrentIndex(index);
    // render() scrolls the strip only along with a new list, so a plain page change has to do it
    // here.
    syncThumbnailScroll(index);
}

void ImageViewer::syncThumbnailScroll(int index) {
    m_strip->followIndex(index);
}

QCoro::Task<void> ImageViewer::deleteCurrent() {
    if (!m_onDelete) {
        co_return;
    }
    // The coroutine can outlive the viewer, which may be closed while the opener's callback still
    // waits for the user. The callback therefore holds a copy of m_onDelete and a QPointer, not
    // the bare `this`; a destroyed viewer reaches the opener as a null context.
    const QPointer<ImageViewer> guard(this);
    ImageViewerCubit::DeleteCallback callback = [guard, onDelete = m_onDelete](int index) {
        return onDelete(guard.data(), index);
    };
    auto task = m_cubit->deleteCurrent(std::move(callback));
    const ImageViewerDeleteOutcome outcome = co_await std::move(task);
    // After the wait the members may be gone; guard and outcome live in the coroutine's own frame
    // and can still be read.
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
    // Qt does not support exceptions passing out of a slot, so whatever the opener's callback
    // throws is logged and stops here.
    try {
        m_onShare(currentIndex(), suggestedFileName(currentIndex()));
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
    // macOS reports the arrow keys with the keypad modifier, so it is masked out. With Ctrl, Shift
    // or Alt held the key goes to the base class, and Shift+Left does not page.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        requestClose();
        break;
    case Qt::Key_Left:
        goToPage(currentIndex() - 1);
        break;
    case Qt::Key_Right:
        goToPage(currentIndex() + 1);
        break;
    case Qt::Key_Home:
        jumpToPage(0);
        break;
    case Qt::Key_End:
        jumpToPage(m_cubit->imageCount() - 1);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returns before accept(), so a key the base class ignored travels on to the parent
        // widget.
        return;
    }
    event->accept();
}

bool ImageViewer::focusNextPrevChild(bool next) {
    // Tab stays inside the viewer, as in any dialog: what lies under it is out of reach while it shows.
    QWidget* start = QApplication::focusWidget();
    if (start == nullptr || !isAncestorOf(start)) {
        start = this;
    }
    QWidget* candidate = start;
    // The focus chain is a ring through the whole window, so the walk passes widgets outside the
    // viewer and ends when it is back at the start. The bound of 10000 ends it even if the start
    // never comes round again.
    for (int guard = 0; guard < 10000; ++guard) {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (candidate == nullptr || candidate == start) {
            return false;
        }
        // Skips arrows hidden at either end of the list and a delete button disabled while busy.
        // The bit test accepts StrongFocus too, as that contains TabFocus.
        if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) != 0) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

bool ImageViewer::eventFilter(QObject* watched, QEvent* event) {
    // An opened viewer keeps covering its window.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The viewer is a child of the window, so the window's rect, starting at 0,0, is its
        // geometry. The event is not consumed, and the window still handles its own resize.
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

ImageViewer* ImageViewer::open(QWidget* host, QStringList imagePaths, int initialIndex, DeleteCallback onDelete,
                               ShareCallback onShare, bool animated) {
    // The viewer covers the host's top-level window, whatever part of it the host fills. Without a
    // host it becomes a window of its own, 1024 x 720.
    QWidget* window = host != nullptr ? host->window() : nullptr;
    auto* viewer =
        new ImageViewer(std::move(imagePaths), initialIndex, std::move(onDelete), std::move(onShare), window);
    QColor barrier = AppColorTokens::of(viewer).textPrimary;
    barrier.setAlphaF(0.7);
    viewer->setBarrierColor(barrier);
    // close() destroys the viewer, so the returned pointer holds only until then.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    if (window != nullptr) {
        viewer->setGeometry(window->rect());
        window->installEventFilter(viewer);
    } else {
        viewer->resize(1024, 720);
    }
    connect(viewer, &ImageViewer::closeRequested, viewer, [viewer, animated] { viewer->closeOpened(animated); });
    // The keyboard goes back where it was (the photo that opened the viewer) once the viewer is gone.
    if (QWidget* focusBefore = QApplication::focusWidget();
        focusBefore != nullptr && !viewer->isAncestorOf(focusBefore)) {
        const QPointer<QWidget> guard(focusBefore);
        // focusBefore is the receiver, so the connection ends with it; a widget hidden in the
        // meantime does not get the focus back.
        connect(viewer, &QObject::destroyed, focusBefore, [guard] {
            if (guard != nullptr && guard->isVisible()) {
                guard->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    viewer->show();
    viewer->raise();
    viewer->m_pager->setFocus(Qt::OtherFocusReason);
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
            // A close during the fade-in has already set its own effect, which must stay on until
            // the fade-out ends.
            if (!viewer->m_closing) {
                viewer->setGraphicsEffect(nullptr);
            }
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return viewer;
}

void ImageViewer::closeOpened(bool animated) {
    // A second Escape during the 300 ms fade-out would start another fade; the flag drops it.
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
    // Setting a new effect makes Qt delete the previous one, such as that of a fade-in still
    // running.
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tovrin
