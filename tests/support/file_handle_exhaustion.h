#pragma once

#include <optional>
#include <vector>

namespace tovrin::test {

// Runs this process out of file handles for as long as it lives, as a flood of connections would: the
// soft limit is lowered to just above what is open now and the rest is filled with copies of standard
// input, so the next socket or file fails with "too many open files". The destructor closes them and
// puts the limit back. Where there is no such limit (not Unix), `active()` is false and nothing changes.
class FileHandleExhaustion {
public:
    FileHandleExhaustion();
    ~FileHandleExhaustion();
    FileHandleExhaustion(const FileHandleExhaustion&) = delete;
    FileHandleExhaustion& operator=(const FileHandleExhaustion&) = delete;

    bool active() const { return m_active; }
    // Gives the handles and the limit back now.
    void release();

private:
    bool m_active = false;
    std::optional<unsigned long long> m_softLimit;
    std::vector<int> m_held;
};

} // namespace tovrin::test
