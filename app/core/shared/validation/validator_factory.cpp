/*
 * Builds the validator chains for form fields. Chains for required fields start with
 * NotEmptyValidator, and since a composite stops at its first failure, a blank field reports that
 * message rather than one about length or format. The connection fields go through
 * requiredWithPredicate, which adds one of the local checks as a PredicateValidator; the other
 * fields use length validators. Each call creates new validators.
 */
#include "core/shared/validation/validator_factory.h"

#include "core/shared/validation/max_length_validator.h"
#include "core/shared/validation/min_length_validator.h"
#include "core/shared/validation/not_empty_validator.h"
#include "core/shared/validation/predicate_validator.h"
#include "core/util/translations.h"

#include <QStringView>

#include <memory>
#include <optional>

namespace tovrin {

namespace {

constexpr qsizetype kAccessCodeLength = 6;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr int kMaxOctet = 255;
constexpr qsizetype kIpv4PartCount = 4;

// Plain ASCII decimal digits only: no sign, white space, hex prefix or other scripts' digits, which
// a user typing an address never means. Stops as soon as the value passes `max`, so a long run of
// digits cannot overflow.
std::optional<int> parseBoundedDecimal(QStringView text, int max) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        // value is at most max before this step, so with 65535 the result is no more than 655359
        // and fits an int. Leading zeros are accepted: "0080" gives 80.
        value = value * 10 + (c.unicode() - u'0');
        if (value > max) {
            return std::nullopt;
        }
    }
    return value;
}

// Only the length is tested, in UTF-16 units; which characters they are is left open.
bool isAccessCode(const TextValue& value) {
    return value.has_value() && value->size() == kAccessCodeLength;
}

bool isPort(const TextValue& value) {
    if (!value.has_value()) {
        return false;
    }
    const std::optional<int> port = parseBoundedDecimal(*value, kMaxPort);
    // The parser bounds the value only from above, so "0" parses and is refused here.
    return port.has_value() && *port >= kMinPort;
}

bool isIpv4Address(const TextValue& value) {
    if (!value.has_value()) {
        return false;
    }
    // split keeps empty parts: "1.2..4" yields four, and the empty third one is refused by the
    // parser. The views point into the text of value, so nothing is copied.
    const QList<QStringView> parts = QStringView(*value).split(QLatin1Char('.'));
    if (parts.size() != kIpv4PartCount) {
        return false;
    }
    for (const QStringView part : parts) {
        if (!parseBoundedDecimal(part, kMaxOctet).has_value()) {
            return false;
        }
    }
    return true;
}

// The predicate's message is left for text that is present but has the wrong form, as
// NotEmptyValidator has already answered for absent and blank text.
TextCompositeValidator requiredWithPredicate(PredicateValidator<TextValue>::Predicate predicate, const QString& key) {
    return TextCompositeValidator({
        std::make_shared<NotEmptyValidator>(),
        std::make_shared<PredicateValidator<TextValue>>(std::move(predicate), tr(key)),
    });
}

} // namespace

TextCompositeValidator ValidatorFactory::accessCode() {
    return requiredWithPredicate(isAccessCode, QStringLiteral("invalidAccessCode"));
}

TextCompositeValidator ValidatorFactory::port() {
    return requiredWithPredicate(isPort, QStringLiteral("invalidPort"));
}

TextCompositeValidator ValidatorFactory::ipAddress() {
    return requiredWithPredicate(isIpv4Address, QStringLiteral("invalidIpAddress"));
}

TextCompositeValidator ValidatorFactory::name() {
    // NotEmptyValidator judges the cleaned, trimmed text, while the length limits count the raw
    // one: 98 letters and three trailing blanks make 101 and fail.
    return TextCompositeValidator({
        std::make_shared<NotEmptyValidator>(),
        std::make_shared<MinLengthValidator>(1),
        std::make_shared<MaxLengthValidator>(100),
    });
}

TextCompositeValidator ValidatorFactory::eventTitle() {
    return TextCompositeValidator({
        std::make_shared<NotEmptyValidator>(),
        std::make_shared<MinLengthValidator>(1),
        std::make_shared<MaxLengthValidator>(200),
    });
}

TextCompositeValidator ValidatorFactory::eventDescription() {
    // Without NotEmptyValidator, absent and blank texts pass; 400 units are accepted and 401 are
    // not.
    return TextCompositeValidator({std::make_shared<MaxLengthValidator>(400)});
}

TextCompositeValidator ValidatorFactory::parameterName() {
    return TextCompositeValidator({
        std::make_shared<NotEmptyValidator>(),
        std::make_shared<MaxLengthValidator>(50),
    });
}

TextCompositeValidator ValidatorFactory::parameterValue() {
    // A value may be left blank, unlike the parameter's name, which has the same upper limit.
    return TextCompositeValidator({std::make_shared<MaxLengthValidator>(50)});
}

} // namespace tovrin
