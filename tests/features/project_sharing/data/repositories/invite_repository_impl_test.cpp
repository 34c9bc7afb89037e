/*
 * Checks an invite code's life from generation through validation to expiry, invalidation or
 * consumption. InviteFixture wires a repository to a clock the tests move by hand and to a
 * callback that appends what the repository announces to a list, so a test can compare the
 * returned code, the active codes, the announcements and the captured log. The repository calls
 * are asynchronous, and test::await runs them to completion. Random values come from a fake unless
 * a test passes its own source. The last test points the callback at a LocalDeviceInfo instead, to
 * follow a code into the mDNS attributes.
 */
#include "core/domain/services/runtime/clock.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/project_sharing/data/repositories/invite_repository_impl.h"
#include "features/project_sharing/domain/usecases/invite_code_usecases.h"
#include "support/event_loop_helpers.h"
#include "support/fake_secure_random.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <map>

namespace tovrin {
namespace {

// The id must stay equal to the ownerDeviceId that the generation test expects in a fresh code.
class InviteTestIdentity final : public DeviceIdentityService {
public:
    DeviceId getDeviceId() override { return DeviceId(QStringLiteral("owner-device")); }
    QString getDeviceName() override { return QStringLiteral("Owner PC"); }
};

// Returns one fixed instant, so attributes built with it do not depend on when the test runs.
class InviteTestClock final : public Clock {
public:
    DateTime now() override { return DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true); }
};

// The members build on each other in declaration order: the clock and the announced list must
// exist before the repository, which takes the clock and a callback that appends to the list. The
// callback holds this, so a fixture must stay at its address and is not to be copied or moved.
struct InviteFixture {
    // The log gets a fake clock of its own, so advancing the clock member ages codes without
    // touching the log's time.
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    // One entry per callback call, oldest first. A value is the code now announced, and nullopt
    // means that none is.
    QList<std::optional<QString>> announced;
    std::shared_ptr<InviteRepositoryImpl> repository;

    explicit InviteFixture(std::shared_ptr<SecureRandom> random = std::make_shared<test::FakeSecureRandom>())
        : repository(std::make_shared<InviteRepositoryImpl>(
              std::move(random), std::make_shared<InviteTestIdentity>(), clock,
              [this](std::optional<QString> code) { announced.append(std::move(code)); })) {}

    InviteCode generate(const QString& projectId) {
        FailureOr<InviteCode> result = test::await(
            repository->generateInviteCode(projectId, QStringLiteral("Plant"), InviteRepositoryImpl::kDefaultValidity));
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(result.isRight());
        return std::move(result).takeRight();
    }
    FailureOr<InviteCode> validate(const QString& code) { return test::await(repository->validateInviteCode(code)); }

