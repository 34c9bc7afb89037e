#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// The process's limit on open files (file handles, sockets). Desktop sessions often start programs
// with a soft limit of 1024, far below what the system allows; a busy LAN would run into it first.
struct OpenFileLimit {
    // What a raise did: the soft limit before and after, the hard limit, and why it failed.
    struct Raise {
        quint64 before = 0;
        quint64 after = 0;
        quint64 hard = 0;
        std::optional<QString> error;
    };

    // Raises the soft limit to the hard one (within what the kernel allows one process). None where the
    // platform has no such limit.
    static std::optional<Raise> raiseToHardLimit();
    // The soft limit now; none where unknown.
    static std::optional<quint64> current();
    // Files this process holds open now; none where it cannot be counted.
    static std::optional<qint64> openCount();

    // What a socket operation failing for lack of resources ran out of, for a log line: "too many open
    // files (1024 of 1024)" when the limit is (nearly) reached, else "out of memory or network buffers".
    static QString describeShortage();
};

} // namespace tovrin
