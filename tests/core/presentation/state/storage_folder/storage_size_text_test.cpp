/*
 * Checks size texts on both sides of the unit boundaries: whole bytes below 1024, one decimal for
 * KB and MB, two for GB; 1073741823 is still below the GB limit, so it rounds up to 1024.0 MB.
 */
#include "core/presentation/state/storage_folder/storage_size_text.h"

#include <QList>
#include <QPair>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(StorageSizeTextTest, FormatsEachUnitWithFixedDecimals) {
    const QList<QPair<qint64, QString>> cases{
        {0, QStringLiteral("0 B")},
        {1023, QStringLiteral("1023 B")},
        {1024, QStringLiteral("1.0 KB")},
        {1536, QStringLiteral("1.5 KB")},
        {1048576, QStringLiteral("1.0 MB")},
        {1073741823, QStringLiteral("1024.0 MB")},
        {1073741824, QStringLiteral("1.00 GB")},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(storageSizeText(bytes), expected) << bytes;
    }
}

} // namespace
} // namespace tovrin
