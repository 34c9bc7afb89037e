#pragma once

#include "core/presentation/state/image_viewer/image_viewer_cubit.h"

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tovrin {

class ImageViewerDotsIndicator;
class ImageViewerIconButton;
class ImageViewerPager;
class ImageViewerThumbnailStrip;

// The full-window viewer for a list of photo files: a zoomable pager with arrows, page dots, a strip
// of thumbnails and a bar with share, delete and close. It has no background of its own; open() lays
// it over a window behind a dark tint. Deleting and sharing are the opener's business: the viewer
// calls the callbacks and takes a photo out when the delete callback answers true.
//
// Keyboard: Left and Right page, Home and End show the first and the last photo, Escape closes; Tab
// goes round the shown photo and the buttons without leaving the viewer. Assistive technology reads
// the shown photo as "Photo 2 of 5" and the thumbnails as a list of the photos.
class ImageViewer final : public QWidget {
    Q_OBJECT
public:
    // Asked to delete the photo at the index (the opener confirms with the user, deletes the file and
    // tells the user); answers true when the photo is gone. The context is the viewer.
    using DeleteCallback = std::function<QCoro::Task<bool>(QWidget* context, int index)>;
    // Shares the photo at the index, offering it under a readable file name (see suggestedFileName).
    using ShareCallback = std::function<void(int index, const QString& fileName)>;

    // The longest title kept in a suggested file name.
    static constexpr int kMaxFileTitleLength = 100;

    // Without a delete callback there is no delete button, without a share callback no share button.
    ImageViewer(QStringList imagePaths, int initialIndex, DeleteCallback onDelete = {}, ShareCallback onShare = {},
                QWidget* parent = nullptr);
    ~ImageViewer() override;

    // Lays a viewer over the host's window behind a tint of the primary text colour at 70 %, fading in
    // over 300 ms (when animated); closing fades it out and destroys it.
    static ImageViewer* open(QWidget* host, QStringList imagePaths, int initialIndex, DeleteCallback onDelete = {},
                             ShareCallback onShare = {}, bool animated = true);

    ImageViewerCubit* cubit() const { return m_cubit; }
    int currentIndex() const;

    // What the photos show (a node's name), for the names of the files they are shared as.
    void setPhotoTitle(const QString& title);
    const QString& photoTitle() const { return m_photoTitle; }
    // The file name a photo is offered under: the title, the day the photo was stored and its
    // extension ("Motor A 2026-12-16.jpg"); "Photo …" without a title. Characters no file name may hold
    // become "_". Empty for an index outside the list.
    QString suggestedFileName(int index) const;
    // The shown photo's name to assistive technology ("Photo 2 of 5").
    QString photoName(int index) const;

    // Slides to the photo (arrows and wheel), or shows it at once and brings its thumbnail into view
    // (thumbnail clicks). An index outside the list does nothing.
    void goToPage(int index);
    void jumpToPage(int index);
    // Runs the delete of the current photo; see ImageViewerCubit::deleteCurrent.
    QCoro::Task<void> deleteCurrent();
    // Asks whoever shows the viewer to take it away.
    void requestClose();

    // The colour painted behind everything; transparent unless opened over a window.
    void setBarrierColor(const QColor& color);
    QColor barrierColor() const { return m_barrierColor; }

    // Ends running slides and scrolls at their end (for pictures and tests).
    void completeAnimations();

    ImageViewerPager* pager() const { return m_pager; }
    ImageViewerThumbnailStrip* thumbnailStrip() const { return m_strip; }

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout(bool withShare, bool withDelete);
    void render();
    void onPageChanged(int index);
    void syncThumbnailScroll(int index);
    void share();
    void closeOpened(bool animated);

    ImageViewerCubit* m_cubit = nullptr;
    DeleteCallback m_onDelete;
    ShareCallback m_onShare;
    QStringList m_shownPaths;
    QString m_photoTitle;

    ImageViewerPager* m_pager = nullptr;
    ImageViewerIconButton* m_previousButton = nullptr;
    ImageViewerIconButton* m_nextButton = nullptr;
    ImageViewerDotsIndicator* m_dots = nullptr;
    ImageViewerThumbnailStrip* m_strip = nullptr;
    ImageViewerIconButton* m_shareButton = nullptr;
    ImageViewerIconButton* m_deleteButton = nullptr;
    ImageViewerIconButton* m_closeButton = nullptr;
    QColor m_barrierColor = Qt::transparent;
    bool m_closing = false;
};

} // namespace tovrin
