#pragma once

#include <QString>

#include <variant>

namespace tovrin {

struct StorageFolderInitial {
    bool operator==(const StorageFolderInitial&) const = default;
};

struct StorageFolderLoading {
    bool operator==(const StorageFolderLoading&) const = default;
};

struct StorageFolderLoaded {
    QString currentPath;
    QString defaultPath;
    bool isCustom = false;
    int fileCount = 0;
    qint64 totalBytes = 0;

    bool operator==(const StorageFolderLoaded&) const = default;
};

struct StorageFolderMigrating {
    QString fromPath;
    QString toPath;
    int copied = 0;
    int total = 0;

    bool operator==(const StorageFolderMigrating&) const = default;
};

struct StorageFolderApplied {
    QString toPath;
    int filesMoved = 0;

    bool operator==(const StorageFolderApplied&) const = default;
};

// message: "writeTestFailed", "migrationFailedSubtitle" or the text of an error.
struct StorageFolderError {
    QString message;

    // Errors compare by kind only, so a repeated failure is still one state change per failure only
    // when something else came in between.
    bool operator==(const StorageFolderError&) const { return true; }
};

// The storage folder screen's state: one of the alternatives above.
class StorageFolderState {
public:
    using Value = std::variant<StorageFolderInitial, StorageFolderLoading, StorageFolderLoaded, StorageFolderMigrating,
                               StorageFolderApplied, StorageFolderError>;

    StorageFolderState() = default;
    template <typename T>
    requires std::is_constructible_v<Value, T> StorageFolderState(T value)
        : m_value(std::move(value)) {} // NOLINT: implicit by design

    const Value& value() const { return m_value; }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }

    QString typeName() const;
    QString toString() const;

    bool operator==(const StorageFolderState&) const = default;

private:
    Value m_value;
};

} // namespace tovrin
