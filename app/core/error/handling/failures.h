#pragma once

#include "core/util/either.h"
#include "core/util/json.h"

#include <QString>

#include <optional>

namespace tovrin {

// An expected failure, travelling as a value. The subclasses add nothing but their kind; the kind is
// kept in the value itself, so a failure passed around as `Failure` (for example in an Either) still
// knows what it is. Two failures are equal when they are of the same kind and have the same message.
class Failure {
public:
    enum class Kind {
        failure,
        database,
        fileSystem,
        imagePicker,
        imageValidation,
        internetConnection,
        logExportShare,
        logExportEmpty,
        logExportUnavailable,
        logExportDismissed,
        validation,
    };

    explicit Failure(QString errorMessage, std::optional<Json> errorData = std::nullopt,
                     std::optional<Json> errorCode = std::nullopt)
        : Failure(Kind::failure, std::move(errorMessage), std::move(errorData), std::move(errorCode)) {}

    const QString& errorMessage() const { return m_errorMessage; }
    const std::optional<Json>& errorData() const { return m_errorData; }
    const std::optional<Json>& errorCode() const { return m_errorCode; }
    Kind kind() const { return m_kind; }

    // True when this failure is of the class F (Failure itself matches only plain failures).
    template <typename F>
    bool is() const {
        return m_kind == F::kKind;
    }

    // "Failure(errorMessage: <message>, errorData <data>, errorCode: <code>)", absent values as null.
    QString toString() const;

    bool operator==(const Failure& other) const {
        return m_kind == other.m_kind && m_errorMessage == other.m_errorMessage;
    }

    static constexpr Kind kKind = Kind::failure;

protected:
    Failure(Kind kind, QString errorMessage, std::optional<Json> errorData = std::nullopt,
            std::optional<Json> errorCode = std::nullopt)
        : m_kind(kind), m_errorMessage(std::move(errorMessage)), m_errorData(std::move(errorData)),
          m_errorCode(std::move(errorCode)) {}

private:
    Kind m_kind;
    QString m_errorMessage;
    std::optional<Json> m_errorData;
    std::optional<Json> m_errorCode;
};

template <Failure::Kind K>
class FailureOfKind : public Failure {
public:
    static constexpr Kind kKind = K;
    explicit FailureOfKind(QString errorMessage, std::optional<Json> errorData = std::nullopt,
                           std::optional<Json> errorCode = std::nullopt)
        : Failure(K, std::move(errorMessage), std::move(errorData), std::move(errorCode)) {}
};

class DatabaseFailure final : public FailureOfKind<Failure::Kind::database> {
    using FailureOfKind::FailureOfKind;
};
// A file could not be written or read for a reason the user can act on (a full disk, a read-only
// folder, no permission, a file that is gone).
class FileSystemFailure final : public FailureOfKind<Failure::Kind::fileSystem> {
    using FailureOfKind::FailureOfKind;
};
class ImagePickerFailure final : public FailureOfKind<Failure::Kind::imagePicker> {
    using FailureOfKind::FailureOfKind;
};
class ImageValidationFailure final : public FailureOfKind<Failure::Kind::imageValidation> {
    using FailureOfKind::FailureOfKind;
};
class InternetConnectionFailure final : public FailureOfKind<Failure::Kind::internetConnection> {
    using FailureOfKind::FailureOfKind;
};
class LogExportShareFailure final : public FailureOfKind<Failure::Kind::logExportShare> {
    using FailureOfKind::FailureOfKind;
};
class LogExportEmptyFailure final : public FailureOfKind<Failure::Kind::logExportEmpty> {
    using FailureOfKind::FailureOfKind;
};
class LogExportUnavailableFailure final : public FailureOfKind<Failure::Kind::logExportUnavailable> {
    using FailureOfKind::FailureOfKind;
};
// The user dismissed the share of an export: nothing was handed on, and nothing failed either.
class LogExportDismissedFailure final : public FailureOfKind<Failure::Kind::logExportDismissed> {
    using FailureOfKind::FailureOfKind;
};
// An action refused its input before doing anything; the message says what is missing. (The
// validators' own result, ValidationFailure, is not a Failure.)
class InputValidationFailure final : public FailureOfKind<Failure::Kind::validation> {
    using FailureOfKind::FailureOfKind;
};

// The message every repository passes as its fallback.
inline const QString kUnexpectedErrorMessage = QStringLiteral("Unexpected error occurred");

// The result of an operation that can fail.
template <typename T>
using FailureOr = Either<Failure, T>;

} // namespace tovrin
