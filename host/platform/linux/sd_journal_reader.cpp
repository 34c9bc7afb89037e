/*
 * Answers one query about an earlier process with up to two walks over the system journal: first
 * for a core dump entry of its pid, then, when that walk succeeded without finding one, for a
 * kernel line that names the pid as killed. Both walks draw on one entry budget and one deadline,
 * so a long first walk leaves less for the second. The journal is opened anew for each call and
 * closed when its handle goes out of scope. An error in either walk leaves the findings empty and
 * unreadable.
 */
#include "platform/linux/sd_journal_reader.h"

#include <QByteArray>
#include <QFile>

#include <systemd/sd-journal.h>

#include <ctime>
#include <string>

namespace tovrin::host {

namespace {

// Monotonic rather than wall time, so a clock adjusted during a walk neither stretches nor cuts
// the deadline.
std::int64_t sdJournalMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The value of a field of the current entry, without its "NAME=" prefix.
std::optional<QByteArray> sdJournalField(sd_journal* journal, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0 || data == nullptr) {
        return std::nullopt;
    }
    // Copies the bytes, because sd-journal's pointer holds only until the next read or move of the
    // journal.
    const QByteArray field(static_cast<const char*>(data), static_cast<qsizetype>(length));
    const qsizetype equals = field.indexOf('=');
    // Splits at the first '=', so a value with its own '=' stays whole: "MESSAGE=a=b" gives "a=b".
    return equals < 0 ? QByteArray() : field.mid(equals + 1);
}

class SdJournalHandle {
public:
    explicit SdJournalHandle(const QString& directory) {
        if (directory.isEmpty()) {
            m_status = sd_journal_open(&m_journal, SD_JOURNAL_LOCAL_ONLY);
        } else {
            m_status = sd_journal_open_directory(&m_journal, QFile::encodeName(directory).constData(), 0);
        }
    }
    ~SdJournalHandle() {
        if (m_journal != nullptr) {
            sd_journal_close(m_journal);
        }
    }
    // A copy would close the same journal a second time.
    SdJournalHandle(const SdJournalHandle&) = delete;
    SdJournalHandle& operator=(const SdJournalHandle&) = delete;

    sd_journal* get() const { return m_status >= 0 ? m_journal : nullptr; }

private:
    sd_journal* m_journal = nullptr;
    int m_status = -1;
};

// Walks the entries matching `match` from `fromUs` on, until `toUs`, the budget, or `visit` says it found
// what it looked for. False when the journal failed while read.
template <typename Visit>
bool sdJournalWalk(sd_journal* journal, const std::string& match, std::int64_t fromUs, std::int64_t toUs,
                   int& entriesLeft, std::int64_t deadlineMs, Visit visit) {
    // Matches stay on the journal until flushed. Without this the kernel walk would keep the core
    // dump match as well, and an entry would have to meet both.
    sd_journal_flush_matches(journal);
    if (sd_journal_add_match(journal, match.data(), match.size()) < 0) {
        return false;
    }
    // The seek takes an unsigned time, so a negative start is raised to 0; cast as it is, it would
    // land far in the future.
    if (sd_journal_seek_realtime_usec(journal, static_cast<std::uint64_t>(fromUs > 0 ? fromUs : 0)) < 0) {
        return false;
    }
    while (entriesLeft > 0 && sdJournalMonotonicMs() < deadlineMs) {
        const int step = sd_journal_next(journal);
        if (step < 0) {
            return false;
        }
        if (step == 0) {
            return true;
        }
        --entriesLeft;
        std::uint64_t timeUs = 0;
        if (sd_journal_get_realtime_usec(journal, &timeUs) < 0) {
            continue;
        }
        // The wall clock can be set back, so an entry after the seek position may still carry an
        // earlier time. It is skipped but has used up one entry of the budget.
        if (static_cast<std::int64_t>(timeUs) < fromUs) {
            continue;
        }
        // The window includes its end: an entry at exactly toUs is still visited.
        if (static_cast<std::int64_t>(timeUs) > toUs) {
            return true;
        }
        if (visit(static_cast<std::int64_t>(timeUs))) {
            return true;
        }
    }
    return true;
}

} // namespace

JournalFindings SdJournalReader::find(const JournalQuery& query) {
    JournalFindings findings;
    // Taken before the journal is opened, so the time spent opening it counts too.
    const std::int64_t deadlineMs = sdJournalMonotonicMs() + query.maxTime.count();
    SdJournalHandle handle(m_directory);
    sd_journal* journal = handle.get();
    if (journal == nullptr) {
        return findings;
    }
    // A journal with no entry we may read (none kept here, or not ours to read) tells nothing.
    if (sd_journal_seek_head(journal) < 0 || sd_journal_next(journal) <= 0) {
        return findings;
    }
    // The head entry just read counts as well: of 200 entries, 199 are left for the two walks.
    int entriesLeft = query.maxEntries - 1;
    const std::string pid = std::to_string(query.pid);

    bool ok = sdJournalWalk(journal, "COREDUMP_PID=" + pid, query.coredumpFromUs, query.coredumpToUs, entriesLeft,
                            deadlineMs, [&](std::int64_t timeUs) {
                                bool isNumber = false;
                                const std::optional<QByteArray> signal = sdJournalField(journal, "COREDUMP_SIGNAL");
                                const int number = signal ? signal->toInt(&isNumber) : 0;
                                // A missing or non-numeric signal is stored as 0; the entry still
                                // counts as a core dump.
                                findings.coredump = JournalFindings::Coredump{isNumber ? number : 0, timeUs};
                                return true;
                            });
    if (ok && !findings.coredump) {
        // The closing " (" ends the number, so pid 42 is not found in "Killed process 421 (".
        const QByteArray needle = "Killed process " + QByteArray::fromStdString(pid) + " (";
        ok = sdJournalWalk(journal, "_TRANSPORT=kernel", query.kernelFromUs, query.kernelToUs, entriesLeft, deadlineMs,
                           [&](std::int64_t timeUs) {
                               const std::optional<QByteArray> message = sdJournalField(journal, "MESSAGE");
                               if (message && message->contains(needle)) {
                                   findings.kernelKillTimeUs = timeUs;
                                   return true;
                               }
                               return false;
                           });
    }
    findings.readable = ok;
    if (!ok) {
        findings.coredump.reset();
        findings.kernelKillTimeUs.reset();
    }
    return findings;
}

} // namespace tovrin::host
