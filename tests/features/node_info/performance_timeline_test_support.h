#pragma once

#include "core/util/date_time.h"
#include "features/node_info/domain/repositories/performance_data_repository.h"
#include "features/node_info/domain/usecases/delete_performance_value.h"
#include "features/node_info/domain/usecases/load_performance_values.h"
#include "features/node_info/presentation/state/performance_timeline_cubit.h"
#include "support/test_ids.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

namespace tovrin::test {

// Runs the test in New York time (UTC-5 in winter), and puts the process's zone back afterwards.
class TimelineZone {
public:
    explicit TimelineZone(const char* zone = "America/New_York")
        : m_previous(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~TimelineZone() {
        if (m_had) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    TimelineZone(const TimelineZone&) = delete;
    TimelineZone& operator=(const TimelineZone&) = delete;

private:
    QByteArray m_previous;
    bool m_had;
};

// The values of one parameter; deletes take the value out. A set failure answers every later call of
// its kind.
class TimelineValuesRepository final : public PerformanceDataRepository {
public:
    QList<PerformanceValue> values;
    std::optional<Failure> loadFailure;
    std::optional<Failure> deleteFailure;
    QStringList deleted;
    int loads = 0;

    QCoro::Task<FailureOr<QList<PerformanceParameter>>> getParametersByNodeId(QString) override {
        co_return Right(QList<PerformanceParameter>{});
    }
    QCoro::Task<FailureOr<qint64>> createParameter(PerformanceParameter) override { co_return Right(qint64{0}); }
    QCoro::Task<FailureOr<int>> updateParameter(PerformanceParameter) override { co_return Right(0); }
    QCoro::Task<FailureOr<int>> deleteParameter(QString) override { co_return Right(0); }
    QCoro::Task<FailureOr<QList<PerformanceValue>>> getValuesByParameterId(QString) override {
        ++loads;
        if (loadFailure) {
            co_return Left(*loadFailure);
        }
        co_return Right(values);
    }
    QCoro::Task<FailureOr<QList<PerformanceValue>>> getLatestValues(QString, int limit) override {
        co_return Right(values.mid(0, limit));
    }
    QCoro::Task<FailureOr<qint64>> createValue(PerformanceValue) override { co_return Right(qint64{0}); }
    QCoro::Task<FailureOr<int>> deleteValue(QString valueId) override {
        if (deleteFailure) {
            co_return Left(*deleteFailure);
        }
        deleted.append(valueId);
        const qsizetype removed =
            values.removeIf([&valueId](const PerformanceValue& value) { return value.id() == valueId; });
        co_return Right(static_cast<int>(removed));
    }
};

inline QString timelineParameterId() {
    return paddedId(QStringLiteral("flow"));
}

// The n-th value ("v000…0n"), reading "<n> bar", recorded at the given time.
inline PerformanceValue timelineValue(int n, const DateTime& at, std::optional<QString> description = std::nullopt) {
    return PerformanceValue(numberedId('v', n), timelineParameterId(), ulid('o'), paddedId(QStringLiteral("node")),
                            QString::number(n) + QStringLiteral(" bar"), std::move(description), at);
}

// `count` values one hour apart, the newest (number 1) at `newest`, the others older in number order.
inline QList<PerformanceValue> hourlyTimelineValues(int count, const DateTime& newest) {
    QList<PerformanceValue> values;
    for (int n = 1; n <= count; ++n) {
        values.append(timelineValue(n, newest.subtract(std::chrono::hours(n - 1))));
    }
    return values;
}

// One value a day for `count` days, the newest (number 1) at `newest`.
inline QList<PerformanceValue> dailyTimelineValues(int count, const DateTime& newest) {
    QList<PerformanceValue> values;
    for (int n = 1; n <= count; ++n) {
        values.append(timelineValue(n, newest.subtract(std::chrono::hours(24 * (n - 1)))));
    }
    return values;
}

// A timeline state holder over the repository, as the registry builds it.
inline std::shared_ptr<PerformanceTimelineCubit> timelineCubit(std::shared_ptr<TimelineValuesRepository> repository) {
    return std::make_shared<PerformanceTimelineCubit>(std::make_shared<LoadPerformanceValues>(repository),
                                                      std::make_shared<DeletePerformanceValue>(repository));
}

} // namespace tovrin::test
