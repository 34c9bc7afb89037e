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

// The arguments of unshare (after netnsUnshare().arguments.first()) that build the namespaces with lo
// and the veth pair lan0 (10.77.0.1/24) and lan1 (10.77.0.2/24), both ends in one namespace or one in
// each of two, and run `command` there (twice at once for two, each with its side in kSideVariable and
// its output in <sharedDir>/<side>.log).
QStringList netnsLaunchArguments(bool twoNamespaces, const QString& sharedDir, const QStringList& command);

} // namespace tovrin::test
