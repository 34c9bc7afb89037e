/*
 * Reads connection details out of free text and fills the connection fields from them. Text that
 * starts with a brace is tried as an offer first; otherwise, or if that is refused, labelled lines
 * are sorted by the shape of their values alone, as address, port or code. The clipboard path uses
 * the same reader.
 */
#include "features/project_sharing/presentation/state/manual_connect_form_parser.h"

#include "core/infrastructure/desktop/desktop_services.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QRegularExpression>
#include <QStringList>

namespace tovrin {

namespace {

constexpr int kManualParseMinPort = 1;
constexpr int kManualParseMaxPort = 65535;

// ASCII digits only: a value in another script's digits is no address or port a user means.
const QRegularExpression& manualParseAddressPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}")));
    return pattern;
}

const QRegularExpression& manualParsePortPattern() {
    // Five digits at most keep the later conversion to int from overflowing. A six-digit value
    // does not match here and can still be a code.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    return pattern;
}

const QRegularExpression& manualParseCodePattern() {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{6}")));
    return pattern;
}

} // namespace

std::optional<ManualConnectParseResult> ManualConnectFormParser::tryParseAnyFormat(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // Only a JSON object can be an offer; other texts are not handed to the offer reader, which logs
    // every text it refuses.
    if (trimmed.startsWith(QLatin1Char('{'))) {
        // A refused offer is no final answer: the text goes on to the labelled lines below.
        if (const std::optional<QrPayload> offer = QrPayload::fromQrString(trimmed)) {
            return ManualConnectParseResult{offer->accessCode.toUpper(), offer->ipAddress,
                                            QString::number(offer->port)};
        }
    }
    QStringList labelled;
    for (const QString& line : trimmed.split(QLatin1Char('\n'))) {
        // The colon needs a space after it, so a line holding only a time such as 10:30 does not
        // count as labelled.
        if (line.contains(QStringLiteral(": "))) {
            labelled.append(line);
        }
    }
    if (labelled.size() < 2) {
        return std::nullopt;
    }
    ManualConnectParseResult result;
    for (const QString& line : labelled) {
        // Split at the first separator, so later ones belong to the value. Trimming also removes
        // the carriage return of Windows line ends.
        const QString value = line.mid(line.indexOf(QStringLiteral(": ")) + 2).trimmed();
        if (!result.ip && manualParseAddressPattern().match(value).hasMatch()) {
            result.ip = value;
            continue;
        }
        if (!result.port && manualParsePortPattern().match(value).hasMatch()) {
            const int port = value.toInt();
            if (port >= kManualParseMinPort && port <= kManualParseMaxPort) {
                result.port = value;
            }
            // Out of range: no port, and not a code either.
            continue;
        }
        if (manualParseCodePattern().match(value).hasMatch()) {
            result.accessCode = value.toUpper();
        }
    }
    // Two labelled lines may still hold nothing usable, and a result must have at least one part.
    if (!result.ip && !result.port && !result.accessCode) {
        return std::nullopt;
    }
    return result;
}

void ManualConnectFormParser::tryAutoFillFromClipboard(ConnectionFieldTexts& fields, const DesktopServices& desktop) {
    for (const ConnectionFieldSlot slot :
         {ConnectionFieldSlot::ip, ConnectionFieldSlot::port, ConnectionFieldSlot::accessCode}) {
        // One filled field is enough to stop, before the clipboard is even read, so details the
        // user has begun to type are not mixed with pasted ones.
        if (!fields.fieldText(slot).isEmpty()) {
            return;
        }
    }
    QString text;
    try {
        text = desktop.clipboardText();
    } catch (...) {
        AppLogger::tag(QStringLiteral("ManualConnectFormParser"))
            ->d(QStringLiteral("Clipboard read failed — skipping"),
                Json{{"error", LogError(std::current_exception()).error.value_or(QString())}});
        // A failed read is treated like an empty clipboard, and the fields stay as they are.
        text.clear();
    }
    if (text.trimmed().isEmpty()) {
        return;
    }
    const std::optional<ManualConnectParseResult> parsed = tryParseAnyFormat(text);
    if (!parsed) {
        return;
    }
    if (parsed->ip) {
        fields.setFieldText(ConnectionFieldSlot::ip, *parsed->ip);
    }
    if (parsed->port) {
        fields.setFieldText(ConnectionFieldSlot::port, *parsed->port);
    }
    if (parsed->accessCode) {
        fields.setFieldText(ConnectionFieldSlot::accessCode, *parsed->accessCode);
    }
}

} // namespace tovrin
