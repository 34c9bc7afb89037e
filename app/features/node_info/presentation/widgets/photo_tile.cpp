#include "features/node_info/presentation/widgets/photo_tile.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tovrin {

namespace {

// Also switches on antialiasing, which stays on for what the caller paints next.
void paintTileBackground(QPainter& painter, const QRect& area, qreal cornerRadius, const AppColorTokens& colors) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(area), cornerRadius, cornerRadius);
    painter.fillPath(shape, colors.surfaceSubtle);
}

} // namespace

MissingPhotoBox::MissingPhotoBox(const QString& objectName, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius) {
    setObjectName(objectName);
    setAccessibleName(tovrin::tr(QStringLiteral("photoNotAvailable")));
}

void MissingPhotoBox::paintEvent(QPaintEvent*) {
    const AppColorTokens& colors = widgetColorTokens(this);
    QPainter painter(this);
    paintTileBackground(painter, rect(), m_cornerRadius, colors);
    const QRectF icon(QPointF((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0), QSizeF(kIconSize, kIconSize));
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/x.svg"), icon, colors.textTertiary);
}

DocumentPhotoBox::DocumentPhotoBox(const QString& objectName, const QString& fileName, qreal cornerRadius,
                                   QWidget* parent)
    : QWidget(parent), m_fileName(fileName), m_cornerRadius(cornerRadius) {
    setObjectName(objectName);
    setAccessibleName(fileName);
    setToolTip(fileName);
}

void DocumentPhotoBox::paintEvent(QPaintEvent*) {
    const AppColorTokens& colors = widgetColorTokens(this);
    QPainter painter(this);
    paintTileBackground(painter, rect(), m_cornerRadius, colors);
    const QFontMetrics metrics(font());
    const int gap = 4;
    const int textHeight = metrics.height();
    // Icon, gap and text are centred as one block: at height 100 with text 16 high, top is (100 -
    // 24 - 4 - 16) / 2 = 28, the icon ends at 52 and the text runs from 56 to 72.
    const int top = (height() - kIconSize - gap - textHeight) / 2;
    const QRectF icon(QPointF((width() - kIconSize) / 2.0, top), QSizeF(kIconSize, kIconSize));
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/ic_attachment.svg"), icon, colors.textSecondary);
    // Four pixels stay free on each side; the lower bound of 0 keeps the width from going negative
    // in a box narrower than 8.
    const QRect text(4, top + kIconSize + gap, std::max(0, width() - 8), textHeight);
    painter.setPen(colors.textSecondary);
    // Cutting the middle keeps the start of the name and its extension readable.
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignVCenter,
                     metrics.elidedText(m_fileName, Qt::ElideMiddle, text.width()));
}

// Judges by the ending alone and never opens the file: "Scan.PDF" matches, "scan.pdf.jpg" does
// not.
bool isDocumentPhoto(const QString& path) {
    const QString lowered = path.toLower();
    return lowered.endsWith(QStringLiteral(".pdf")) || lowered.endsWith(QStringLiteral(".heic")) ||
           lowered.endsWith(QStringLiteral(".heif"));
}

QWidget* undrawablePhotoView(const QString& path, const QString& objectNamePrefix, qreal cornerRadius,
                             QWidget* parent) {
    const QFileInfo info(path);
    // isFile() is false for a missing path and for a folder, so both get the missing-photo box, as
    // does an existing picture with another ending.
    if (!path.isEmpty() && isDocumentPhoto(path) && info.isFile()) {
        return new DocumentPhotoBox(objectNamePrefix + QStringLiteral("Document"), info.fileName(), cornerRadius,
                                    parent);
    }
    return new MissingPhotoBox(objectNamePrefix + QStringLiteral("Missing"), cornerRadius, parent);
}

PhotoTile::PhotoTile(std::function<void()> onTap, QWidget* parent) : QWidget(parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

// The tile takes ownership of the view. The current one is destroyed first, so the argument must
// be a different widget or null.
void PhotoTile::setView(QWidget* view) {
    delete m_view;
    m_view = view;
    if (m_view != nullptr) {
        m_view->setParent(this);
        m_view->setGeometry(rect());
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_view->show();
    }
}

void PhotoTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_view != nullptr) {
        // There is no layout in the tile, so the view follows its size only through this call.
        m_view->setGeometry(rect());
    }
}

void PhotoTile::mousePressEvent(QMouseEvent* event) {
    // A press of another button clears the flag, so pressing the right button while the left is
    // held cancels the tap.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PhotoTile::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the tile does not count, which lets the user drag away to cancel.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tapped && m_onTap) {
        // The action may destroy the tile. For that reason the flag and the event are dealt with
        // beforehand, and a copy of the callable is run instead of the member.
        const std::function<void()> action = m_onTap;
        runGuarded(QStringLiteral("PhotoTile.tap"), [&] { action(); });
    }
}

} // namespace tovrin
