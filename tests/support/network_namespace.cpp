#include "support/network_namespace.h"

#include "support/temp_dir.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <optional>

namespace tovrin::test {

namespace {

constexpr const char* kSideVariable = "TOVRIN_NETNS_SIDE";
constexpr const char* kSharedDirVariable = "TOVRIN_NETNS_SHARED_DIR";
// Below ctest's own time-out for a suite, so that a hung body shows its output.
constexpr int kChildTimeoutMs = 240000;

// Run by `sh -c` inside the first namespace: $1 is the layout ("one" or "two"), $2 the shared folder, the
// rest the command that runs the test body. The second namespace is held by a sleeping process; the
// bodies run with the side they hold in TOVRIN_NETNS_SIDE. In the two-namespace form each body's output
// goes to <shared>/<side>.log.
constexpr const char* kSetupScript = R"SH(
set -eu
layout=$1
shared=$2
shift 2
prepare='for c in all default; do
    f=/proc/sys/net/ipv6/conf/$c/accept_dad
    if [ -e "$f" ]; then echo 0 > "$f"; fi
done
ip link set lo up multicast on'
await_up() {
    dev=$1
    shift
    n=0
    until "$@" ip -br link show "$dev" | grep -q ' UP '; do
        n=$((n + 1))
        if [ "$n" -gt 1000 ]; then
            echo "network namespace: $dev never came up" >&2
            exit 1
        fi
        sleep 0.01
    done
}
sh -c "$prepare"
if [ "$layout" = one ]; then
    ip link add lan0 type veth peer name lan1
    ip addr add 10.77.0.1/24 dev lan0
    ip addr add 10.77.0.2/24 dev lan1
    ip link set lan0 up multicast on
    ip link set lan1 up multicast on
    await_up lan0
    await_up lan1
    export TOVRIN_NETNS_SIDE=both
    exec "$@"
fi
unshare --net sleep 3600 &
holder=$!
self_ns=$(readlink /proc/self/ns/net)
until [ "$(readlink /proc/$holder/ns/net 2>/dev/null || true)" != "$self_ns" ]; do sleep 0.01; done
if ! kill -0 "$holder" 2>/dev/null; then
    echo "network namespace: the second namespace could not be made" >&2
    exit 1
fi
in_second() { nsenter --net=/proc/$holder/ns/net "$@"; }
in_second sh -c "$prepare"
ip link add lan0 type veth peer name lan1 netns "$holder"
ip addr add 10.77.0.1/24 dev lan0
ip link set lan0 up multicast on
in_second ip addr add 10.77.0.2/24 dev lan1
in_second ip link set lan1 up multicast on
await_up lan0
await_up lan1 in_second
export TOVRIN_NETNS_SIDE=lan0
"$@" > "$shared/lan0.log" 2>&1 &
first=$!
export TOVRIN_NETNS_SIDE=lan1
in_second "$@" > "$shared/lan1.log" 2>&1 &
second=$!
first_status=0
wait "$first" || first_status=$?
second_status=0
wait "$second" || second_status=$?
kill "$holder" 2>/dev/null || true
echo "network namespace: lan0 side exited with $first_status, lan1 side with $second_status"
[ "$first_status" -eq 0 ] && [ "$second_status" -eq 0 ]
)SH";

QString findTool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                     QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    }
    return path;
}

struct UnshareChoice {
    QStringList arguments; // empty: namespaces are impossible here
    QString reason;
};

// A user namespace when the kernel allows one (also as root: nothing is left behind), else the plain
// namespaces root may make. A pid namespace comes along so that everything started inside dies with it.
UnshareChoice chooseUnshare() {
    const QString unshare = findTool(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        return {{}, QStringLiteral("unshare (util-linux) is not installed")};
    }
    const QStringList common = {QStringLiteral("--net"), QStringLiteral("--pid"), QStringLiteral("--fork"),
                                QStringLiteral("--kill-child"), QStringLiteral("--mount-proc")};
    QList<QStringList> candidates = {QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user")} + common};
    if (::geteuid() == 0) {
        candidates << common;
    }
    QString reason;
    for (const QStringList& flags : candidates) {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(unshare, flags + QStringList{QStringLiteral("true")});
        if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
            return {QStringList{unshare} + flags, {}};
        }
        reason = QString::fromLocal8Bit(probe.readAll()).trimmed();
    }
    return {{}, QStringLiteral("network namespaces cannot be made here (unshare: %1)").arg(reason)};
}

const UnshareChoice& unshareChoice() {
    static const UnshareChoice choice = chooseUnshare();
    return choice;
}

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
    return std::nullopt;
}

