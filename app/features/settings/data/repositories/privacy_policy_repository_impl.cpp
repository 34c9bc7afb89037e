/*
 * Loads the bundled privacy policy as text, refusing a missing, unreadable or oversized file with
 * a log entry and an empty result. loadMarkdown never suspends, so the file is read on the
 * caller's thread.
 */
#include "features/settings/data/repositories/privacy_policy_repository_impl.h"

#include "core/infrastructure/app/asset_paths.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <QFile>

namespace tovrin {

namespace {
std::shared_ptr<TaggedLogger> logger() {
    return AppLogger::tag(QStringLiteral("PrivacyPolicy"));
}
} // namespace

QCoro::Task<std::optional<QString>> PrivacyPolicyRepositoryImpl::loadMarkdown() {
    co_return readAsset();
}

std::optional<QString> PrivacyPolicyRepositoryImpl::readAsset() {
    const QString path = AssetPaths::resolve(QString::fromLatin1(kAssetPath));
    if (path.isEmpty()) {
        logger()->w(QStringLiteral("Privacy policy asset not found"), Json{{"asset", kAssetPath}});
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger()->w(QStringLiteral("Privacy policy asset not readable"), Json{{"error", file.errorString()}});
        return std::nullopt;
    }
    // Refuses a large file before any of it is in memory; exactly 1,048,576 bytes still passes.
    if (file.size() > kMaxBytes) {
        logger()->w(QStringLiteral("Privacy policy asset too large"), Json{{"bytes", file.size()}});
        return std::nullopt;
    }
    // One byte more than the limit is requested, so a file that grew after the size check shows up
    // as 1,048,577 bytes and is refused instead of being cut off silently.
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) {
        logger()->w(QStringLiteral("Privacy policy asset too large"), Json{{"bytes", bytes.size()}});
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

} // namespace tovrin
