#pragma once

#include <QString>
#include <QStringList>

// Making the network namespaces of the network tests and benchmarks: the unshare call this machine
// allows and the script that builds the veth pair inside. Free of GoogleTest, so programs other than
// the test binaries can use it.

namespace tovrin::test {

// The environment variable that tells a process inside which end of the pair it holds.
inline constexpr const char* kSideVariable = "TOVRIN_NETNS_SIDE";
// The environment variable naming the folder both sides share (their rendezvous files and logs).
inline constexpr const char* kSharedDirVariable = "TOVRIN_NETNS_SHARED_DIR";

struct NetnsUnshare {
    QStringList arguments; // unshare and its flags; empty: namespaces are impossible here
    QString reason;
};

// Probed once per process.
const NetnsUnshare& netnsUnshare();

// A tool in PATH or in the system's sbin folders; empty when not installed.
QString findNetnsTool(const QString& name);

// The arguments of unshare (after netnsUnshare().arguments.first()) that build `namespaces` (1 to 3)
// network namespaces with lo and the link lan0 (10.77.0.1/24), lan1 (10.77.0.2/24) and, for three, lan2
// (10.77.0.3/24): one namespace holds both ends of the veth pair lan0–lan1; two hold one end each; three
// hold one of lan0, lan1, lan2 each, joined by a bridge as by a switch. `command` runs there (once per
// namespace for two and three, each with its side in kSideVariable and its output in <sharedDir>/<side>.log).
QStringList netnsLaunchArguments(int namespaces, const QString& sharedDir, const QStringList& command);

} // namespace tovrin::test
