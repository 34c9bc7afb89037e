#include "support/netns_launch.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tovrin::test {

namespace {

// Run by `sh -c` inside the first namespace: $1 is the layout ("one" or "two"), $2 the shared folder, the
// rest the command that runs the test body. The second namespace is held by a sleeping process; the
// bodies run with the side they hold in TOVRIN_NETNS_SIDE. In the two-namespace form each body's output
// goes to <shared>/<side>.log.
constexpr const char* kNetnsSetupScript = R"SH(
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

QString findNetnsToolIn(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                     QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    }
    return path;
}

// A user namespace when the kernel allows one (also as root: nothing is left behind), else the plain
// namespaces root may make. A pid namespace comes along so that everything started inside dies with it.
NetnsUnshare chooseNetnsUnshare() {
    const QString unshare = findNetnsToolIn(QStringLiteral("unshare"));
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

} // namespace

const NetnsUnshare& netnsUnshare() {
    static const NetnsUnshare choice = chooseNetnsUnshare();
    return choice;
}

QString findNetnsTool(const QString& name) {
    return findNetnsToolIn(name);
}

QStringList netnsLaunchArguments(bool twoNamespaces, const QString& sharedDir, const QStringList& command) {
    QStringList arguments = netnsUnshare().arguments.mid(1);
    arguments << QStringLiteral("sh") << QStringLiteral("-c") << QString::fromLatin1(kNetnsSetupScript)
              << QStringLiteral("netns") << (twoNamespaces ? QStringLiteral("two") : QStringLiteral("one")) << sharedDir
              << command;
    return arguments;
}

} // namespace tovrin::test
