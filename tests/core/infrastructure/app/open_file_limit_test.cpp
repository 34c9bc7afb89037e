/*
 * On Unix, checks that the soft limit on open files is raised to the hard one and that running out
 * of handles is described as such. Both tests change the state of the whole process, so they put
 * it back before they check what they gathered. On other platforms nothing here is compiled.
 */
#include "core/infrastructure/app/open_file_limit.h"
#include "support/file_handle_exhaustion.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace tovrin {
namespace {

#ifdef Q_OS_UNIX
// A soft limit of 256 goes up to the hard limit, and the raise says from where to where.
TEST(OpenFileLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // With a hard limit of 256 or less, a soft limit of 256 would leave no gap to close.
    if (saved.rlim_max <= 256) {
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    }
    // Only the soft limit is lowered. An ordinary process may not raise its hard limit again once
    // it has lowered it.
    struct rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const std::optional<OpenFileLimit::Raise> raise = OpenFileLimit::raiseToHardLimit();
    struct rlimit now {};
    getrlimit(RLIMIT_NOFILE, &now);
    // Restored before the first assertion, since a failed ASSERT leaves the test at once and the
    // lowered limit would stay for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_TRUE(raise.has_value());
    EXPECT_FALSE(raise->error.has_value());
    EXPECT_EQ(raise->before, 256u);
    EXPECT_EQ(raise->hard, static_cast<quint64>(saved.rlim_max));
    EXPECT_EQ(raise->after, static_cast<quint64>(now.rlim_cur));
    // With no hard limit the system may still settle on a finite number, so only a rise above 256
    // is certain.
    if (saved.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    } else {
        EXPECT_GT(now.rlim_cur, 256u);
    }
    // At the ceiling already: nothing changes.
    const std::optional<OpenFileLimit::Raise> again = OpenFileLimit::raiseToHardLimit();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->before, again->after);
}

TEST(OpenFileLimitTest, AShortageOfFileHandlesIsNamedAsSuch) {
    EXPECT_TRUE(OpenFileLimit::openCount().has_value());
    test::FileHandleExhaustion exhaustion;
    ASSERT_TRUE(exhaustion.active());
    // The description has to be taken while the handles are used up, so it is kept and compared
    // after the release.
    const QString shortage = OpenFileLimit::describeShortage();
    exhaustion.release();
    EXPECT_TRUE(shortage.startsWith(QStringLiteral("too many open files"))) << shortage.toStdString();
}
#endif

} // namespace
} // namespace tovrin
