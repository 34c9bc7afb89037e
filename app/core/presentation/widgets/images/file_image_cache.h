#pragma once

#include <QCache>
#include <QImage>
#include <QString>

#include <optional>

namespace tovrin {

// Decoded pictures of image files, kept so that a view built afresh shows them again without decoding
// them again. A picture is found by the file's path, size and modification time and the width it was
// decoded at, so a file changed on disk is decoded anew. The least recently used pictures go once the
// pictures together pass the budget. Used on the event loop's thread only.
class FileImageCache {
public:
    static constexpr qint64 kDefaultBudgetBytes = 96LL * 1024 * 1024;

    explicit FileImageCache(qint64 budgetBytes = kDefaultBudgetBytes);

    // What a picture of the file decoded at that width (none: full size) is kept under; none when the
    // path is no readable regular file.
    static std::optional<QString> keyFor(const QString& path, std::optional<int> decodeWidth);

    std::optional<QImage> find(const QString& key) const;
    // A picture larger than the whole budget is not kept.
    void insert(const QString& key, const QImage& image);
    void clear();

    int count() const;
    qint64 budgetBytes() const { return m_budgetBytes; }

private:
    qint64 m_budgetBytes;
    // Costs are counted in KiB so that large budgets fit QCache's int.
    mutable QCache<QString, QImage> m_images;
};

} // namespace tovrin
