/*
 * Checks identifiers of 26 characters, ten for the millisecond and sixteen for ten random bytes.
 * The generator takes its clock and its random source from outside, so one test uses real
 * randomness for uniqueness while another fixes both to predict the exact text.
 */
#include "core/domain/services/runtime/ulid_generator.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(UlidGeneratorTest, TenThousandIdsAreLowerCaseCrockfordAndSortByMillisecond) {
    auto wall = std::make_shared<test::FakeWallClock>();
    wall->setMilliseconds(1'772'703'667'254);
    UlidGenerator generator(wall, std::make_shared<SystemSecureRandom>());
    const QString alphabet = QString::fromLatin1(UlidGenerator::kAlphabet);

    QString previous;
    QSet<QString> seen;
    for (int i = 0; i < 10'000; ++i) {
        // The time moves on only at every seventh id, so several ids share a millisecond and must
        // differ by their random part alone. Their order is not checked, since it depends on
        // chance.
        if (i % 7 == 0) {
            wall->advance(std::chrono::milliseconds(1));
        }
        const QString id = generator.generate();
        ASSERT_EQ(id.size(), 26);
        for (const QChar c : id) {
            ASSERT_TRUE(alphabet.contains(c)) << id.toStdString();
        }
        if (i % 7 == 0 && !previous.isEmpty()) {
            ASSERT_LT(previous, id); // a later millisecond sorts later whatever the random part
        }
        seen.insert(id);
        previous = id;
    }
    EXPECT_EQ(seen.size(), 10'000);
}

TEST(UlidGeneratorTest, EncodesTimeAndRandomBytesMostSignificantFirst) {
    const std::uint8_t zeros[10] = {};
    EXPECT_EQ(UlidGenerator::encode(0, zeros), QStringLiteral("00000000000000000000000000"));
    const std::uint8_t ones[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Ten characters of five bits hold 50 bits but the time has only 48, so the first character
    // carries three bits and cannot exceed 7.
    EXPECT_EQ(UlidGenerator::encode((quint64(1) << 48) - 1, ones), QStringLiteral("7zzzzzzzzzzzzzzzzzzzzzzzzz"));
    // A well-known value: 1469922850259 ms is "01arz3ndek".
    EXPECT_TRUE(UlidGenerator::encode(1'469'922'850'259, zeros).startsWith(QStringLiteral("01arz3ndek")));
}

TEST(UlidGeneratorTest, DrawsTenRandomBytesAndUsesTheWallClockMillisecond) {
    auto wall = std::make_shared<test::FakeWallClock>();
    // The time lies 999 microseconds into the millisecond; rounding up instead of cutting off
    // would change the last time character.
    wall->set(DateTime::fromMicrosecondsSinceEpoch(1'469'922'850'259'999, false));
    auto random = std::make_shared<test::FakeSecureRandom>(std::vector<std::uint8_t>{0});
    UlidGenerator generator(wall, random);
    EXPECT_EQ(generator.generate(), QStringLiteral("01arz3ndek0000000000000000"));
    // Ten bytes are 80 bits, exactly sixteen characters of five bits.
    EXPECT_EQ(random->bytesDrawn(), 10);
}

} // namespace
} // namespace tovrin
