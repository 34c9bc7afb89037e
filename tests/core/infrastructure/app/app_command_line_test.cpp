/*
 * Feeds a table of argument lists to AppCommandLine::parse and checks the action, exit code and
 * text of each outcome. Running, help and version end with code 0, and a refusal ends with 2.
 */
#include "core/infrastructure/app/app_command_line.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(AppCommandLineTest, HelpVersionAndTheDataFolderRunOrEndAsAsked) {
    using Action = AppCommandLine::Action;
    struct Case {
        QStringList arguments;
        Action action;
        int exitCode;
        const char* says; // a part of the text
    };
    // The folder is accepted as two arguments or as one joined with '='. A final --data-dir with
    // nothing after it is refused, as are an unknown option and a bare word, each with a message
    // that quotes the culprit.
    const Case cases[] = {
        {{}, Action::run, 0, ""},
        {{QStringLiteral("--data-dir"), QStringLiteral("/tmp/x")}, Action::run, 0, ""},
        {{QStringLiteral("--data-dir=/tmp/x")}, Action::run, 0, ""},
        {{QStringLiteral("--help")}, Action::showHelp, 0, "--data-dir <DIR>"},
        {{QStringLiteral("-h")}, Action::showHelp, 0, "Usage: Tovrin"},
        {{QStringLiteral("--version")}, Action::showVersion, 0, "Tovrin 1.0.0"},
        {{QStringLiteral("--bogus")}, Action::refuse, 2, "Unknown option 'bogus'"},
        {{QStringLiteral("--data-dir")}, Action::refuse, 2, "Missing value after '--data-dir'"},
        {{QStringLiteral("stray")}, Action::refuse, 2, "Unexpected argument 'stray'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const AppCommandLine::Outcome outcome = AppCommandLine::parse(c.arguments);
        EXPECT_EQ(outcome.action, c.action);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_TRUE(outcome.text.contains(QString::fromUtf8(c.says))) << outcome.text.toStdString();
        // A refusal has to carry two things in the same text: its cause, looked for above, and the
        // usage.
        if (c.action == Action::refuse) {
            EXPECT_TRUE(outcome.text.contains(QStringLiteral("Usage: Tovrin"))) << outcome.text.toStdString();
        }
    }
}

} // namespace
} // namespace tovrin
