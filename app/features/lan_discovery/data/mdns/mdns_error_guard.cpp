/*
 * Recognises one kind of StateError by its message, counts and logs it, and returns true so that
 * the caller can treat it as handled; other errors give false and leave the counters alone. Errors
 * held in an exception_ptr are rethrown to reach the exception and then take the same path. The
 * free guard functions share one process-wide guard, and with it the burst window and the session
 * total.
 */
#include "features/lan_discovery/data/mdns/mdns_error_guard.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"

namespace tovrin {

namespace {

std::shared_ptr<MdnsErrorGuard>& processGuardSlot() {
    static std::shared_ptr<MdnsErrorGuard> guard;
    return guard;
}

// Calls f inside the handler, where the exception is sure to be alive. A null pointer or something
// not derived from std::exception gives false.
template <typename F>
bool withException(const std::exception_ptr& error, F&& f) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return f(e);
    } catch (...) {
        return false;
    }
}

} // namespace

MdnsErrorGuard::MdnsErrorGuard(std::shared_ptr<const WallClock> clock, std::shared_ptr<TaggedLogger> logger)
    : m_clock(std::move(clock)), m_log(std::move(logger)) {}

bool MdnsErrorGuard::guard(const std::exception& error) {
    if (!isMdnsCloseAfterCloseStateError(error)) {
        return false;
    }
    const DateTime now = m_clock->now().toUtc();
    ++m_suppressedTotal;
    // The window runs from its first error and does not slide: an error exactly kWindow later
    // still counts, a later one opens a new window at 1.
    if (!m_windowStart || now.difference(*m_windowStart) > kWindow) {
        m_windowStart = now;
        m_burstCount = 1;
    } else {
        ++m_burstCount;
    }
    // Measured from the last warning, not the window, so a new burst soon after one is logged at
    // debug level only.
    const bool warnedRecently = m_lastBurstWarning && now.difference(*m_lastBurstWarning) < kWarningQuiet;
    const QString text = QString::fromUtf8(error.what());
    if (m_burstCount < kBurstThreshold || warnedRecently) {
        m_log->d(QStringLiteral("Suppressed mdns post-close StateError (socket fired after controller close). Event "
                                "flow continues."),
                 Json{{"error", text}, {"suppressedThisSession", m_suppressedTotal}});
    } else {
        m_lastBurstWarning = now;
        m_log->w(QStringLiteral("mdns post-close StateError burst — the mDNS stack is churning"),
                 Json{{"inLastSeconds", kWindow.count()},
                      {"burstCount", m_burstCount},
                      {"suppressedThisSession", m_suppressedTotal},
                      {"error", text}});
    }
    return true;
}

// Builds the default guard on first use, or again after a null guard was installed. The slot owns
// the guard, so do not keep the reference across an installation.
MdnsErrorGuard& MdnsErrorGuard::process() {
    auto& slot = processGuardSlot();
    if (!slot) {
        slot =
            std::make_shared<MdnsErrorGuard>(std::make_shared<SystemWallClock>(), AppLogger::tag(QLatin1String(kTag)));
    }
    return *slot;
}

void MdnsErrorGuard::installProcessGuard(std::shared_ptr<MdnsErrorGuard> guard) {
    processGuardSlot() = std::move(guard);
}

// Matches types derived from StateError too, and finds the text anywhere in the message.
bool isMdnsCloseAfterCloseStateError(const std::exception& error) {
    const auto* stateError = dynamic_cast<const StateError*>(&error);
    return stateError && stateError->message().contains(QLatin1String(MdnsErrorGuard::kCloseAfterCloseMessage));
}

bool isMdnsCloseAfterCloseStateError(const std::exception_ptr& error) {
    return withException(error, [](const std::exception& e) { return isMdnsCloseAfterCloseStateError(e); });
}

bool guardMdnsError(const std::exception& error) {
    return MdnsErrorGuard::process().guard(error);
}

bool guardMdnsError(const std::exception_ptr& error) {
    return withException(error, [](const std::exception& e) { return guardMdnsError(e); });
}

} // namespace tovrin
