#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tovrin::host {

// What to look for in the system journal about one earlier process, and how much of it to read.
struct JournalQuery {
    std::int64_t pid = 0;
    // Microseconds since the epoch, inclusive.
    std::int64_t coredumpFromUs = 0;
    std::int64_t coredumpToUs = 0;
    std::int64_t kernelFromUs = 0;
    std::int64_t kernelToUs = 0;
    int maxEntries = 200;
    std::chrono::milliseconds maxTime{2000};
};

struct JournalFindings {
    bool readable = false;
    struct Coredump {
        int signal = 0;
        std::int64_t timeUs = 0;
    };
    std::optional<Coredump> coredump;
    // A kernel line "Killed process <pid> (" (the out-of-memory killer).
    std::optional<std::int64_t> kernelKillTimeUs;
};

// Reads the system journal; read-only.
class JournalReader {
public:
    virtual ~JournalReader() = default;
    virtual JournalFindings find(const JournalQuery& query) = 0;
};

// At start-up, before any window: when the previous run left its ".session_active" marker without saying
// how it ended and without a CRASH record, looks in the journal for what ended it, and appends one line
// to "last_crash.txt" for the application to report (nothing when the journal cannot be read):
// "OSKILL source=coredump signal=SIGSEGV pid=… time=…", "OSKILL source=kernel-oom pid=… time=…" or, when
// the machine has booted since, "OSKILL source=boot pid=… time=…".
class PreviousRunScan {
public:
    static constexpr const char* kMarkerFileName = ".session_active";
    static constexpr const char* kRecordFileName = "last_crash.txt";
    static constexpr const char* kUnreadable = "unreadable";
    // Of a marker or record file no more is read: a larger one is not ours.
    static constexpr qint64 kMaxFileBytes = 64 * 1024;
    // A core dump is looked for from the run's start to this long after its last heartbeat; a kernel
    // line from kKernelBefore before to kKernelAfter after it.
    static constexpr std::chrono::seconds kCoredumpAfter{60};
    static constexpr std::chrono::seconds kKernelBefore{5};
    static constexpr std::chrono::seconds kKernelAfter{15};

    struct Result {
        // Whether the journal was looked at.
        bool scanned = false;
        // Whether it could be read (only when scanned).
        bool readable = false;
        // The line appended, without its line end.
        std::optional<QByteArray> line;
    };

    // currentBootId: the running boot's id, empty when unknown.
    static Result run(const QString& recordFolder, const QString& currentBootId, JournalReader& reader);

    // "SIGSEGV" for 11 and so on; "SIG<number>" for a signal without a name here.
    static QByteArray signalName(int signal);
    // Whether the process with that id is this program (the run that wrote the marker still runs).
    static bool isThisProgramRunningAs(std::int64_t pid);
    // The running boot's id, from /proc; empty when it cannot be read.
    static QString readCurrentBootId();
};

} // namespace tovrin::host
