#pragma once

#include "features/project_sharing/presentation/state/connection_text_formatters.h"

#include <QString>

#include <optional>

namespace tovrin {

class DesktopServices;

// What pasted connection details gave; at least one part is present.
struct ManualConnectParseResult {
    std::optional<QString> accessCode;
    std::optional<QString> ip;
    std::optional<QString> port;

    bool operator==(const ManualConnectParseResult&) const = default;
};

// Recognises connection details pasted or copied by the user: the owner's QR offer text, or lines of
// "label: value" in any language (the labels are never read).
class ManualConnectFormParser {
public:
    ManualConnectFormParser() = delete;

    // Pure. The offer gives its code in upper case, its primary address and its port. Of labelled
    // lines (at least two), the first address and the first port in 1–65535 are taken, and the last
    // six-letter-or-digit value is the code: the owner's details name the project before the code, so
    // a six-character project name must not win over the code line below it.
    static std::optional<ManualConnectParseResult> tryParseAnyFormat(const QString& text);

    // Fills the fields from the clipboard when all three are empty and it holds connection details;
    // parts the clipboard lacks leave their field as it is.
    static void tryAutoFillFromClipboard(ConnectionFieldTexts& fields, const DesktopServices& desktop);
};

} // namespace tovrin
