#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace tovrin {

class FileImageCache;
class IsolateRunnerInterface;

enum class ImageFit { cover, contain };

// Why a file image shows its error view.
struct FileImageError {
    QString message;
    QString path;
};

// A picture of an image file, decoded no larger than it is shown: with a logical width the file is
// decoded at that width times the screen's pixel ratio (clamped to 1…3), keeping its aspect ratio,
// so a thumbnail of a large photo costs a thumbnail's memory. Decoding runs off the event loop when
// a runner is given (or registered) and fades the picture in; a missing or unreadable file shows the
// error view instead (nothing when no error builder is given). With a cache, a picture decoded before
// from the same unchanged file at the same width shows at once.
class OptimizedFileImage final : public QWidget {
    Q_OBJECT
public:
    using ErrorBuilder = std::function<QWidget*(QWidget* parent, const FileImageError& error)>;

    struct Options {
        std::optional<qreal> logicalWidth;
        ImageFit fit = ImageFit::cover;
        ErrorBuilder errorBuilder;
        std::optional<qreal> cornerRadius;
        // Where decoding runs; null = the registered runner, or at once on the event loop without one.
        std::shared_ptr<IsolateRunnerInterface> runner;
        // Where decoded pictures are kept and looked up first (none: every image decodes its file).
        std::shared_ptr<FileImageCache> cache;
    };

    OptimizedFileImage(QString filePath, Options options, QWidget* parent = nullptr);
    ~OptimizedFileImage() override;

    // The width to decode at, in device pixels, or none for the file's full size.
    static std::optional<int> decodeWidth(std::optional<qreal> logicalWidth, qreal devicePixelRatio);
    // Reads the file, scaled on decoding to targetWidth when it is smaller than the picture. A null
    // image and the reader's message when the file cannot be decoded.
    struct Decoded {
        QImage image;
        QString error;
    };
    static Decoded decode(const QString& path, std::optional<int> targetWidth);

    const QString& filePath() const { return m_path; }
    const QImage& image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }
    bool hasFailed() const { return m_failed; }
    QWidget* errorView() const { return m_errorView; }
    qreal opacity() const { return m_opacity; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

Q_SIGNALS:
    // The picture is decoded (ready) or has failed for good.
    void loaded();
    void failed(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void start();
    void applyDecoded(Decoded decoded, bool synchronous);
    void showError(const FileImageError& error);

    QString m_path;
    Options m_options;
    std::optional<QString> m_cacheKey;
    QImage m_image;
    QPixmap m_cache; // m_image cropped and scaled to the shown size
    bool m_failed = false;
    QWidget* m_errorView = nullptr;
    qreal m_opacity = 1;
    QVariantAnimation* m_fadeIn;
};

} // namespace tovrin
