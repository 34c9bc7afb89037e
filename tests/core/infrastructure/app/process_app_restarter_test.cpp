/*
 * Checks a restart in two steps: restart() examines the program, notes it as pending and asks the
 * application to quit, and startPending() starts it afterwards. The pending note is static and so
 * shared between restarters, which is why the tests check that it is clear when they finish.
 */
#include "core/infrastructure/app/process_app_restarter.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ProcessAppRestarterTest, AProgramThatCannotRunIsRefusedBeforeAnythingQuits) {
    const QString notAProgram = test::testDir() + QStringLiteral("/notes.txt");
    test::writeTextFile(notAProgram, "text");
    // No path at all, a file that exists but is not a program, and a path where nothing exists.
    // Each must fail before the quit callback runs, or the application would close with nothing to
    // take its place.
    for (const QString& program : {QString(), notAProgram, test::testDir() + QStringLiteral("/gone")}) {
        SCOPED_TRACE(program.toStdString());
        int quits = 0;
        ProcessAppRestarter restarter(program, {}, [&quits] { ++quits; });
        QString error;
        EXPECT_FALSE(restarter.restart(&error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Tovrin cannot start itself again"))) << error.toStdString();
        EXPECT_EQ(quits, 0);
        EXPECT_FALSE(ProcessAppRestarter::isPending());
    }
}

TEST(ProcessAppRestarterTest, ARestartQuitsAndStartsTheProgramOnlyAtTheEnd) {
    int quits = 0;
    // This program ends at once, so starting it leaves nothing running after the test.
    ProcessAppRestarter restarter(QStringLiteral("/bin/true"), {QStringLiteral("--data-dir"), test::testDir()},
                                  [&quits] { ++quits; });
    QString error;
    ASSERT_TRUE(restarter.restart(&error));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(ProcessAppRestarter::isPending());
    EXPECT_TRUE(ProcessAppRestarter::startPending(&error)) << error.toStdString();
    EXPECT_FALSE(ProcessAppRestarter::isPending());
    // Nothing pending: nothing to start.
    EXPECT_TRUE(ProcessAppRestarter::startPending(&error));
}

} // namespace
} // namespace tovrin
