#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/domain/services/runtime/hlc_clock.h"
#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/data/services/peer_override_store.h"
#include "features/lan_discovery/data/services/peer_probation.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/fixed_pinned_devices.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tovrin::test {

// A quality service that answers from a script: per "host:port" a quality (0 by default: nothing
// answers), optionally after a delay in virtual time. A probe of a peer is answered by whichever device
// the test says listens there: by default the peer asked for, or the one given to answerAs. Remembers
// every probe in order.
class ScriptedQualityService final : public NetworkQualityService {
public:
    explicit ScriptedQualityService(std::shared_ptr<FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    void answer(const QString& host, int port, double quality) {
        m_qualities.insert(key(host, static_cast<quint16>(port)), quality);
    }
    // Something listens at host:port and answers probes of peers as `deviceId` (an empty id: says nothing).
    void answerAs(const QString& host, int port, double quality, const QString& deviceId) {
        answer(host, port, quality);
        m_answeredIds.insert(key(host, static_cast<quint16>(port)), deviceId);
    }
    void silence(const QString& host, int port) {
        m_qualities.remove(key(host, static_cast<quint16>(port)));
        m_answeredIds.remove(key(host, static_cast<quint16>(port)));
    }
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // The measurement of host:port raises instead of answering.
    void failWith(const QString& host, int port, const QString& error) {
        m_errors.insert(key(host, static_cast<quint16>(port)), error);
    }

    QCoro::Task<std::optional<qint64>> measureLatency(QString host, quint16 port) override {
        auto measured = measureQuality(host, port);
        const double quality = co_await std::move(measured);
        co_return quality > 0 ? std::optional<qint64>(10) : std::nullopt;
    }

    QCoro::Task<double> measureQuality(QString host, quint16 port) override {
        const QString probe = key(host, port);
        probes.append(probe);
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        if (m_delay.count() > 0) {
            auto wait = m_scheduler->delay(m_delay);
            co_await std::move(wait);
        }
        --inFlight;
        if (m_errors.contains(probe)) {
            throw std::runtime_error(m_errors.value(probe).toStdString());
        }
        co_return m_qualities.value(probe, 0.0);
    }

    QCoro::Task<double> measurePeerQuality(QString host, quint16 port, QString deviceId) override {
        auto measured = measureQuality(host, port);
        const double quality = co_await std::move(measured);
        const auto answered = m_answeredIds.constFind(key(host, port));
        co_return answered == m_answeredIds.cend() || *answered == deviceId ? quality : 0.0;
    }

    QStringList probes;
    int inFlight = 0;
    int maxInFlight = 0;

private:
    static QString key(const QString& host, quint16 port) { return host + QLatin1Char(':') + QString::number(port); }

    std::shared_ptr<FakeScheduler> m_scheduler;
    QHash<QString, double> m_qualities;
    QHash<QString, QString> m_errors;
    QHash<QString, QString> m_answeredIds;
    std::chrono::milliseconds m_delay{0};
};

// Virtual time, a clock on it, the mDNS saturation state and a scripted quality service: what the registry
// and its parts run on.
struct PeerVirtualTimeRig {
    std::shared_ptr<FakeWallClock> wall = std::make_shared<FakeWallClock>();
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(wall);
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(wall);
    std::shared_ptr<ScriptedQualityService> quality = std::make_shared<ScriptedQualityService>(scheduler);

    // An mDNS announcement received now from id at ip (declared in its TXT record) on port.
    DeviceAnnouncement announcement(const QString& id, const QString& ip, int port = 8765) const {
        DeviceAnnouncement a;
        a.deviceId = id;
        a.deviceName = QStringLiteral("Device ") + id;
        a.ipAddress = ip;
        a.candidateIps = {ip};
        a.txtCandidateIps = {ip};
        a.port = port;
        a.schemaVer = 2;
        a.receivedAt = wall->now().toUtc();
        a.announcedAt = a.receivedAt;
        return a;
    }

    // Runs the task to its end, moving virtual time on in steps while it waits (at most maxSteps steps).
    template <typename T>
    T run(QCoro::Task<T> task, std::chrono::milliseconds step = std::chrono::milliseconds(100), int maxSteps = 1000) {
        auto state = std::make_shared<RunState<T>>();
        auto wrapper = [](QCoro::Task<T> inner, std::shared_ptr<RunState<T>> into) -> QCoro::Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                into->value = co_await std::move(inner);
            }
            into->done = true;
        };
        auto started = wrapper(std::move(task), state);
        scheduler->flush();
        for (int i = 0; !state->done && i < maxSteps; ++i) {
            scheduler->advance(step);
        }
        if (!state->done) {
            throw std::runtime_error("the task did not finish in virtual time");
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*state->value);
        }
    }

private:
    template <typename T>
    struct RunState {
        std::optional<T> value;
        bool done = false;
    };
};

template <>
struct PeerVirtualTimeRig::RunState<void> {
    bool done = false;
};

// A registry in virtual time with a scripted quality service, over state the test holds: its peer table,
// probation and overrides, seeded and read through their own interfaces. Records every list it emits.
struct PeerRegistryRig : PeerVirtualTimeRig {
    std::shared_ptr<FixedPinnedDevices> pins = std::make_shared<FixedPinnedDevices>();
    std::shared_ptr<PeerTable> peers = std::make_shared<PeerTable>();
    std::shared_ptr<PeerProbation> probation = std::make_shared<PeerProbation>();
    std::shared_ptr<PeerOverrideStore> overrides =
        std::make_shared<PeerOverrideStore>(AppLogger::category(LogCategory::discovery));
    std::shared_ptr<PeerManagerServiceImpl> registry = std::make_shared<PeerManagerServiceImpl>(
        clock, quality, saturation, scheduler, pins, peers, probation, overrides);

    struct Emission {
        std::chrono::milliseconds at;
        QList<Peer> peers;
    };
    QList<Emission> emissions;
    Subscription subscription = registry->peersStream().listen([this](const QList<Peer>& listed) {
        emissions.append({scheduler->elapsed(), listed});
    });

    std::optional<Peer> peer(const QString& id) const {
        for (const Peer& p : registry->allPeers()) {
            if (p.id.value() == id) {
                return p;
            }
        }
        return std::nullopt;
    }
};

} // namespace tovrin::test
