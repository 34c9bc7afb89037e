/*
 * Replaces the DNS-SD platform with objects that a test scripts and inspects. The plugin creates a
 * browser or broadcast, lets the test's hook configure it, stores it and returns it, so the test
 * and the code under test share one object. Calls from the code under test raise counters and
 * change flags; events travel the other way through the stream controller, sent by the test or as
 * automatic confirmations. A flag must be set before the call it is meant to affect, which for a
 * new object means in the hook.
 */
#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/completer.h"

#include <QList>

#include <functional>
#include <memory>

namespace tovrin::test {

// A browser whose events and errors the test sends, and which records what it was asked.
class FakeDnsSdBrowser final : public DnsSdBrowser {
public:
    explicit FakeDnsSdBrowser(QString serviceType) : type(std::move(serviceType)) {}

    QCoro::Task<void> initialize() override {
        ++initializeCalls;
        // The error text comes from a callback, and an empty callback means success. The throw
        // happens inside a coroutine, so the caller meets it when awaiting the task, and ready is
        // left unchanged.
        if (failInitialize) {
            throw DnsSdError(failInitialize());
        }
        ready = true;
        co_return;
    }
    bool isReady() const override { return ready; }
    Stream<DnsSdBrowseEvent> events() const override { return controller.stream(); }
    QCoro::Task<void> start() override {
        ++startCalls;
        started = true;
        co_return;
    }
    QCoro::Task<void> stop() override {
        ++stopCalls;
        started = false;
        // The closed check lets a browser be stopped after the test has closed its stream. With
        // confirmStops off the call still completes but no event follows, which imitates a
        // platform that stays silent.
        if (confirmStops && !controller.isClosed()) {
            controller.add(DnsSdBrowseEvent{DnsSdBrowseEvent::Kind::discoveryStopped, std::nullopt, {}});
        }
        co_return;
    }
    // This is not a coroutine, so both errors reach the caller at the call itself. The name is
    // recorded when neither check fails.
    void resolve(const DnsSdService& service) override {
        if (!ready) {
            throw DnsSdNotReadyError(QStringLiteral("Failed assertion: isReady"));
        }
        if (failResolve) {
            throw DnsSdError(failResolve());
        }
        resolved.append(service.name);
    }

    // Test side.
    void send(DnsSdBrowseEvent::Kind kind, const QString& name = {}, const DnsSdAttributes& attributes = {},
              const QStringList& addresses = {}, int port = 0) {
        DnsSdBrowseEvent event{kind, std::nullopt, {}};
        // An empty name yields an event without a service, and the port, addresses and attributes
        // are then ignored.
        if (!name.isEmpty()) {
            event.service = DnsSdService{name, type, port, addresses, attributes};
        }
        controller.add(event);
    }
    void sendGeneric(const QString& id, const std::optional<DnsSdService>& service = std::nullopt) {
        controller.add(DnsSdBrowseEvent{DnsSdBrowseEvent::Kind::generic, service, id});
    }
    void sendError(const QString& text) { controller.addError(std::make_exception_ptr(DnsSdError(text))); }
    void close() { controller.close(); }

    QString type;
    bool ready = false;
    bool started = false;
    bool confirmStops = true;
    int initializeCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    std::function<QString()> failInitialize;
    std::function<QString()> failResolve;
    QStringList resolved;
    StreamController<DnsSdBrowseEvent> controller;
};

// A broadcast that confirms or refuses as the test says.
class FakeDnsSdBroadcast final : public DnsSdBroadcast {
public:
    explicit FakeDnsSdBroadcast(DnsSdService published) : service(std::move(published)) {}

    QCoro::Task<void> initialize() override {
        ++initializeCalls;
        co_return;
    }
    std::optional<Stream<DnsSdBroadcastEvent>> events() const override {
        // Without events neither start() nor stop() sends a confirmation, whatever autoConfirm and
        // confirmStops say.
        if (!hasEvents) {
            return std::nullopt;
        }
        return controller.stream();
    }
    QCoro::Task<void> start() override {
        ++startCalls;
        if (holdStart) {
            // The platform's start call hangs until the test lets it go.
            Completer<void> gate = *holdStart;
            // The local copy lives in the coroutine frame, so changing holdStart during the wait
            // does not affect a start already held. The failure check comes afterwards, so a
            // released start can still throw.
            co_await gate.future();
        }
        if (failStart) {
            throw DnsSdError(failStart());
        }
        running = true;
        if (autoConfirm && hasEvents) {
            controller.add(DnsSdBroadcastEvent{DnsSdBroadcastEvent::Kind::started, {}});
        }
        co_return;
    }
    QCoro::Task<void> stop() override {
        ++stopCalls;
        running = false;
        // running is already false here, so a failing stop still takes the fake off the air, but
        // it sends no stopped event.
        if (failStop) {
            throw DnsSdError(failStop());
        }
        if (confirmStops && hasEvents && !controller.isClosed()) {
            controller.add(DnsSdBroadcastEvent{DnsSdBroadcastEvent::Kind::stopped, {}});
        }
        co_return;
    }

    // Test side.
    void sendEvent(DnsSdBroadcastEvent::Kind kind, const QString& newName = {}) {
        controller.add(DnsSdBroadcastEvent{kind, newName});
    }
    void sendError(const QString& text) { controller.addError(std::make_exception_ptr(DnsSdError(text))); }

    DnsSdService service;
    bool hasEvents = true;
    bool autoConfirm = true;
    bool confirmStops = true;
    bool running = false;
    int initializeCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    std::function<QString()> failStart;
    std::function<QString()> failStop;
    // While set and not completed, start() does not finish.
    std::optional<Completer<void>> holdStart;
    StreamController<DnsSdBroadcastEvent> controller;
};

// Hands out fakes and keeps every one it made, newest last.
class FakeDnsSdPlugin final : public DnsSdPlugin {
public:
    std::shared_ptr<DnsSdBrowser> createBrowser(const QString& serviceType) override {
        auto browser = std::make_shared<FakeDnsSdBrowser>(serviceType);
        // The hook runs before the append, so browser() called inside it still returns the
        // previous fake or null.
        if (configureBrowser) {
            configureBrowser(*browser);
        }
        browsers.append(browser);
        return browser;
    }
    std::shared_ptr<DnsSdBroadcast> createBroadcast(const DnsSdService& service) override {
        auto broadcast = std::make_shared<FakeDnsSdBroadcast>(service);
        if (configureBroadcast) {
            configureBroadcast(*broadcast);
        }
        // The list shares ownership, so a fake outlives its release by the code under test. Its
        // counters can be read afterwards, and a start held at its gate still has an object to
        // resume in.
        broadcasts.append(broadcast);
        return broadcast;
    }

    std::shared_ptr<FakeDnsSdBrowser> browser() const { return browsers.isEmpty() ? nullptr : browsers.last(); }
    std::shared_ptr<FakeDnsSdBroadcast> broadcast() const { return broadcasts.isEmpty() ? nullptr : broadcasts.last(); }

    // Applied to every new fake before it is handed out.
    std::function<void(FakeDnsSdBrowser&)> configureBrowser;
    std::function<void(FakeDnsSdBroadcast&)> configureBroadcast;
    QList<std::shared_ptr<FakeDnsSdBrowser>> browsers;
    QList<std::shared_ptr<FakeDnsSdBroadcast>> broadcasts;
};

} // namespace tovrin::test
