#pragma once

#include <QString>

#include <stdexcept>

namespace tovrin {

// Base of the program's own exceptions: a std::exception whose message is also kept as QString.
class TovrinException : public std::runtime_error {
public:
    explicit TovrinException(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Text or data that does not have the expected form (a bad date, a JSON field of the wrong type).
class FormatException : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// An operation was used in a state that does not allow it (completing a completer twice, a missing service).
class StateError : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// A call whose arguments do not fit together (half a cursor); raised before any work is done.
class ArgumentError : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// A setting that could not be saved (a full disk, a read-only folder): the one stored and the one in force
// are still the old ones.
class PreferenceWriteException : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// A feature this build does not have (an unsupported build flavour).
class UnimplementedError : public TovrinException {
public:
    using TovrinException::TovrinException;
};

} // namespace tovrin
