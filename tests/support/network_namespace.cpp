/*
 * Runs a test's body again in a child process inside new network namespaces and turns the result
 * into one outcome. Parent and child make the same call: the side variable tells them apart, so
 * the child gets its side back and goes on with the body, while the parent launches the test
 * binary for this one test, waits and judges. With several namespaces each side's output is read
 * from its log, and the setup script's closing line gives the exit codes. The bodies meet through
 * mark files in the shared folder.
 */
#include "support/network_namespace.h"

#include "support/netns_launch.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <optional>

namespace tovrin::test {

namespace {

// Below ctest's own time-out for a suite, so that a hung body shows its output.
constexpr int kChildTimeoutMs = 240000;

// The values are those the setup script exports. An unset or unknown one gives nullopt, which
// makes the caller act as the parent.
std::optional<NetnsSide> sideFromEnvironment() {
    const QString side = qEnvironmentVariable(kSideVariable);
    if (side == QLatin1String("both")) {
        return NetnsSide::both;
    }
    if (side == QLatin1String("lan0")) {
        return NetnsSide::lan0;
    }
    if (side == QLatin1String("lan1")) {
        return NetnsSide::lan1;
    }
    if (side == QLatin1String("lan2")) {
        return NetnsSide::lan2;
    }
    return std::nullopt;
}

// Reads one body's GoogleTest output: it passed only when it says so for its one test.
NetnsOutcome judgeBody(const QString& label, const QString& output) {
    // Looked for first, because GoogleTest prints a PASSED line for a skipped test too, with a
    // count of 0.
    if (output.contains(QLatin1String("[  SKIPPED ] 1 test"))) {
        return {NetnsOutcome::Kind::skipped, NetnsSide::both,
                QStringLiteral("skipped inside the network namespace (%1):\n%2").arg(label, output)};
    }
    // The count has to be 1: a filter that matched nothing reports 0 tests and ends up as failed,
    // as does a body that died before its summary.
    if (output.contains(QLatin1String("[  PASSED  ] 1 test.")) && !output.contains(QLatin1String("[  FAILED  ]"))) {
        return {NetnsOutcome::Kind::passed, NetnsSide::both, {}};
    }
    return {NetnsOutcome::Kind::failed, NetnsSide::both,
            QStringLiteral("failed inside the network namespace (%1):\n%2").arg(label, output)};
}

} // namespace

QString currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        return {};
    }
    // Suite and name joined by a dot, the form --gtest_filter takes.
    return QString::fromStdString(std::string(info->test_suite_name()) + "." + info->name());
}

