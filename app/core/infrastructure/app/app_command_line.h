#pragma once

#include <QString>
#include <QStringList>

namespace tovrin {

// The program's command line: --help, --version and --data-dir DIR (Qt's own options, such as
// -platform, are taken out by QApplication before). Anything else is refused with the usage.
class AppCommandLine {
public:
    enum class Action { run, showHelp, showVersion, refuse };

    struct Outcome {
        Action action = Action::run;
        // What to print: the usage for help, the version line, or the error and the usage for refuse
        // (to standard error). Empty for run.
        QString text;
        // The exit code when the program does not run: 0 for help and version, 2 for a refusal.
        int exitCode = 0;
    };

    // arguments without the program name.
    static Outcome parse(const QStringList& arguments);
    static QString versionLine();
};

} // namespace tovrin
