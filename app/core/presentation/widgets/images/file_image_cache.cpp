/*
 * Keeps decoded pictures in a QCache whose costs are kibibytes of pixel data. A caller makes a key
 * from the file's present state, looks it up, and after a miss decodes and inserts under that same
 * key. A changed file yields another key, so its old picture is not removed at once but ages out.
 */
#include "core/presentation/widgets/images/file_image_cache.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace tovrin {

namespace {

// Rounds down but charges at least 1: 40,000 bytes cost 39, and 500 bytes cost 1 instead of
// nothing.
qsizetype costOf(const QImage& image) {
    return std::max<qsizetype>(1, image.sizeInBytes() / 1024);
}

// The default 96 MiB becomes 98,304; a zero or negative budget becomes 1.
qsizetype budgetInKiB(qint64 budgetBytes) {
    return static_cast<qsizetype>(
        std::clamp<qint64>(budgetBytes / 1024, 1, static_cast<qint64>(std::numeric_limits<int>::max())));
}

} // namespace

FileImageCache::FileImageCache(qint64 budgetBytes) : m_budgetBytes(budgetBytes), m_images(budgetInKiB(budgetBytes)) {}

std::optional<QString> FileImageCache::keyFor(const QString& path, std::optional<int> decodeWidth) {
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo file(path);
    if (!file.isFile()) {
        return std::nullopt;
    }
    const qint64 modified = file.lastModified().toMSecsSinceEpoch();
    return file.absoluteFilePath() + QLatin1Char('\n') + QString::number(file.size()) + QLatin1Char('\n') +
           QString::number(modified) + QLatin1Char('\n') + (decodeWidth ? QString::number(*decodeWidth) : QString());
}

std::optional<QImage> FileImageCache::find(const QString& key) const {
    const QImage* image = m_images.object(key);
    if (image == nullptr) {
        return std::nullopt;
    }
    // The copy shares its pixels with the entry and stays valid after the entry is evicted.
    return *image;
}

void FileImageCache::insert(const QString& key, const QImage& image) {
    if (image.isNull()) {
        return;
    }
    // QCache takes ownership, and deletes the picture at once when it costs more than the budget.
    m_images.insert(key, new QImage(image), costOf(image));
}

void FileImageCache::clear() {
    m_images.clear();
}

int FileImageCache::count() const {
    return static_cast<int>(m_images.count());
}

} // namespace tovrin
