/*
 * Checks and converts the fields of one peer message's JSON payload and keeps at most one problem
 * text. The typed readers look a key up through field and convert its value, and some then pass
 * the result to the peer_bounds checks; a failure of either kind ends in fail, where the first one
 * stays. Some readers return a value along with a problem, so a caller reads the fields it wants
 * and then looks at problem() before using them.
 */
#pragma once

#include "core/domain/entities/project_maps.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"

#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

namespace tovrin {

// Reads a peer message's payload field by field; the first value of the wrong kind or out of bounds is the problem,
// and a message with a problem is dropped whole. JSON null reads as absent.
class WsPayloadReader {
public:
    explicit WsPayloadReader(const Json& payload) : m_payload(payload) {}

    // The pointer leads into the payload, so it holds only while the payload lives unchanged.
    const Json* field(const char* key) const {
        const auto it = m_payload.find(key);
        return it == m_payload.end() || it->is_null() ? nullptr : &*it;
    }

    std::optional<QString> text(const char* key) {
        const Json* value = field(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            fail(QStringLiteral("%1: not a text").arg(QLatin1String(key)));
            return std::nullopt;
        }
        return value->get<QString>();
    }

    // The text is returned even when the bounds check objects to it; only problem() tells the two
    // cases apart.
    std::optional<QString> id(const char* key) {
        auto value = text(key);
        noteProblem(peer_bounds::problemWithId(value, QLatin1String(key)));
        return value;
    }

    std::optional<qint64> integer(const Json& value, const QString& what, qint64 lowest, qint64 highest) {
        // A number stored unsigned is compared as quint64, because one beyond the qint64 range
        // would turn negative when read as qint64: 18446744073709551615 would come out as -1. A
        // floating-point value does not fit, not even 3.0.
        const bool fits =
            value.is_number_integer() &&
            (value.is_number_unsigned() ? value.get<quint64>() <= static_cast<quint64>(highest)
                                        : value.get<qint64>() >= lowest && value.get<qint64>() <= highest);
        // The unsigned branch above tested the upper bound only: with a lowest of 1, an unsigned 0
        // passes there and is refused here.
        if (!fits || value.get<qint64>() < lowest) {
            fail(QStringLiteral("%1: not an integer from %2 to %3").arg(what).arg(lowest).arg(highest));
            return std::nullopt;
        }
        return value.get<qint64>();
    }

    std::optional<qint64> integer(const char* key, qint64 lowest, qint64 highest) {
        const Json* value = field(key);
        return value == nullptr ? std::nullopt : integer(*value, QLatin1String(key), lowest, highest);
    }

    // A map of project id to a non-negative integer; none when absent, or when not an object and
    // `onlyWhenObject` (a key the reader takes only in its proper shape).
    std::optional<ProjectCounts> counts(const Json* value, const QString& what, bool onlyWhenObject) {
        if (value == nullptr || (onlyWhenObject && !value->is_object())) {
            return std::nullopt;
        }
        if (!value->is_object()) {
            fail(QStringLiteral("%1: not a map").arg(what));
            return std::nullopt;
        }
        ProjectCounts result;
        // A problem left by an earlier field also ends the loop before its first step, and the
        // method then returns none. A null inside the map is not absent but a value of the wrong
        // kind.
        for (auto it = value->begin(); it != value->end() && !m_problem; ++it) {
            if (auto number = integer(it.value(), what, 0, std::numeric_limits<qint64>::max())) {
                result.insert(QString::fromStdString(it.key()), *number);
            }
        }
        noteProblem(peer_bounds::problemWithCounts(result, what));
        return m_problem ? std::nullopt : std::optional<ProjectCounts>(result);
    }

    // A value that is not an object gives none without a problem, but inside the map each value
    // must be an object, hence the false passed to counts.
    std::optional<ProjectVectorClocks> vectorClocks(const char* key) {
        const Json* value = field(key);
        if (value == nullptr || !value->is_object()) {
            return std::nullopt;
        }
        ProjectVectorClocks result;
        for (auto it = value->begin(); it != value->end() && !m_problem; ++it) {
            if (auto clock = counts(&it.value(), QLatin1String(key), false)) {
                result.insert(QString::fromStdString(it.key()), *clock);
            }
        }
        noteProblem(peer_bounds::problemWithVectorClocks(result, QLatin1String(key)));
        return m_problem ? std::nullopt : std::optional<ProjectVectorClocks>(result);
    }

    // A value that is not a list is passed over without a problem, while one element that is not a
    // text spoils the whole list. A list that the bounds check objects to is still returned.
    std::optional<QStringList> projectIds(const char* key) {
        const Json* value = field(key);
        if (value == nullptr || !value->is_array()) {
            return std::nullopt;
        }
        QStringList ids;
        for (const Json& element : *value) {
            if (!element.is_string()) {
                fail(QStringLiteral("%1: not a list of texts").arg(QLatin1String(key)));
                return std::nullopt;
            }
            ids.append(element.get<QString>());
        }
        noteProblem(peer_bounds::problemWithIds(ids, QLatin1String(key)));
        return ids;
    }

    const std::optional<QString>& problem() const { return m_problem; }

private:
    void fail(QString problem) {
        if (!m_problem) {
            m_problem = std::move(problem);
        }
    }
    void noteProblem(std::optional<QString> problem) {
        if (problem) {
            fail(std::move(*problem));
        }
    }

    // A reference, not a copy: the payload must outlive the reader.
    const Json& m_payload;
    std::optional<QString> m_problem;
};

} // namespace tovrin
