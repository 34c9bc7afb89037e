/*
 * Turns the messages of a host event channel into NativeNetworkEvent values on a stream, and asks
 * the host about a firewall rule over a method channel. startListening opens one Session per
 * subscription, whose callbacks feed handleNativeEvent, handleStreamError and handleStreamDone;
 * these share m_session and m_listening. A message that cannot be read is logged and dropped, and
 * the subscription stays in place. ensureFirewallRule races the host's reply against a timer and
 * turns expected failures into a FirewallRuleStatus with an error text, while an answer of the
 * wrong shape is thrown.
 */
#include "features/native_network/data/native_network_diagnostics_service_impl.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/channels/channel_value.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"

#include <QMetaType>
#include <QVariantMap>

#include <optional>

namespace tovrin {

namespace {

// What the fill-in and the log lines name as the reporting platform when the host names none.
const QString kDefaultEventPlatform = QStringLiteral("windows");
const QString kFirewallMethod = QStringLiteral("ensureFirewallRule");
// A refused start with this code is logged as a warning about a missing channel; other codes are
// logged as an error.
const QString kMissingHandlerCode = QStringLiteral("notImplemented");

// Null can come as an invalid QVariant or as one that holds nullptr, so both are checked.
bool isNullChannelValue(const QVariant& value) {
    return !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
}

// A status for an expected failure of the channel: nothing present, the defaults elsewhere.
FirewallRuleStatus failedFirewallStatus(const QString& error, std::optional<QString> inspection = std::nullopt) {
    FirewallRuleStatus status;
    status.present = false;
    // Stays unset except for the time-out, which passes "none".
    status.inspection = std::move(inspection);
    status.error = error;
    return status;
}

// Hands the host's reply to whoever still waits for it; a reply after the time-out is dropped.
QCoro::Task<void> forwardFirewallReply(QCoro::Task<MethodResult> call, Completer<std::optional<MethodResult>> reply) {
    MethodResult result = co_await std::move(call);
    // The timer in ensureFirewallRule may have completed it first, and it must not be completed
    // twice.
    if (!reply.isCompleted()) {
        reply.complete(std::optional<MethodResult>(std::move(result)));
    }
}

} // namespace

// One subscription to the event channel. An error that arrives before any event is judged one turn
// later: when the stream ended right after it, the host refused the subscription; otherwise it was an
// error on a running stream.
struct NativeNetworkDiagnosticsServiceImpl::Session {
    Subscription subscription;
    // Stays true for the rest of the session, so later errors are reported without the wait of one
    // turn.
    bool sawEvent = false;
    // Set by handleStreamDone and read by the judgement posted in handleStreamError.
    bool ended = false;
    // Whoever reports the waiting error empties this, so it is told once.
    std::optional<ChannelError> pendingStartError;
};

// Both channels are fetched by name here, but nothing is subscribed before startListening; the
// messenger itself is not kept.
NativeNetworkDiagnosticsServiceImpl::NativeNetworkDiagnosticsServiceImpl(
    const std::shared_ptr<ChannelMessenger>& messenger, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<WallClock> clock, Options options)
    : m_eventChannel(messenger->eventChannel(options.eventChannelName)),
      m_methodChannel(messenger->methodChannel(options.methodChannelName)), m_scheduler(std::move(scheduler)),
      m_clock(std::move(clock)), m_asksHostAboutFirewall(options.asksHostAboutFirewall),
      m_log(AppLogger::tag(QString::fromLatin1(kLogTag))) {}

NativeNetworkDiagnosticsServiceImpl::NativeNetworkDiagnosticsServiceImpl(
    const std::shared_ptr<ChannelMessenger>& messenger, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<WallClock> clock)
    : NativeNetworkDiagnosticsServiceImpl(messenger, std::move(scheduler), std::move(clock), Options{}) {}

NativeNetworkDiagnosticsServiceImpl::~NativeNetworkDiagnosticsServiceImpl() = default;

QCoro::Task<void> NativeNetworkDiagnosticsServiceImpl::startListening() {
    // A second call while listening does nothing. Once the current stream has ended,
    // handleStreamDone clears the flag and a new call subscribes again.
    if (m_listening) {
        co_return;
    }
    // No session is made and m_listening stays false, so a later call checks again.
    if (!m_eventChannel->hasStreamHandler()) {
        logMissingEventChannel(QStringLiteral("No stream handler on channel ") + m_eventChannel->name());
        co_return;
    }
    auto session = std::make_shared<Session>();
    // The session owns the subscription, so callbacks that held it strongly could keep it alive in
    // a cycle. A failed lock also means that the session was replaced or the service destroyed,
    // and `this` is then left untouched.
    const std::weak_ptr<Session> weak = session;
    // Replacing the session drops the old subscription; the new one is the only one fed from now on.
    m_session = session;
    session->subscription = m_eventChannel->receiveBroadcastStream().listen(
        [this, weak](const QVariant& message) {
            if (auto current = weak.lock()) {
                current->sawEvent = true;
                // An event proves that the stream runs, so a waiting error was no refused start.
                // It is reported before the event is handled, which keeps the log in order, and
                // emptying it makes the posted judgement return early.
                if (current->pendingStartError) {
                    reportStreamError(current, *std::exchange(current->pendingStartError, std::nullopt));
                }
                handleNativeEvent(message);
            }
        },
        [this, weak](const ChannelError& error) {
            if (auto current = weak.lock()) {
                handleStreamError(current, error);
            }
        },
        [this, weak] {
            if (auto current = weak.lock()) {
                handleStreamDone(current);
            }
        });
    m_listening = true;
    m_log->i(QStringLiteral("Started listening for native network events"), Json{{"platform", kDefaultEventPlatform}});
}

void NativeNetworkDiagnosticsServiceImpl::logMissingEventChannel(const QString& message) {
    m_log->w(QStringLiteral("Native network event channel is not registered on this platform"),
             Json{{"platform", kDefaultEventPlatform}, {"error", message}});
}

void NativeNetworkDiagnosticsServiceImpl::handleStreamError(const std::shared_ptr<Session>& session,
                                                            const ChannelError& error) {
    // After an event, or while another error is waiting, there is nothing to judge and the error
    // is reported at once.
    if (session->sawEvent || session->pendingStartError) {
        reportStreamError(session, error);
        return;
    }
    session->pendingStartError = error;
    const std::weak_ptr<Session> weak = session;
    // The end of the stream may still follow, so the verdict waits for the next turn. An error
    // "notImplemented" followed by the end before that turn is logged as a missing channel; the
    // same error with the stream still open is logged as a stream error.
    postToEventLoop(
        [this, weak] {
            auto current = weak.lock();
            // The session is gone, or an event has already had the error reported.
            if (!current || !current->pendingStartError) {
                return;
            }
            const ChannelError startError = *std::exchange(current->pendingStartError, std::nullopt);
            if (!current->ended) {
                reportStreamError(current, startError);
            } else if (startError.code == kMissingHandlerCode) {
                logMissingEventChannel(startError.message);
            } else {
                m_log->e(QStringLiteral("Failed to start native network listener"), Json(),
                         LogError(ChannelException(startError)));
            }
        },
        QStringLiteral("native network listener start"));
}

void NativeNetworkDiagnosticsServiceImpl::reportStreamError(const std::shared_ptr<Session>&,
                                                            const ChannelError& error) {
    m_log->e(QStringLiteral("Native network event stream error"), Json(), LogError(ChannelException(error)));
}

void NativeNetworkDiagnosticsServiceImpl::handleStreamDone(const std::shared_ptr<Session>& session) {
    session->ended = true;
    // The end of a replaced session must not mark the newer subscription as closed.
    if (session == m_session) {
        m_listening = false;
    }
    // A refused start is told by the pending judgement instead.
    if (!session->pendingStartError) {
        m_log->i(QStringLiteral("Native network event stream closed"));
    }
}

// Accepts a map or a text that holds a JSON object; other types are logged and dropped.
void NativeNetworkDiagnosticsServiceImpl::handleNativeEvent(const QVariant& message) {
    try {
        Json map;
        if (const std::optional<QVariantMap> fields = channelValueAsTextKeyedMap(message)) {
            map = channelValueToJson(*fields);
        } else if (message.metaType().id() == QMetaType::QString) {
            map = parseJson(message.toString());
            // A text such as [1, 2] is valid JSON but has no named fields; the exception ends in
            // the catch below.
            if (!map.is_object()) {
                throw FormatException(QStringLiteral("A native network event text must hold a JSON object"));
            }
        } else {
            // An invalid QVariant has no type name, so null is named by hand.
            const char* typeName = isNullChannelValue(message) ? "Null" : message.typeName();
            m_log->w(QStringLiteral("Unexpected native event type: ") + QString::fromUtf8(typeName));
            return;
        }
        // Read once, so that the filled-in timestamp and the fallback given to fromJson are the
        // same instant.
        const DateTime now = m_clock->now();
        // The readers of known event kinds throw when platform or timestamp is missing, so absent
        // keys are filled in first and the host's own values are kept.
        if (!map.contains("platform")) {
            map["platform"] = kDefaultEventPlatform;
        }
        if (!map.contains("timestamp")) {
            map["timestamp"] = now.toLocal().toIso8601String();
        }
        m_events.add(NativeNetworkEvent::fromJson(map, now));
    } catch (...) {
        m_log->e(QStringLiteral("Failed to parse native network event"), Json(), LogError(std::current_exception()));
    }
}

QCoro::Task<FirewallRuleStatus> NativeNetworkDiagnosticsServiceImpl::ensureFirewallRule(int startPort, int endPort,
                                                                                        bool promptIfMissing) {
    // Neither the channel nor the timer is used in this case.
    if (!m_asksHostAboutFirewall) {
        FirewallRuleStatus open;
        open.present = true;
        co_return open;
    }
    // Kept here: the service may be asked again while this request still waits.
    const std::shared_ptr<TaggedLogger> log = m_log;
    // Copied before the wait, like the logger: after the co_await below the code uses locals and
    // constants, no members.
    const QString channelName = m_methodChannel->name();

    QVariantMap arguments;
    arguments.insert(QStringLiteral("startPort"), startPort);
    arguments.insert(QStringLiteral("endPort"), endPort);
    arguments.insert(QStringLiteral("promptIfMissing"), promptIfMissing);
    // Completed with the host's result by forwardFirewallReply or with an empty optional by the
    // timer, whichever comes first.
    Completer<std::optional<MethodResult>> reply;
    auto call = m_methodChannel->invokeMethod(kFirewallMethod, arguments);
    detach(forwardFirewallReply(std::move(call), reply), QStringLiteral("ensureFirewallRule reply"));
    const Timer timeout = m_scheduler->singleShot(kFirewallReplyTimeout, [reply]() mutable {
        if (!reply.isCompleted()) {
            reply.complete(std::optional<MethodResult>());
        }
    });
    auto waiting = reply.future();
    const std::optional<MethodResult> result = co_await std::move(waiting);

    // Empty means that the timer came first, 150 seconds after the request.
    if (!result) {
        log->w(QStringLiteral("ensureFirewallRule did not answer in time"),
               Json{{"timeoutSeconds", kFirewallReplyTimeout.count()}});
        co_return failedFirewallStatus(QStringLiteral("timeout"), QStringLiteral("none"));
    }
    if (result->isNotImplemented()) {
        const MissingPluginException missing(QStringLiteral("No implementation found for method ") + kFirewallMethod +
                                             QStringLiteral(" on channel ") + channelName);
        log->w(QStringLiteral("Native firewall channel is not registered on this platform"),
               Json{{"platform", kDefaultEventPlatform}, {"error", missing.message()}});
        co_return failedFirewallStatus(QStringLiteral("missing_plugin"));
    }
    if (result->isError()) {
        log->e(QStringLiteral("ensureFirewallRule failed"), Json{{"code", result->error().code}},
               LogError(ChannelException(result->error())));
        // The host's own code becomes the error text, next to the fixed words "timeout",
        // "missing_plugin" and "null_result" used here.
        co_return failedFirewallStatus(result->error().code);
    }
    if (isNullChannelValue(result->value())) {
        co_return failedFirewallStatus(QStringLiteral("null_result"));
    }
    const std::optional<QVariantMap> fields = channelValueAsTextKeyedMap(result->value());
    // An answer that is neither null nor a map is thrown to the awaiting caller instead of
    // becoming a status.
    if (!fields) {
        throw FormatException(QStringLiteral("ensureFirewallRule answered with %1, not a map")
                                  .arg(QString::fromUtf8(result->value().typeName())));
    }
    co_return FirewallRuleStatus::fromMap(channelValueToJson(*fields));
}

} // namespace tovrin
