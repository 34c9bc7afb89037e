#pragma once

#include "core/error/exceptions.h"
#include "core/util/stream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace tovrin {

// The system's DNS-SD service as the mDNS back-end sees it: a browser for one service type that also
// resolves the instances it found, and a broadcast that publishes one service. On Linux it is the
// Avahi daemon; tests use a fake.

// TXT attributes in record order; a received record may repeat a key (the first counts).
using DnsSdAttributes = QList<std::pair<QString, QString>>;

// A service as the plug-in reports or publishes it.
struct DnsSdService {
    // The instance name ("velk-sync-<id>", possibly with a collision suffix).
    QString name;
    // "_velk-sync._tcp"
    QString type;
    int port = 0;
    // Host addresses as text, of any family; the first is the plug-in's host address.
    QStringList hostAddresses;
    DnsSdAttributes attributes;

    bool operator==(const DnsSdService&) const = default;
};

// A failure the plug-in reports. Its text names the cause; the back-end classifies errors by what the
// text contains (see the Linux adapter for the texts it chooses).
class DnsSdError : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// A resolve was asked of a browser that is not ready (not initialised, or stopped).
class DnsSdNotReadyError : public DnsSdError {
public:
    using DnsSdError::DnsSdError;
};

struct DnsSdBrowseEvent {
    enum class Kind {
        serviceFound,
        serviceResolved,
        serviceUpdated,
        serviceLost,
        // A resolve failed; the plug-in could not tell which.
        resolveFailed,
        discoveryStarted,
        discoveryStopped,
        // A diagnostic of the plug-in's own, named by `id` ("discoveryServiceResolveFailedNamed" with the
        // service whose resolve failed, "nsdOutstanding" with the outstanding requests as attributes).
        generic,
    };

    Kind kind = Kind::generic;
    std::optional<DnsSdService> service;
    QString id;

    bool operator==(const DnsSdBrowseEvent&) const = default;
};

// Browses one service type. Events and errors (as `DnsSdError`) arrive on one stream; an error does not
// end it.
class DnsSdBrowser {
public:
    virtual ~DnsSdBrowser() = default;

    // Makes the browser ready; throws a `DnsSdError` when the system's service cannot be reached.
    virtual QCoro::Task<void> initialize() = 0;
    virtual bool isReady() const = 0;
    virtual Stream<DnsSdBrowseEvent> events() const = 0;
    virtual QCoro::Task<void> start() = 0;
    // A discoveryStopped event confirms the stop.
    virtual QCoro::Task<void> stop() = 0;
    // Asks for the host, port and TXT of a found instance (the name and type of `service` count); the
    // answer comes later as a resolved, updated or resolve-failed event. Throws `DnsSdNotReadyError`
    // when the browser is not ready, another `DnsSdError` when the request cannot be made.
    virtual void resolve(const DnsSdService& service) = 0;
};

struct DnsSdBroadcastEvent {
    enum class Kind {
        // The service is registered under the requested name.
        started,
        // The name was in use: the service is registered under `newName` instead.
        nameTaken,
        stopped,
    };

    Kind kind = Kind::started;
    QString newName;

    bool operator==(const DnsSdBroadcastEvent&) const = default;
};

// Publishes one service. Its events and its errors (as `DnsSdError`, also after a confirmed start: the
// responder withdrew the registration) arrive on one stream.
class DnsSdBroadcast {
public:
    virtual ~DnsSdBroadcast() = default;

    virtual QCoro::Task<void> initialize() = 0;
    // None when the plug-in reports no registration result: the start counts as confirmed.
    virtual std::optional<Stream<DnsSdBroadcastEvent>> events() const = 0;
    virtual QCoro::Task<void> start() = 0;
    // A stopped event confirms the stop.
    virtual QCoro::Task<void> stop() = 0;
};

class DnsSdPlugin {
public:
    virtual ~DnsSdPlugin() = default;

    virtual std::shared_ptr<DnsSdBrowser> createBrowser(const QString& serviceType) = 0;
    virtual std::shared_ptr<DnsSdBroadcast> createBroadcast(const DnsSdService& service) = 0;
};

} // namespace tovrin
