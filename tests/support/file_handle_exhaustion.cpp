/*
 * Lowers the soft handle limit, fills the free slots beneath it, and remembers both changes so
 * release() can undo them.
 */
#include "support/file_handle_exhaustion.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tovrin::test {

namespace {

#ifdef Q_OS_UNIX
// Starts from 2, the standard error handle, which is also the answer when the folder cannot be
// opened. The handle used for the listing may count too; closing it leaves a slot for the
// constructor to fill.
int highestOpenHandle() {
    int highest = 2;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(folder)) {
            bool ok = false;
            const int handle = QByteArray(entry->d_name).toInt(&ok);
            if (ok && handle > highest) {
                highest = handle;
            }
        }
        closedir(folder);
    }
    return highest;
}
#endif

} // namespace

FileHandleExhaustion::FileHandleExhaustion() {
#ifdef Q_OS_UNIX
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    m_softLimit = static_cast<unsigned long long>(limit.rlim_cur);
    struct rlimit lowered = limit;
    // The limit is one above the highest usable number: with 7 open as the highest, a limit of 8
    // allows 0 to 7.
    lowered.rlim_cur = static_cast<rlim_t>(highestOpenHandle() + 1);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) {
        m_softLimit.reset();
        return;
    }
    // Handles below the new limit that are free now are taken too.
    for (;;) {
        const int copy = ::dup(0);
        if (copy < 0) {
            break;
        }
        m_held.push_back(copy);
    }
    m_active = true;
#endif
}

FileHandleExhaustion::~FileHandleExhaustion() {
    release();
}

void FileHandleExhaustion::release() {
#ifdef Q_OS_UNIX
    for (const int handle : m_held) {
        ::close(handle);
    }
    m_held.clear();
    // Emptied once restored, so the destructor can follow an explicit release() without setting
    // the limit again.
    if (m_softLimit) {
        struct rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(*m_softLimit);
        setrlimit(RLIMIT_NOFILE, &limit);
        m_softLimit.reset();
    }
    m_active = false;
#endif
}

} // namespace tovrin::test
