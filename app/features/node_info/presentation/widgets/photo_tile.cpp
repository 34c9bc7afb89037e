#include "features/node_info/presentation/widgets/photo_tile.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

MissingPhotoBox::MissingPhotoBox(const QString& objectName, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), m_cornerRadius(cornerRadius) {
    setObjectName(objectName);
    setAccessibleName(tovrin::tr(QStringLiteral("photoNotAvailable")));
}

void MissingPhotoBox::paintEvent(QPaintEvent*) {
    const AppColorTokens& colors = widgetColorTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(shape, colors.surfaceSubtle);
    const QRectF icon(QPointF((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0), QSizeF(kIconSize, kIconSize));
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/x.svg"), icon, colors.textTertiary);
}

PhotoTile::PhotoTile(std::function<void()> onTap, QWidget* parent) : QWidget(parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
}

void PhotoTile::setView(QWidget* view) {
    delete m_view;
    m_view = view;
    if (m_view != nullptr) {
        m_view->setParent(this);
        m_view->setGeometry(rect());
        m_view->show();
    }
}

void PhotoTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_view != nullptr) {
        m_view->setGeometry(rect());
    }
}

void PhotoTile::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PhotoTile::mouseReleaseEvent(QMouseEvent* event) {
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (tapped && m_onTap) {
        const std::function<void()> action = m_onTap;
        runGuarded(QStringLiteral("PhotoTile.tap"), [&] { action(); });
    }
}

} // namespace tovrin
