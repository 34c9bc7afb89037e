#include "core/infrastructure/app/open_file_limit.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#endif

namespace tovrin {

namespace {

// Within this many of the limit, a shortage is taken for the limit: a few files may close meanwhile.
constexpr qint64 kNearLimitMargin = 16;

#ifdef Q_OS_LINUX
// The most one process may be given, also when the hard limit says "unlimited".
std::optional<quint64> perProcessCeiling() {
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 value = file.readAll().trimmed().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}
#endif

} // namespace

std::optional<OpenFileLimit::Raise> OpenFileLimit::raiseToHardLimit() {
#ifdef Q_OS_UNIX
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return Raise{0, 0, 0, QString::fromLocal8Bit(std::strerror(errno))};
    }
    Raise raise{static_cast<quint64>(limit.rlim_cur), static_cast<quint64>(limit.rlim_cur),
                static_cast<quint64>(limit.rlim_max), std::nullopt};
    rlim_t target = limit.rlim_max;
#ifdef Q_OS_LINUX
    if (target == RLIM_INFINITY) {
        if (const auto ceiling = perProcessCeiling()) {
            target = static_cast<rlim_t>(*ceiling);
        }
    }
#endif
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= target) {
        return raise;
    }
    struct rlimit raised = limit;
    raised.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        raise.error = QString::fromLocal8Bit(std::strerror(errno));
        return raise;
    }
    raise.after = static_cast<quint64>(target);
    return raise;
#else
    return std::nullopt;
#endif
}

std::optional<quint64> OpenFileLimit::current() {
#ifdef Q_OS_UNIX
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::nullopt;
    }
    return static_cast<quint64>(limit.rlim_cur);
#else
    return std::nullopt;
#endif
}

std::optional<qint64> OpenFileLimit::openCount() {
#ifdef Q_OS_LINUX
    // Listing the folder holds one more handle while it is read; it is not counted.
    // Without a handle to spare the folder cannot even be listed: then none.
    const qint64 entries =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    return entries > 0 ? std::optional<qint64>(entries - 1) : std::nullopt;
#else
    return std::nullopt;
#endif
}

QString OpenFileLimit::describeShortage() {
    const std::optional<qint64> open = openCount();
    const std::optional<quint64> limit = current();
    if (open && limit) {
        const QString counts = QStringLiteral("%1 of %2").arg(*open).arg(*limit);
        if (*open + kNearLimitMargin >= static_cast<qint64>(*limit)) {
            return QStringLiteral("too many open files (%1)").arg(counts);
        }
        return QStringLiteral("out of memory or network buffers (%1 files open)").arg(counts);
    }
    if (limit) {
        // Not even the list of open files could be read.
        return QStringLiteral("too many open files (the limit is %1)").arg(*limit);
    }
    return QStringLiteral("too many open files or out of memory");
}

} // namespace tovrin
