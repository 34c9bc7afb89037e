/*
 * Parses the arguments into an Outcome that says whether to run, print something or refuse, and
 * leaves the printing and exiting to the caller. The options are declared first, the usage text is
 * built from them, and then the checks run in order: parse errors, stray arguments, help, version.
 * The first that applies decides, so a refusal wins over a request for help.
 */
#include "core/infrastructure/app/app_command_line.h"

#include "core/infrastructure/app/app_paths.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace tovrin {

namespace {

constexpr int kUsageError = 2;

} // namespace

QString AppCommandLine::versionLine() {
    return QStringLiteral("Tovrin %1 (build %2)")
        .arg(QStringLiteral(TOVRIN_VERSION), QStringLiteral(TOVRIN_BUILD_NUMBER));
}

AppCommandLine::Outcome AppCommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tovrin keeps the maintenance record of your equipment and syncs it with the devices "
                       "on your network."));
    // With this mode "-help" is read as the long option help, not as the letters h, e, l and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    // Qt wants option names without their dashes, so mid(2) turns "--data-dir" into "data-dir".
    const QCommandLineOption dataDir(
        QString::fromLatin1(AppPaths::kDataDirOption).mid(2),
        QStringLiteral("Keep the data in DIR instead of the default folder (also: the %1 environment variable).")
            .arg(QString::fromLatin1(AppPaths::kDataDirEnvironment)),
        QStringLiteral("DIR"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(dataDir);

    Outcome outcome;
    // The usage names the program as people start it.
    const QString usage =
        parser.helpText().replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: Tovrin"));
    // parse skips the first entry as the program's name. The arguments come without one, so a name
    // is put in front; otherwise the first real argument would be ignored.
    if (!parser.parse(QStringList{QStringLiteral("Tovrin")} + arguments)) {
        outcome.action = Action::refuse;
        outcome.text = parser.errorText() + QStringLiteral("\n\n") + usage;
        outcome.exitCode = kUsageError;
        return outcome;
    }
    // This comes before the help check, so "--help extra" is refused with exit code 2.
    if (!parser.positionalArguments().isEmpty()) {
        outcome.action = Action::refuse;
        outcome.text =
            QStringLiteral("Unexpected argument '%1'.\n\n").arg(parser.positionalArguments().first()) + usage;
        outcome.exitCode = kUsageError;
        return outcome;
    }
    if (parser.isSet(help)) {
        outcome.action = Action::showHelp;
        outcome.text = usage;
        return outcome;
    }
    if (parser.isSet(version)) {
        outcome.action = Action::showVersion;
        outcome.text = versionLine() + QLatin1Char('\n');
        return outcome;
    }
    // The default outcome means run. The data folder's value is not passed on from here; declaring
    // the option makes it acceptable and puts it in the usage.
    return outcome;
}

} // namespace tovrin
