#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>

// Runs a test body inside fresh network namespaces, so that it may bind the real port range, send
// multicast and use its own addresses without touching the machine's network.
//
// The test process re-executes its own binary for just the current test inside the namespaces (through
// `unshare`, in a new user namespace when it can, else as root), waits for it and passes or fails with
// its result, printing its output on a failure. In the re-executed child the macro sets nothing up
// itself: the namespaces were made by a shell before the binary started, so no Qt thread is ever forked.
//
// Every namespace has lo up with multicast on and IPv6 duplicate address detection off. A veth pair
// lan0 (10.77.0.1/24) and lan1 (10.77.0.2/24) joins:
//   - TOVRIN_IN_NETWORK_NAMESPACE(): both ends in the one namespace the body runs in;
//   - TOVRIN_IN_TWO_NETWORK_NAMESPACES(side): one end in each of two namespaces. The body runs twice at
//     once, a process in each, talking only over the pair; `side` tells which end the process holds.
//   - TOVRIN_IN_THREE_NETWORK_NAMESPACES(side): three namespaces holding lan0, lan1 and lan2 (10.77.0.3/24),
//     joined by a bridge as by one switch. The body runs three times at once, a process in each.
// Where namespaces cannot be made at all, the test is skipped with the reason.

namespace tovrin::test {

enum class NetnsLayout { oneNamespace, twoNamespaces, threeNamespaces };

// Which end of the veth pair the running body's namespace holds.
enum class NetnsSide { both, lan0, lan1, lan2 };

inline constexpr const char* kNetnsLan0Address = "10.77.0.1";
inline constexpr const char* kNetnsLan1Address = "10.77.0.2";
inline constexpr const char* kNetnsLan2Address = "10.77.0.3";

struct NetnsOutcome {
    enum class Kind {
        child,   // this process is the one inside the namespace: go on with the body
        passed,  // the body passed inside the namespace
        failed,  // it failed there (or the namespace could not be set up): `report` says why
        skipped, // namespaces are impossible here, or the body skipped itself: `report` says why
    };
    Kind kind = Kind::failed;
    NetnsSide side = NetnsSide::both;
    QString report;
};

// The parent's side of the macros: re-executes `testName` ("Suite.Name") in the namespaces and reports.
// In the child (the side is marked in the environment) it returns Kind::child at once. `extraEnvironment`
// is passed on to the child.
NetnsOutcome runInNetworkNamespaces(NetnsLayout layout, const QString& testName,
                                    const QList<QPair<QString, QString>>& extraEnvironment = {});

// The full GoogleTest name of the running test.
QString currentTestName();

// A rendezvous between the processes of the two- and three-namespace forms (they share the file system):
// one marks a named point reached, the other waits until it is, in real time, up to `timeout`.
void netnsMarkReady(const QString& name);
bool netnsAwaitReady(const QString& name, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Whether the point is marked, without waiting: for a body that must keep its event loop running while
// it waits for the other side.
bool netnsIsReady(const QString& name);

} // namespace tovrin::test

#define TOVRIN_NETNS_FINISH_PARENT_(outcome)                                                                           \
    if ((outcome).kind == ::tovrin::test::NetnsOutcome::Kind::skipped) {                                               \
        GTEST_SKIP() << (outcome).report.toStdString();                                                                \
    }                                                                                                                  \
    if ((outcome).kind == ::tovrin::test::NetnsOutcome::Kind::failed) {                                                \
        ADD_FAILURE() << (outcome).report.toStdString();                                                               \
    }                                                                                                                  \
    if ((outcome).kind != ::tovrin::test::NetnsOutcome::Kind::child) {                                                 \
        return;                                                                                                        \
    }

// At the top of a test body: the rest of the body runs in one namespace holding both ends of the pair.
#define TOVRIN_IN_NETWORK_NAMESPACE()                                                                                  \
    do {                                                                                                               \
        const ::tovrin::test::NetnsOutcome tovrinNetnsOutcome_ = ::tovrin::test::runInNetworkNamespaces(               \
            ::tovrin::test::NetnsLayout::oneNamespace, ::tovrin::test::currentTestName());                             \
        TOVRIN_NETNS_FINISH_PARENT_(tovrinNetnsOutcome_)                                                               \
    } while (false)

// At the top of a test body: the rest runs twice, in two namespaces; declares `const NetnsSide side`.
#define TOVRIN_IN_TWO_NETWORK_NAMESPACES(side)                                                                         \
    const ::tovrin::test::NetnsOutcome tovrinNetnsOutcome_ = ::tovrin::test::runInNetworkNamespaces(                   \
        ::tovrin::test::NetnsLayout::twoNamespaces, ::tovrin::test::currentTestName());                                \
    TOVRIN_NETNS_FINISH_PARENT_(tovrinNetnsOutcome_)                                                                   \
    const ::tovrin::test::NetnsSide side = tovrinNetnsOutcome_.side

// At the top of a test body: the rest runs three times, in three namespaces; declares `const NetnsSide side`.
#define TOVRIN_IN_THREE_NETWORK_NAMESPACES(side)                                                                       \
    const ::tovrin::test::NetnsOutcome tovrinNetnsOutcome_ = ::tovrin::test::runInNetworkNamespaces(                   \
        ::tovrin::test::NetnsLayout::threeNamespaces, ::tovrin::test::currentTestName());                              \
    TOVRIN_NETNS_FINISH_PARENT_(tovrinNetnsOutcome_)                                                                   \
    const ::tovrin::test::NetnsSide side = tovrinNetnsOutcome_.side