NetnsOutcome runInNetworkNamespaces(NetnsLayout layout, const QString& testName,
                                    const QList<QPair<QString, QString>>& extraEnvironment) {
    // Has to come before everything else, or the child would go on to launch namespaces of its
    // own. Only this outcome carries a real side; the others fill in both.
    if (const std::optional<NetnsSide> side = sideFromEnvironment()) {
        return {NetnsOutcome::Kind::child, *side, {}};
    }
    const NetnsUnshare& choice = netnsUnshare();
    if (choice.arguments.isEmpty()) {
        return {NetnsOutcome::Kind::skipped, NetnsSide::both, choice.reason};
    }
    // A machine that cannot make namespaces skips the test, whereas a missing tool fails it, since
    // installing it is enough to cure that.
    for (const QString& tool : {QStringLiteral("ip"), QStringLiteral("nsenter")}) {
        if (findNetnsTool(tool).isEmpty()) {
            return {NetnsOutcome::Kind::failed, NetnsSide::both,
                    QStringLiteral("%1 is not installed (scripts/setup installs iproute2 and util-linux)").arg(tool)};
        }
    }

    // A folder of its own per run: no log or rendezvous mark of an earlier run is seen.
    static int runs = 0;
    const QString shared = makeTestSubdir(QStringLiteral("netns-%1").arg(++runs));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QString::fromLatin1(kSideVariable));
    environment.insert(QString::fromLatin1(kSharedDirVariable), shared);
    // sbin holds ip for an unprivileged user too.
    environment.insert(QStringLiteral("PATH"),
                       environment.value(QStringLiteral("PATH")) + QStringLiteral(":/usr/sbin:/sbin"));
    // Inserted last, so an extra entry replaces a variable of the same name set above, PATH
    // included.
    for (const auto& [name, value] : extraEnvironment) {
        environment.insert(name, value);
    }

    const int namespaces = layout == NetnsLayout::oneNamespace ? 1 : layout == NetnsLayout::twoNamespaces ? 2 : 3;
    // Colour is turned off because judgeBody searches for plain text, which escape codes would
    // break up.
    const QStringList arguments =
        netnsLaunchArguments(namespaces, shared,
                             {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + testName,
                              QStringLiteral("--gtest_color=no")});

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(choice.arguments.first(), arguments);
    if (!child.waitForStarted()) {
        return {NetnsOutcome::Kind::failed, NetnsSide::both,
                QStringLiteral("unshare did not start: %1").arg(child.errorString())};
    }
    if (!child.waitForFinished(kChildTimeoutMs)) {
        // The pid namespace ends with unshare's child: everything started inside goes with it.
        child.kill();
        // The --kill-child flag of unshare carries the kill on to its forked child. Waiting here
        // lets the process end before its output is read.
        child.waitForFinished();
        return {NetnsOutcome::Kind::failed, NetnsSide::both,
                QStringLiteral("the body in the network namespace did not finish within %1 s:\n%2")
                    .arg(kChildTimeoutMs / 1000)
                    .arg(QString::fromLocal8Bit(child.readAll()))};
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (namespaces == 1) {
        NetnsOutcome outcome = judgeBody(QStringLiteral("one namespace"), output);
        // In this layout the script replaces itself with the body, so the exit code is the test
        // process's own. A non-zero one after a passed test points to trouble while the process
        // was ending.
        if (outcome.kind == NetnsOutcome::Kind::passed && child.exitCode() != 0) {
            outcome = {NetnsOutcome::Kind::failed, NetnsSide::both,
                       QStringLiteral("the body passed but its process exited with %1:\n%2")
                           .arg(child.exitCode())
                           .arg(output)};
        }
        return outcome;
    }

    QList<NetnsOutcome> sides;
    QStringList exits;
    for (int i = 0; i < namespaces; ++i) {
        const QString name = QStringLiteral("lan%1").arg(i);
        const QString log = shared + QStringLiteral("/") + name + QStringLiteral(".log");
        // The script creates each log when it starts that side's body, after the links are up. A
        // missing log means the setup stopped earlier, and output holds the script's message.
        if (!QFile::exists(log)) {
            return {NetnsOutcome::Kind::failed, NetnsSide::both,
                    QStringLiteral("the network namespaces could not be set up:\n%1").arg(output)};
        }
        sides << judgeBody(name + QStringLiteral(" side"), QString::fromLocal8Bit(readFileBytes(log)));
        // The text expected in the script's closing line for a side that ended well. It cannot
        // match another code, as "exited with 139" does not contain "exited with 0".
        exits << name + QStringLiteral(" side") + QStringLiteral(" exited with 0");
    }
    QStringList reports;
    // Failures are gathered from every side and win over skips: lan0 skipped and lan1 failed gives
    // failed. The script's output is added for the exit codes.
    for (const NetnsOutcome& side : sides) {
        if (side.kind == NetnsOutcome::Kind::failed) {
            reports << side.report;
        }
    }
    if (!reports.isEmpty()) {
        reports << output.trimmed();
        return {NetnsOutcome::Kind::failed, NetnsSide::both, reports.join(QLatin1Char('\n'))};
    }
    // One skipped side makes the whole test skipped, even if the others passed.
    for (const NetnsOutcome& side : sides) {
        if (side.kind == NetnsOutcome::Kind::skipped) {
            return side;
        }
    }
    // All passed: a non-zero exit here means a process ended badly after its last test (a sanitizer).
    bool allExitedWell = child.exitCode() == 0;
    QStringList badEnds;
    for (int i = 0; i < namespaces; ++i) {
        // For "lan0 side exited with 0; lan1 side exited with 1;" the loop passes over lan0 and
        // collects the end of lan1's log.
        if (output.contains(exits.at(i))) {
            continue;
        }
        allExitedWell = false;
        // What the process wrote after its last test says why it ended so (a sanitizer's report).
        const QString log = QString::fromLocal8Bit(readFileBytes(shared + QStringLiteral("/lan%1.log").arg(i)));
        const qsizetype passed = log.lastIndexOf(QLatin1String("[  PASSED  ]"));
        // Clamped to 0, so the whole log is shown if the marker is not found.
        badEnds << QStringLiteral("lan%1 side after its test:\n%2").arg(i).arg(log.mid(qMax<qsizetype>(0, passed)));
    }
    if (!allExitedWell) {
        return {NetnsOutcome::Kind::failed, NetnsSide::both,
                QStringLiteral("every side passed but a process exited badly:\n%1\n%2")
                    .arg(output, badEnds.join(QLatin1Char('\n')))};
    }
    return {NetnsOutcome::Kind::passed, NetnsSide::both, {}};
}

namespace {
// Outside a namespace child the variable is unset and the marks go into the current test's own
// folder. The name "up" gives "up.ready" there.
QString rendezvousFile(const QString& name) {
    QString folder = qEnvironmentVariable(kSharedDirVariable);
    if (folder.isEmpty()) {
        folder = TestEnvironment::currentTestDir();
    }
    return folder + QStringLiteral("/") + name + QStringLiteral(".ready");
}
} // namespace

// Only the file's existence counts, not its content. Nothing here removes it, so a name used twice
// in one run is seen as ready at once the second time.
void netnsMarkReady(const QString& name) {
    writeTextFile(rendezvousFile(name), QByteArrayLiteral("ready"));
}

bool netnsIsReady(const QString& name) {
    return QFile::exists(rendezvousFile(name));
}

// Blocks the thread without running its event loop, so timers and socket handlers of this thread
// stand still. The file is looked for before the deadline, so a mark already set gives true even
// with a timeout of 0.
bool netnsAwaitReady(const QString& name, std::chrono::milliseconds timeout) {
    const QString path = rendezvousFile(name);
    QDeadlineTimer deadline(timeout);
    while (!QFile::exists(path)) {
        if (deadline.hasExpired()) {
            return false;
        }
        // The other side is another process: only real time passes between us.
        QThread::msleep(10);
    }
    return true;
}

} // namespace tovrin::test
