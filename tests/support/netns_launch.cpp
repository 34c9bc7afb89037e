#include "support/netns_launch.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace tovrin::test {

namespace {

// Run by `sh -c` inside the first namespace: $1 is the layout ("one", "two" or "three"), $2 the shared
// folder, the rest the command that runs the test body. Every further namespace is held by a sleeping
// process; the bodies run with the side they hold in TOVRIN_NETNS_SIDE. In the two- and three-namespace
// forms each body's output goes to <shared>/<side>.log. In the three-namespace form the first namespace is
// only the hub: a bridge joins lan0, lan1 and lan2, each in a namespace of its own, like one switch.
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
self_ns=$(readlink /proc/self/ns/net)
new_namespace() {
    unshare --net sleep 3600 &
    holder=$!
    until [ "$(readlink /proc/$holder/ns/net 2>/dev/null || true)" != "$self_ns" ]; do sleep 0.01; done
    if ! kill -0 "$holder" 2>/dev/null; then
        echo "network namespace: a further namespace could not be made" >&2
        exit 1
    fi
}
if [ "$layout" = three ]; then
    ip link add hub type bridge
    # Snooping would hold multicast back until a member reports itself; a switch of the tests floods it.
    ip link set hub type bridge forward_delay 0 mcast_snooping 0
    ip link set hub up
    holders=""
    for i in 0 1 2; do
        new_namespace
        holders="$holders $holder"
        nsenter --net=/proc/$holder/ns/net sh -c "$prepare"
        ip link add port$i type veth peer name lan$i netns "$holder"
        ip link set port$i master hub
        ip link set port$i up
        nsenter --net=/proc/$holder/ns/net ip addr add 10.77.0.$((i + 1))/24 dev lan$i
        nsenter --net=/proc/$holder/ns/net ip link set lan$i up multicast on
        await_up lan$i nsenter --net=/proc/$holder/ns/net
    done
    pids=""
    i=0
    for h in $holders; do
        TOVRIN_NETNS_SIDE=lan$i nsenter --net=/proc/$h/ns/net "$@" > "$shared/lan$i.log" 2>&1 &
        pids="$pids $!"
        i=$((i + 1))
    done
    report="network namespace:"
    status=0
    i=0
    for p in $pids; do
        s=0
        wait "$p" || s=$?
        [ "$s" -eq 0 ] || status=1
        report="$report lan$i side exited with $s;"
        i=$((i + 1))
    done
    for h in $holders; do kill "$h" 2>/dev/null || true; done
    echo "$report"
    exit "$status"
fi
new_namespace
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
echo "network namespace: lan0 side exited with $first_status; lan1 side exited with $second_status;"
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

QStringList netnsLaunchArguments(int namespaces, const QString& sharedDir, const QStringList& command) {
    static const QStringList layouts = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
    QStringList arguments = netnsUnshare().arguments.mid(1);
    arguments << QStringLiteral("sh") << QStringLiteral("-c") << QString::fromLatin1(kNetnsSetupScript)
              << QStringLiteral("netns") << layouts.value(qBound(1, namespaces, 3) - 1) << sharedDir << command;
    return arguments;
}

} // namespace tovrin::test