    // No line of the flow carries a whole code, in its message or its data.
    void expectNoLineHolds(const QString& code) const {
        for (const LogEntry& entry : logs.entries()) {
            EXPECT_FALSE(entry.message.contains(code)) << entry.message.toStdString();
            if (entry.data) {
                // The data is searched as dumped JSON text, so a code is found at whatever depth
                // or under whatever key it sits.
                EXPECT_FALSE(QString::fromStdString(entry.data->dump()).contains(code)) << entry.data->dump();
            }
        }
    }
};

TEST(InviteRepositoryImplTest, GeneratesASixCharacterCodeValidFor900Seconds) {
    InviteFixture f;
    const InviteCode code = f.generate(QStringLiteral("proj-1"));
    EXPECT_EQ(code.accessCode.size(), 6);
    for (const QChar c : code.accessCode) {
        EXPECT_TRUE(InviteRepositoryImpl::alphabet().contains(c));
    }
    EXPECT_EQ(code.projectId, QStringLiteral("proj-1"));
    EXPECT_EQ(code.ownerDeviceId, QStringLiteral("owner-device"));
    EXPECT_EQ(code.expiresAt.difference(code.createdAt), std::chrono::seconds(900));
    // Comparing the whole list also proves that one generation makes exactly one announcement.
    EXPECT_EQ(f.announced, (QList<std::optional<QString>>{code.accessCode}));
    const QList<LogEntry> generated = f.logs.withMessage(QStringLiteral("Invite code generated"));
    ASSERT_EQ(generated.size(), 1);
    // The log gives the validity in minutes: 900 seconds / 60 = 15. Since the whole object is
    // compared, adding the code or another key to this line fails the test.
    EXPECT_EQ(*generated.front().data, (Json{{"projectId", "proj-1"}, {"validityMinutes", 15}}));
}

TEST(InviteRepositoryImplTest, ASecondCodeForAProjectReplacesTheFirst) {
    InviteFixture f;
    const InviteCode first = f.generate(QStringLiteral("proj-1"));
    const InviteCode other = f.generate(QStringLiteral("proj-2"));
    const InviteCode second = f.generate(QStringLiteral("proj-1"));
    ASSERT_NE(first.accessCode, second.accessCode);
    // Three codes were generated, but the second one for proj-1 took the place of the first, which
    // leaves one for proj-1 and one for proj-2.
    EXPECT_EQ(f.repository->activeCodes().size(), 2);
    EXPECT_EQ(f.announced.back(), second.accessCode);
    // The first code is no longer this device's: it is only well-formed now.
    const FailureOr<InviteCode> stale = f.validate(first.accessCode);
    ASSERT_TRUE(stale.isRight());
    EXPECT_TRUE(stale.right().projectId.isEmpty());
    // Replacing the code of proj-1 must leave the code of proj-2 whole, so every compared field of
    // it has to come back unchanged.
    EXPECT_EQ(f.validate(other.accessCode).right(), other);
}

TEST(InviteRepositoryImplTest, CodesAreNormalisedAndCheckedForForm) {
    InviteFixture f;
    // Spaces are dropped and letters raised before the form is checked, so these eight typed
    // characters become the six of ABC23D. The code was not generated here, so it is accepted with
    // an empty project and owner and a fresh 900 second validity.
    const FailureOr<InviteCode> typed = f.validate(QStringLiteral("ab c2 3d"));
    ASSERT_TRUE(typed.isRight());
    EXPECT_EQ(typed.right().accessCode, QStringLiteral("ABC23D"));
    EXPECT_TRUE(typed.right().projectId.isEmpty());
    EXPECT_TRUE(typed.right().ownerDeviceId.isEmpty());
    EXPECT_EQ(typed.right().expiresAt.difference(typed.right().createdAt), std::chrono::seconds(900));
    // The first five hold 0, I, L, 1 or O, none of which is in the alphabet; abcdel shows that
    // this is judged after upper-casing. The others have five, seven or no characters, or a dash,
    // which is not dropped the way a space is.
    for (const char* bad : {"ABCDE0", "ABCDEI", "abcdel", "ABCD1E", "ABCDEO", "ABC23", "ABC23DE", "", "ABC-23"}) {
        SCOPED_TRACE(bad);
        const FailureOr<InviteCode> result = f.validate(QString::fromLatin1(bad));
        ASSERT_TRUE(result.isLeft());
        EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Invalid invite code format"));
    }
}

TEST(InviteRepositoryImplTest, AnExpiredActiveCodeFailsOnceAndIsThenStandAlone) {
    InviteFixture f;
    const InviteCode code = f.generate(QStringLiteral("proj-1"));
    // Moves to exactly expiresAt, which pins the boundary: a code is already expired at that
    // instant, not only after it.
    f.clock->advance(std::chrono::seconds(900));
    const FailureOr<InviteCode> expired = f.validate(code.accessCode.toLower());
    ASSERT_TRUE(expired.isLeft());
    EXPECT_EQ(expired.left().errorMessage(), QStringLiteral("Invite code has expired"));
    // The failed validation itself removes the code and announces nullopt. That is why the same
    // text passes the second time, as a well-formed code with no project.
    EXPECT_TRUE(f.repository->activeCodes().isEmpty());
    EXPECT_EQ(f.announced.back(), std::nullopt);
    const FailureOr<InviteCode> again = f.validate(code.accessCode);
    ASSERT_TRUE(again.isRight());
    EXPECT_TRUE(again.right().projectId.isEmpty());
}

TEST(InviteRepositoryImplTest, InvalidatingAndConsumingTellTheAnnouncement) {
    InviteFixture f;
    const InviteCode code = f.generate(QStringLiteral("proj-1"));
    f.announced.clear();
    // Invalidating a code that is not active succeeds and announces nothing, so the list stays
    // empty.
    EXPECT_TRUE(test::await(f.repository->invalidateCode(QStringLiteral("ZZZZZZ"))).isRight());
    EXPECT_TRUE(f.announced.isEmpty());
    EXPECT_TRUE(test::await(f.repository->invalidateCode(code.accessCode.toLower())).isRight());
    EXPECT_EQ(f.announced, (QList<std::optional<QString>>{std::nullopt}));
    EXPECT_TRUE(f.repository->activeCodes().isEmpty());
    const InviteCode next = f.generate(QStringLiteral("proj-1"));
    f.announced.clear();
    EXPECT_TRUE(test::await(f.repository->markCodeAsConsumed(next.accessCode)).isRight());
    // Consuming differs from invalidating here: an unknown code announces nullopt as well, which
    // accounts for the second entry expected below.
    EXPECT_TRUE(test::await(f.repository->markCodeAsConsumed(QStringLiteral("ZZZZZZ"))).isRight());
    EXPECT_EQ(f.announced, (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
    const QList<LogEntry> consumed = f.logs.withMessage(QStringLiteral("Invite code marked as consumed"));
    ASSERT_EQ(consumed.size(), 2);
    // The log keeps the first two characters and masks the other four, so ABC23D would appear as
    // AB****.
    EXPECT_EQ(*consumed.front().data, (Json{{"inviteCode", next.accessCode.left(2) + QStringLiteral("****")}}));
    f.expectNoLineHolds(code.accessCode);
    f.expectNoLineHolds(next.accessCode);
}

TEST(InviteRepositoryImplTest, TheUseCasesReachTheRepository) {
    InviteFixture f;
    // All three use cases share the fixture's repository, so the code made by the first is found
    // by the second and removed by the third.
    GenerateInviteCode generate(f.repository);
    const FailureOr<InviteCode> code =
        test::await(generate.call({QStringLiteral("proj-1"), QStringLiteral("Plant"), std::chrono::seconds(900)}));
    ASSERT_TRUE(code.isRight());
    ValidateInviteCode validate(f.repository);
    EXPECT_EQ(test::await(validate.call(code.right().accessCode)).right(), code.right());
    InvalidateInviteCode invalidate(f.repository);
    EXPECT_TRUE(test::await(invalidate.call(code.right().accessCode)).isRight());
    EXPECT_TRUE(f.repository->activeCodes().isEmpty());
}

// Every character of the alphabet is drawn about equally often by the real generator.
TEST(InviteRepositoryImplTest, TheRealSourceDrawsEveryCharacterEvenly) {
    InviteFixture f(std::make_shared<SystemSecureRandom>());
    std::map<QChar, int> counts;
    // 31000 / 6 + 1 is 5167 codes, or 31002 characters. Spread over 31 symbols that is about 1000
    // each, and the bounds of 800 and 1200 leave wide room for chance. Rotating three project ids
    // keeps at most three codes active, as each new one replaces its predecessor.
    for (int i = 0; i < 31000 / 6 + 1; ++i) {
        for (const QChar c : f.generate(QStringLiteral("proj-%1").arg(i % 3)).accessCode) {
            ++counts[c];
        }
    }
    ASSERT_EQ(counts.size(), 31U);
    for (const auto& [c, count] : counts) {
        EXPECT_GE(count, 800) << QString(c).toStdString();
        EXPECT_LE(count, 1200) << QString(c).toStdString();
    }
}

// The code that admits a joiner stays off the network: the record announced while it is active
// carries neither the key nor the code.
TEST(InviteRepositoryImplTest, TheAnnouncementRecordNeverCarriesTheCode) {
    InviteFixture f;
    LocalDeviceInfo::Fields fields;
    fields.deviceId = QStringLiteral("owner-device");
    fields.deviceName = QStringLiteral("Owner PC");
    fields.localIpAddress = QStringLiteral("10.77.0.1");
    fields.wsPort = 8765;
    LocalDeviceInfo info(fields);
    // A second repository is needed because the fixture's callback only fills its list. This one
    // writes each announcement into info, which is declared first because the callback refers to
    // it; clearInviteCode is set just when there is no code.
    InviteRepositoryImpl repository(std::make_shared<test::FakeSecureRandom>(), std::make_shared<InviteTestIdentity>(),
                                    f.clock, [&info](std::optional<QString> code) {
                                        info = info.copyWith(
                                            {.activeInviteCode = code, .clearInviteCode = !code.has_value()});
                                    });
    const FailureOr<InviteCode> code = test::await(
        repository.generateInviteCode(QStringLiteral("proj-1"), QStringLiteral("Plant"), std::chrono::seconds(900)));
    ASSERT_TRUE(code.isRight());
    // Without this check the loop below could pass merely because no code had ever reached info.
    ASSERT_EQ(info.activeInviteCode(), code.right().accessCode);
    InviteTestClock clock;
    for (const auto& [key, value] : MdnsTxtProcessor::buildAttributes(info, clock)) {
        EXPECT_NE(key, QStringLiteral("invite_code"));
        EXPECT_FALSE(value.contains(code.right().accessCode)) << key.toStdString();
    }
    f.expectNoLineHolds(code.right().accessCode);
}

} // namespace
} // namespace tovrin
