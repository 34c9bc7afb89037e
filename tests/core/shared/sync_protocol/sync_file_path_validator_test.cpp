/*
 * Checks the two barriers between a received file id and a path on disk: the id and extension must
 * each match a strict form, and the joined path must lie strictly inside its base folder after
 * normalising. Most rules are tables of cases run through parameterised tests. The refusal()
 * helper turns the exception into its message, so a test can tell which rule refused the input and
 * not merely that one did. The last tests cover the call that applies both barriers and the type
 * of the exception.
 */
#include "core/error/exceptions.h"
#include "core/shared/sync_protocol/sync_file_path_validator.h"
#include "core/shared/sync_protocol/unsafe_sync_file_path_exception.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace tovrin {
namespace {

// A valid id of 26 characters; most invalid ones in the table differ from it in one place, so only
// that place can be the reason for a refusal.
const QString kId = QStringLiteral("01ARZ3NDEKTSV4RRFFQ69G5FAV");
const QString kBase = QStringLiteral("/srv/store");

// The refusal's message, or nothing when the call succeeded.
std::optional<QString> refusal(const std::function<void()>& call) {
    // Only the validator's own exception is turned into a value; one of another type passes
    // through and fails the test.
    try {
        call();
    } catch (const UnsafeSyncFilePathException& e) {
        return e.message();
    }
    return std::nullopt;
}

// Takes the text by value, so changing it leaves the shared constant as it is. The index must lie
// inside the text.
QString withCharAt(QString text, qsizetype index, char c) {
    text[index] = QLatin1Char(c);
    return text;
}

struct IdCase {
    const char* label;
    QString id;
    bool valid;
};

// GoogleTest finds this by the type's namespace and prints the label for a failed case, where it
// would otherwise dump raw bytes.
void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.label;
}

class SyncFilePathValidatorIdTest : public ::testing::TestWithParam<IdCase> {};

