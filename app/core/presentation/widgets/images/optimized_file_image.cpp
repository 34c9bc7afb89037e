/*
 * Shows one image file, decoded once per widget. The constructor calls start(), which ends in
 * showError() for a missing file, or in applyDecoded() with a picture from the cache, a decode on
 * the spot or a decode handed to a runner. applyDecoded() stores the picture and, for the runner's
 * result, starts the fade. Painting then works from a pixmap scaled to the shown size, which is
 * rebuilt when that size in device pixels changes.
 */
#include "core/presentation/widgets/images/optimized_file_image.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/widgets/images/file_image_cache.h"
#include "core/util/detach.h"
#include "core/util/isolate_runner_interface.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrin {

namespace {

struct DecodeInput {
    QString path;
    std::optional<int> width;
};

// Which part of an image of `source` size fills `target` when the image covers it.
QRectF coverSource(const QSizeF& source, const QSizeF& target) {
    // An empty size would lead to a division by zero below.
    if (source.isEmpty() || target.isEmpty()) {
        return QRectF(QPointF(0, 0), source);
    }
    // The larger ratio leaves no gap; the overflow is cut equally from both sides. A 400×300
    // source in a 100×100 target has ratios 0.25 and 0.333, so a 300×300 part starting at (50, 0)
    // is shown.
    const qreal scale = std::max(target.width() / source.width(), target.height() / source.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
}

} // namespace

OptimizedFileImage::OptimizedFileImage(QString filePath, Options options, QWidget* parent)
    : QWidget(parent), m_path(std::move(filePath)), m_options(std::move(options)),
      m_fadeIn(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("optimizedFileImage"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_fadeIn->setDuration(200);
    m_fadeIn->setEasingCurve(QEasingCurve::OutCubic);
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    connect(m_fadeIn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toReal();
        update();
    });
    // A missing file, a cache hit or a decode without a runner finishes inside this call, before a
    // caller can connect to loaded() or failed(). Callers have to check hasImage() and hasFailed()
    // as well.
    start();
}

OptimizedFileImage::~OptimizedFileImage() = default;

// A width of 120 gives 240 at ratio 2 and 360 at ratio 4, which is clamped to 3. A width that is
// absent, not finite, not positive or too large for an int means full size.
std::optional<int> OptimizedFileImage::decodeWidth(std::optional<qreal> logicalWidth, qreal devicePixelRatio) {
    if (!logicalWidth || !std::isfinite(*logicalWidth) || *logicalWidth <= 0) {
        return std::nullopt;
    }
    const qreal ratio = std::isfinite(devicePixelRatio) ? std::clamp<qreal>(devicePixelRatio, 1, 3) : 1;
    const qreal width = *logicalWidth * ratio;
    if (width >= std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return std::max(1, static_cast<int>(width));
}

// Static and free of widget state, so a runner can execute it while the widget changes or goes
// away.
OptimizedFileImage::Decoded OptimizedFileImage::decode(const QString& path, std::optional<int> targetWidth) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (targetWidth && *targetWidth > 0) {
        const QSize stored = reader.size();
        if (stored.isValid() && !stored.isEmpty()) {
            // A photo turned upright by its orientation tag shows its stored height as its width.
            const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
            const int shownWidth = turned ? stored.height() : stored.width();
            // Only ever shrinks. The scaled size is given in stored orientation, because the turn
            // comes after scaling: a 4000×3000 file shown turned is 3000 wide, so a target of 300
            // asks for 400×300, which turns into 300×400.
            if (*targetWidth < shownWidth) {
                const double scale = static_cast<double>(*targetWidth) / shownWidth;
                reader.setScaledSize(QSize(std::max(1, static_cast<int>(std::lround(stored.width() * scale))),
                                           std::max(1, static_cast<int>(std::lround(stored.height() * scale)))));
            }
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return Decoded{QImage(), reader.errorString()};
    }
    return Decoded{std::move(image), QString()};
}

void OptimizedFileImage::start() {
    if (!QFileInfo(m_path).isFile()) {
        showError(FileImageError{QStringLiteral("File not found"), m_path});
        return;
    }
    const std::optional<int> width = decodeWidth(m_options.logicalWidth, devicePixelRatioF());
    if (m_options.cache) {
        // Taken before decoding: if the file is rewritten meanwhile, the picture is filed under
        // the old size and time, not the new ones.
        m_cacheKey = FileImageCache::keyFor(m_path, width);
        if (m_cacheKey) {
            if (std::optional<QImage> kept = m_options.cache->find(*m_cacheKey)) {
                // With the key gone, applyDecoded() does not insert the picture it was just given
                // from the cache.
                m_cacheKey.reset();
                applyDecoded(Decoded{std::move(*kept), QString()}, true);
                return;
            }
        }
    }
    std::shared_ptr<IsolateRunnerInterface> runner = m_options.runner;
    if (!runner && sl().isRegistered<IsolateRunnerInterface>()) {
        runner = sl().get<IsolateRunnerInterface>();
    }
    if (!runner) {
        applyDecoded(decode(m_path, width), true);
        return;
    }
    // Nothing is painted until the fade starts.
    m_opacity = 0;
    QPointer<OptimizedFileImage> self(this);
    // The lambda captures nothing and takes all it needs as parameters, since the coroutine keeps
    // its parameters but not the lambda's captures across a suspension. The QPointer turns null if
    // the widget is destroyed during the decode, and the result is then dropped.
    auto task = [](QPointer<OptimizedFileImage> target, std::shared_ptr<IsolateRunnerInterface> worker,
                   DecodeInput input) -> QCoro::Task<void> {
        auto job = [](DecodeInput in) { return OptimizedFileImage::decode(in.path, in.width); };
        OptimizedFileImage::Decoded decoded = co_await worker->run(std::move(job), std::move(input));
        if (target) {
            target->applyDecoded(std::move(decoded), false);
        }
    };
    detach(task(self, std::move(runner), DecodeInput{m_path, width}), QStringLiteral("OptimizedFileImage decode"));
}

void OptimizedFileImage::applyDecoded(Decoded decoded, bool synchronous) {
    if (decoded.image.isNull()) {
        showError(
            FileImageError{decoded.error.isEmpty() ? QStringLiteral("Cannot decode image") : decoded.error, m_path});
        return;
    }
    m_image = std::move(decoded.image);
    if (m_options.cache && m_cacheKey) {
        m_options.cache->insert(*m_cacheKey, m_image);
    }
    // paintEvent() compares only the size, so a pixmap left from before would go on being shown.
    m_cache = QPixmap();
    if (synchronous) {
        m_opacity = 1;
    } else {
        m_opacity = 0;
        m_fadeIn->start();
    }
    // The size hint and height-for-width depend on the picture, so the layout has to ask again.
    updateGeometry();
    update();
    Q_EMIT loaded();
}

void OptimizedFileImage::showError(const FileImageError& error) {
    m_failed = true;
    m_opacity = 1;
    if (m_options.errorBuilder) {
        m_errorView = m_options.errorBuilder(this, error);
        if (m_errorView != nullptr) {
            // Reparenting hides a widget, so show() has to come after it.
            m_errorView->setParent(this);
            m_errorView->setGeometry(rect());
            m_errorView->show();
        }
    }
    updateGeometry();
    update();
    Q_EMIT failed(error.message);
}

// Until the picture arrives, a given width reserves a square: 120 gives 120×120, and a 400×300
// picture then makes it 120×90. After a failure the error view decides, or the hint is 0×0.
QSize OptimizedFileImage::sizeHint() const {
    if (m_failed) {
        return m_errorView != nullptr ? m_errorView->sizeHint() : QSize(0, 0);
    }
    const qreal ratio = m_image.isNull() ? 1 : m_image.devicePixelRatio();
    const QSizeF natural = m_image.isNull() ? QSizeF() : QSizeF(m_image.size()) / ratio;
    if (m_options.logicalWidth && std::isfinite(*m_options.logicalWidth) && *m_options.logicalWidth > 0) {
        const int width = qRound(*m_options.logicalWidth);
        return QSize(width, natural.isEmpty() ? width : heightForWidth(width));
    }
    return natural.isEmpty() ? QSize(0, 0) : natural.toSize();
}

bool OptimizedFileImage::hasHeightForWidth() const {
    return !m_failed && !m_image.isNull();
}

int OptimizedFileImage::heightForWidth(int width) const {
    if (m_image.isNull() || m_image.width() == 0) {
        return QWidget::heightForWidth(width);
    }
    // Going through double keeps the product of width and height from overflowing an int.
    return qRound(static_cast<double>(width) * m_image.height() / m_image.width());
}

void OptimizedFileImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The error view is in no layout, so it has to follow the widget's size here.
    if (m_errorView != nullptr) {
        m_errorView->setGeometry(rect());
    }
}

void OptimizedFileImage::paintEvent(QPaintEvent*) {
    if (m_image.isNull() || m_opacity <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(m_opacity);
    const QRectF area = QRectF(rect());
    if (m_options.cornerRadius && *m_options.cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(area, *m_options.cornerRadius, *m_options.cornerRadius);
        painter.setClipPath(clip);
    }
    // Scaling a large photo on every paint is slow: the picture is scaled once per shown size.
    const qreal ratio = devicePixelRatioF();
    QRectF target = area;
    QRectF source = coverSource(m_image.size(), area.size());
    // Here the whole picture is shown and the widget may keep empty bands: 400×300 in a 200×200
    // area is drawn 200×150 at (0, 25).
    if (m_options.fit == ImageFit::contain) {
        const QSizeF shown = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        target = QRectF(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
        source = QRectF(QPointF(0, 0), QSizeF(m_image.size()));
    }
    // Counted in device pixels, so a move to a screen with another ratio also rebuilds the pixmap.
    // A side is at least 1, as scaling to an empty size gives a null image.
    const QSize physical(std::max(1, qRound(target.width() * ratio)), std::max(1, qRound(target.height() * ratio)));
    if (m_cache.isNull() || m_cache.size() != physical) {
        // The aspect ratio can be ignored because the source part already has the target's
        // proportions, up to rounding.
        QImage scaled =
            m_image.copy(source.toAlignedRect()).scaled(physical, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_cache = QPixmap::fromImage(std::move(scaled));
        m_cache.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(target.topLeft(), m_cache);
}

} // namespace tovrin
