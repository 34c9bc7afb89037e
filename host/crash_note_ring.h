#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tovrin::host {

// The last kSlots notes (breadcrumbs) the application handed over, each cut to kNoteBytes, in fixed
// storage: adding and copying out allocate nothing and take no lock, so a crash handler can copy them.
// A note being added while a crash copies may come out torn or be left out; nothing else is lost.
class CrashNoteRing {
public:
    static constexpr std::size_t kSlots = 30;
    static constexpr std::size_t kNoteBytes = 256;
    // Enough for every note and its line end.
    static constexpr std::size_t kTextCapacity = kSlots * (kNoteBytes + 1);

    // Any thread. Line breaks become spaces so that each note stays one line; a longer note is cut
    // without splitting a UTF-8 character.
    void add(const char* text, std::size_t length) noexcept;
    // The notes, oldest first, one per line, into target; returns the number of bytes written.
    std::size_t copyOut(char* target, std::size_t capacity) const noexcept;

private:
    struct Slot {
        // The note's sequence number + 1 once complete; 0 while it is written.
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::size_t> length{0};
        char bytes[kNoteBytes];
    };

    Slot m_slots[kSlots];
    std::atomic<std::uint64_t> m_next{0};
};

} // namespace tovrin::host