// The Crockford alphabet has no I, L, O or U, in either case. A trailing line feed has its own
// case because "$" in a regular expression can match before it, and U+0663 because it is a digit
// to a Unicode-aware digit class though not an ASCII one.
TEST_P(SyncFilePathValidatorIdTest, AcceptsExactly26CrockfordCharacters) {
    const IdCase& c = GetParam();
    EXPECT_EQ(SyncFilePathValidator::isValidId(c.id), c.valid);
    // The empty extension is valid, so a refusal here can only concern the id. The check and the
    // call that builds the name must agree on each case.
    const std::optional<QString> message = refusal([&] { SyncFilePathValidator::safeFileName(c.id, QString()); });
    if (c.valid) {
        EXPECT_EQ(message, std::nullopt);
    } else {
        // The id is quoted as received, line feed included.
        EXPECT_EQ(message, QStringLiteral("invalid file id: \"") + c.id + QLatin1Char('"'));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ids, SyncFilePathValidatorIdTest, ::testing::Values(
    IdCase{"upper_case", kId, true},
    IdCase{"lower_case", kId.toLower(), true},
    IdCase{"all_digits", QString(26, QLatin1Char('9')), true},
    IdCase{"with_I", withCharAt(kId, 5, 'I'), false},
    IdCase{"with_L", withCharAt(kId, 5, 'L'), false},
    IdCase{"with_O", withCharAt(kId, 5, 'O'), false},
    IdCase{"with_U", withCharAt(kId, 5, 'U'), false},
    IdCase{"with_lower_u", withCharAt(kId.toLower(), 5, 'u'), false},
    IdCase{"25_characters", kId.left(25), false},
    IdCase{"27_characters", kId + QLatin1Char('0'), false},
    IdCase{"trailing_line_feed", kId + QLatin1Char('\n'), false},
    IdCase{"separator", withCharAt(kId, 5, '/'), false},
    IdCase{"non_ascii_digit", kId.left(25) + QChar(0x0663), false},
    IdCase{"empty", QString(), false}));
// clang-format on

struct ExtensionCase {
    const char* label;
    QString extension;
    bool valid;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) {
    *os << c.label;
}

class SyncFilePathValidatorExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

// The dot is not counted: twelve letters after it pass and thirteen do not. An empty extension is
// valid and means the name has none, but a dot alone is refused, and so is a second dot as in
// ".tar.gz".
TEST_P(SyncFilePathValidatorExtensionTest, AcceptsADotAndUpTo12LettersOrDigits) {
    const ExtensionCase& c = GetParam();
    EXPECT_EQ(SyncFilePathValidator::isValidExtension(c.extension), c.valid);
    // With a valid id, the extension is the only thing left to refuse.
    const std::optional<QString> message = refusal([&] { SyncFilePathValidator::safeFileName(kId, c.extension); });
    if (c.valid) {
        EXPECT_EQ(message, std::nullopt);
    } else {
        EXPECT_EQ(message, QStringLiteral("invalid extension: \"") + c.extension + QLatin1Char('"'));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Extensions, SyncFilePathValidatorExtensionTest, ::testing::Values(
    ExtensionCase{"empty", QString(), true},
    ExtensionCase{"jpg", QStringLiteral(".jpg"), true},
    ExtensionCase{"upper_case_and_digits", QStringLiteral(".MP4"), true},
    ExtensionCase{"12_letters", QStringLiteral(".abcdefghijkl"), true},
    ExtensionCase{"13_letters", QStringLiteral(".abcdefghijklm"), false},
    ExtensionCase{"two_dots", QStringLiteral(".tar.gz"), false},
    ExtensionCase{"without_dot", QStringLiteral("jpg"), false},
    ExtensionCase{"dot_alone", QStringLiteral("."), false},
    ExtensionCase{"separator", QStringLiteral("./"), false},
    ExtensionCase{"parent", QStringLiteral("./../x"), false},
    ExtensionCase{"trailing_line_feed", QStringLiteral(".jpg\n"), false},
    ExtensionCase{"non_ascii_letter", QStringLiteral(".é"), false}));
// clang-format on

TEST(SyncFilePathValidatorTest, ChecksTheIdBeforeTheExtension) {
    // Both parts are invalid, so the message shows which one is looked at first.
    EXPECT_EQ(refusal([] { SyncFilePathValidator::safeFileName(QStringLiteral("x"), QStringLiteral("y"), true); }),
              QStringLiteral("invalid file id: \"x\""));
}

TEST(SyncFilePathValidatorTest, ImageCheckAllowsImagesInAnyCaseAndKeepsTheCase) {
    // Case is ignored when the extension is looked up, but the name keeps it as it came.
    EXPECT_EQ(SyncFilePathValidator::safeFileName(kId, QStringLiteral(".JPG"), true), kId + QStringLiteral(".JPG"));
    EXPECT_EQ(SyncFilePathValidator::safeFileName(kId.toLower(), QStringLiteral(".pdf"), true),
              kId.toLower() + QStringLiteral(".pdf"));
    // No extension at all passes the image check too, and the name is then the bare id.
    EXPECT_EQ(SyncFilePathValidator::safeFileName(kId, QString(), true), kId);
    // Well formed but not on the list, so the message differs from the one for a malformed
    // extension.
    EXPECT_EQ(refusal([] { SyncFilePathValidator::safeFileName(kId, QStringLiteral(".exe"), true); }),
              QStringLiteral("disallowed image extension: \".exe\""));
    EXPECT_EQ(refusal([] { SyncFilePathValidator::safeFileName(kId, QStringLiteral(".Svg"), true); }),
              QStringLiteral("disallowed image extension: \".Svg\""));
    // Attachments are not held to the image list.
    EXPECT_EQ(SyncFilePathValidator::safeFileName(kId, QStringLiteral(".exe")), kId + QStringLiteral(".exe"));
}

struct ResolveCase {
    const char* label;
    QString base;
    QString name;
    // Used for both outcomes: the path returned when it is inside, and the path quoted in the
    // message when it is not.
    QString resolved;
    bool inside;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
    *os << c.label;
}

class SyncFilePathValidatorResolveTest : public ::testing::TestWithParam<ResolveCase> {};

// The path is judged after normalising: from /srv/store, "a/../x" ends at /srv/store/x and passes,
// while "a/../../x" ends at /srv/x and does not. Backslashes separate folders as slashes do, and
// an absolute name replaces the base. The base itself is refused. A plain text prefix would not
// do, since /srv/storex/y begins with /srv/store; nor would refusing a leading "..", since with
// the base ".." the path "../x" is inside.
TEST_P(SyncFilePathValidatorResolveTest, AcceptsOnlyPathsStrictlyInsideTheBase) {
    const ResolveCase& c = GetParam();
    // Stays empty when the call is refused, so it is compared only for paths inside the base.
    QString result;
    const std::optional<QString> message =
        refusal([&] { result = SyncFilePathValidator::resolveWithin(c.base, c.name); });
    if (c.inside) {
        EXPECT_EQ(message, std::nullopt);
        EXPECT_EQ(result, c.resolved);
    } else {
        // The message names the normalised path and not the name passed in, so "..\x" is reported
        // as /srv/x.
        EXPECT_EQ(message, QStringLiteral("resolved path escapes base directory: \"") + c.resolved + QLatin1Char('"'));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Names, SyncFilePathValidatorResolveTest, ::testing::Values(
    ResolveCase{"plain_name", kBase, QStringLiteral("x.jpg"), QStringLiteral("/srv/store/x.jpg"), true},
    ResolveCase{"sub_folder_normalised", kBase, QStringLiteral("sub//./x"), QStringLiteral("/srv/store/sub/x"), true},
    ResolveCase{"parent_back_inside", kBase, QStringLiteral("a/../x"), QStringLiteral("/srv/store/x"), true},
    ResolveCase{"backslashes_are_separators", kBase, QStringLiteral("a\\..\\x"), QStringLiteral("/srv/store/x"), true},
    ResolveCase{"absolute_inside", kBase, QStringLiteral("/srv/store/x"), QStringLiteral("/srv/store/x"), true},
    ResolveCase{"base_not_clean", QStringLiteral("/srv//store/"), QStringLiteral("x"),
                QStringLiteral("/srv/store/x"), true},
    ResolveCase{"parent", kBase, QStringLiteral("../x"), QStringLiteral("/srv/x"), false},
    ResolveCase{"parent_with_backslash", kBase, QStringLiteral("..\\x"), QStringLiteral("/srv/x"), false},
    ResolveCase{"parent_after_folder", kBase, QStringLiteral("a/../../x"), QStringLiteral("/srv/x"), false},
    ResolveCase{"parent_after_folder_backslashes", kBase, QStringLiteral("a\\..\\..\\x"),
                QStringLiteral("/srv/x"), false},
    ResolveCase{"absolute", kBase, QStringLiteral("/etc/passwd"), QStringLiteral("/etc/passwd"), false},
    ResolveCase{"drive", kBase, QStringLiteral("C:\\x"), QStringLiteral("C:/x"), false},
    ResolveCase{"drive_relative", kBase, QStringLiteral("c:x"), QStringLiteral("c:x"), false},
    ResolveCase{"network_share", kBase, QStringLiteral("\\\\server\\x"), QStringLiteral("/server/x"), false},
    ResolveCase{"rooted_backslash", kBase, QStringLiteral("\\x"), QStringLiteral("/x"), false},
    ResolveCase{"empty_is_the_base", kBase, QString(), kBase, false},
    ResolveCase{"dot_is_the_base", kBase, QStringLiteral("."), kBase, false},
    ResolveCase{"sibling_sharing_the_prefix", kBase, QStringLiteral("../storex/y"),
                QStringLiteral("/srv/storex/y"), false},
    ResolveCase{"letter_case_differs", kBase, QStringLiteral("/srv/Store/x"), QStringLiteral("/srv/Store/x"), false},
    ResolveCase{"nul_character", kBase, QStringLiteral("x") + QChar(0) + QStringLiteral("y"),
                QStringLiteral("/srv/store/x") + QChar(0) + QStringLiteral("y"), false},
    ResolveCase{"root_base", QStringLiteral("/"), QStringLiteral("x"), QStringLiteral("/x"), true},
    ResolveCase{"relative_base", QStringLiteral("store"), QStringLiteral("x"), QStringLiteral("store/x"), true},
    ResolveCase{"relative_base_escaped", QStringLiteral("store"), QStringLiteral("../x"), QStringLiteral("x"), false},
    ResolveCase{"dot_base", QStringLiteral("."), QStringLiteral("x"), QStringLiteral("x"), true},
    ResolveCase{"dot_base_escaped", QStringLiteral("."), QStringLiteral("../x"), QStringLiteral("../x"), false},
    ResolveCase{"empty_base_is_dot", QString(), QStringLiteral("a/../../x"), QStringLiteral("../x"), false},
    ResolveCase{"parent_base", QStringLiteral(".."), QStringLiteral("x"), QStringLiteral("../x"), true},
    ResolveCase{"parent_base_escaped", QStringLiteral(".."), QStringLiteral("../x"),
                QStringLiteral("../../x"), false}));
// clang-format on

TEST(SyncFilePathValidatorTest, SafePathJoinsTheCheckedNameOntoTheBase) {
    EXPECT_EQ(SyncFilePathValidator::safePathWithin(kBase, kId, QStringLiteral(".JPG"), true),
              QStringLiteral("/srv/store/") + kId + QStringLiteral(".JPG"));
    // The id check comes first, so "../x" is refused as an id before any path is formed.
    EXPECT_EQ(refusal([] { SyncFilePathValidator::safePathWithin(kBase, QStringLiteral("../x"), QString()); }),
              QStringLiteral("invalid file id: \"../x\""));
    // The image flag has to reach the name check; without it .exe would be accepted.
    EXPECT_EQ(refusal([] { SyncFilePathValidator::safePathWithin(kBase, kId, QStringLiteral(".exe"), true); }),
              QStringLiteral("disallowed image extension: \".exe\""));
}

TEST(SyncFilePathValidatorTest, RefusalIsAProgramExceptionWithItsOwnTextForm) {
    try {
        // Caught below by its base class, as a caller handling the program's exceptions in general
        // would do.
        SyncFilePathValidator::resolveWithin(kBase, QStringLiteral("../x"));
        FAIL() << "escaped the base";
    } catch (const TovrinException& e) {
        const auto* unsafe = dynamic_cast<const UnsafeSyncFilePathException*>(&e);
        // Asserted, because the next check dereferences the pointer.
        ASSERT_NE(unsafe, nullptr);
        // The text form is the class name, a colon and the message.
        EXPECT_EQ(unsafe->toString(),
                  QStringLiteral("UnsafeSyncFilePathException: resolved path escapes base directory: \"/srv/x\""));
    }
}

} // namespace
} // namespace tovrin
