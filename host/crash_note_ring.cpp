/*
 * Keeps the latest notes in a ring of fixed slots, which writers claim through one atomic counter.
 * A writer marks its slot incomplete, fills it and then publishes the note's number. The reader
 * walks the last numbers in order and skips a slot whose published number does not match.
 */
#include "crash_note_ring.h"

namespace tovrin::host {

void CrashNoteRing::add(const char* text, std::size_t length) noexcept {
    if (text == nullptr) {
        return;
    }
    if (length > kNoteBytes) {
        length = kNoteBytes;
        // Back to the first byte of the character that would be split.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    const std::uint64_t number = m_next.fetch_add(1);
    Slot& slot = m_slots[number % kSlots];
    slot.sequence.store(0);
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        slot.bytes[i] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    slot.length.store(length);
    slot.sequence.store(number + 1);
}

std::size_t CrashNoteRing::copyOut(char* target, std::size_t capacity) const noexcept {
    if (target == nullptr) {
        return 0;
    }
    const std::uint64_t end = m_next.load();
    // With 35 notes added, begin is 5 and the numbers 5 to 34 are read.
    const std::uint64_t begin = end > kSlots ? end - kSlots : 0;
    std::size_t written = 0;
    for (std::uint64_t number = begin; number < end; ++number) {
        const Slot& slot = m_slots[number % kSlots];
        if (slot.sequence.load() != number + 1) {
            continue; // being written, or already replaced by a newer note
        }
        const std::size_t length = slot.length.load();
        // The + 1 counts the line end; the first note that does not fit ends the copy.
        if (length > kNoteBytes || written + length + 1 > capacity) {
            break;
        }
        for (std::size_t i = 0; i < length; ++i) {
            target[written + i] = slot.bytes[i];
        }
        written += length;
        target[written++] = '\n';
    }
    return written;
}

} // namespace tovrin::host