// Reads one body's GoogleTest output: it passed only when it says so for its one test.
NetnsOutcome judgeBody(const QString& label, const QString& output) {
    if (output.contains(QLatin1String("[  SKIPPED ] 1 test"))) {
        return {NetnsOutcome::Kind::skipped, NetnsSide::both,
                QStringLiteral("skipped inside the network namespace (%1):\n%2").arg(label, output)};
    }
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
    return QString::fromStdString(std::string(info->test_suite_name()) + "." + info->name());
}

NetnsOutcome runInNetworkNamespaces(NetnsLayout layout, const QString& testName,
                                    const QList<QPair<QString, QString>>& extraEnvironment) {
    if (const std::optional<NetnsSide> side = sideFromEnvironment()) {
        return {NetnsOutcome::Kind::child, *side, {}};
    }
    const UnshareChoice& choice = unshareChoice();
    if (choice.arguments.isEmpty()) {
        return {NetnsOutcome::Kind::skipped, NetnsSide::both, choice.reason};
    }
    for (const QString& tool : {QStringLiteral("ip"), QStringLiteral("nsenter")}) {
        if (findTool(tool).isEmpty()) {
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
    for (const auto& [name, value] : extraEnvironment) {
        environment.insert(name, value);
    }

    const bool two = layout == NetnsLayout::twoNamespaces;
    QStringList arguments = choice.arguments.mid(1);
    arguments << QStringLiteral("sh") << QStringLiteral("-c") << QString::fromLatin1(kSetupScript)
              << QStringLiteral("netns") << (two ? QStringLiteral("two") : QStringLiteral("one")) << shared
              << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + testName
              << QStringLiteral("--gtest_color=no");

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
        child.waitForFinished();
        return {NetnsOutcome::Kind::failed, NetnsSide::both,
                QStringLiteral("the body in the network namespace did not finish within %1 s:\n%2")
                    .arg(kChildTimeoutMs / 1000)
                    .arg(QString::fromLocal8Bit(child.readAll()))};
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (!two) {
        NetnsOutcome outcome = judgeBody(QStringLiteral("one namespace"), output);
        if (outcome.kind == NetnsOutcome::Kind::passed && child.exitCode() != 0) {
            outcome = {NetnsOutcome::Kind::failed, NetnsSide::both,
                       QStringLiteral("the body passed but its process exited with %1:\n%2")
                           .arg(child.exitCode())
                           .arg(output)};
        }
        return outcome;
    }

    const QString lan0Log = shared + QStringLiteral("/lan0.log");
    const QString lan1Log = shared + QStringLiteral("/lan1.log");
    if (!QFile::exists(lan0Log) || !QFile::exists(lan1Log)) {
        return {NetnsOutcome::Kind::failed, NetnsSide::both,
                QStringLiteral("the network namespaces could not be set up:\n%1").arg(output)};
    }
    const NetnsOutcome lan0 = judgeBody(QStringLiteral("lan0 side"), QString::fromLocal8Bit(readFileBytes(lan0Log)));
    const NetnsOutcome lan1 = judgeBody(QStringLiteral("lan1 side"), QString::fromLocal8Bit(readFileBytes(lan1Log)));
    if (lan0.kind == NetnsOutcome::Kind::failed || lan1.kind == NetnsOutcome::Kind::failed) {
        QStringList reports;
        for (const NetnsOutcome& side : {lan0, lan1}) {
            if (side.kind == NetnsOutcome::Kind::failed) {
                reports << side.report;
            }
        }
        reports << output.trimmed();
        return {NetnsOutcome::Kind::failed, NetnsSide::both, reports.join(QLatin1Char('\n'))};
    }
    if (lan0.kind == NetnsOutcome::Kind::skipped || lan1.kind == NetnsOutcome::Kind::skipped) {
        return lan0.kind == NetnsOutcome::Kind::skipped ? lan0 : lan1;
    }
    // Both passed: a non-zero exit here means a process ended badly after its last test (a sanitizer).
    if (child.exitCode() != 0 || !output.contains(QLatin1String("exited with 0, lan1 side with 0"))) {
        return {NetnsOutcome::Kind::failed, NetnsSide::both,
                QStringLiteral("both sides passed but a process exited badly:\n%1").arg(output)};
    }
    return {NetnsOutcome::Kind::passed, NetnsSide::both, {}};
}

namespace {
QString rendezvousFile(const QString& name) {
    QString folder = qEnvironmentVariable(kSharedDirVariable);
    if (folder.isEmpty()) {
        folder = TestEnvironment::currentTestDir();
    }
    return folder + QStringLiteral("/") + name + QStringLiteral(".ready");
}
} // namespace

void netnsMarkReady(const QString& name) {
    writeTextFile(rendezvousFile(name), QByteArrayLiteral("ready"));
}

bool netnsIsReady(const QString& name) {
    return QFile::exists(rendezvousFile(name));
}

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
