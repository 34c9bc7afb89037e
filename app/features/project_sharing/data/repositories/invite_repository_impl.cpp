/*
 * Issues invite codes and keeps the active ones in memory, keyed by their normalized text. A code
 * is drawn at random, stored with its project and expiry, and leaves the map when it is
 * invalidated, consumed, found expired or replaced by a newer one for the same project. The owner
 * of the callback hears of a new code, or of nullopt when one goes. The coroutines contain no
 * co_await, so none of them suspends between looking at the map and changing it. Exceptions
 * derived from std::exception become a Left.
 */
#include "features/project_sharing/data/repositories/invite_repository_impl.h"

#include "core/shared/logger/app_logger.h"

namespace tovrin {

namespace {

// A source that keeps repeating codes already in use is broken; stop instead of spinning.
constexpr int kMaxDrawAttempts = 16;

// The project's own exceptions carry their message as a QString; for others the text of what() is
// read as UTF-8.
QString inviteErrorText(const std::exception& error) {
    if (const auto* own = dynamic_cast<const TovrinException*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace

const QString& InviteRepositoryImpl::alphabet() {
    // 31 characters: I, L, O, 0 and 1 are left out because they are easily confused when read or
    // typed. Validation uses the same set, so a change here also changes which codes are accepted.
    static const QString kAlphabet = QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZ23456789");
    return kAlphabet;
}

InviteRepositoryImpl::InviteRepositoryImpl(std::shared_ptr<SecureRandom> random,
                                           std::shared_ptr<DeviceIdentityService> identity,
                                           std::shared_ptr<WallClock> clock, ActiveCodeChanged onActiveCodeChanged)
    : m_random(std::move(random)), m_identity(std::move(identity)), m_clock(std::move(clock)),
      m_onActiveCodeChanged(std::move(onActiveCodeChanged)), m_log(AppLogger::tag(QStringLiteral("InviteRepository"))) {
}

// Only case and plain spaces are forgiven: "ab cd" becomes "ABCD", while a hyphen stays and later
// fails the format check. Drawn codes are already in this form and serve as map keys unchanged.
QString InviteRepositoryImpl::normalize(const QString& code) {
    QString text = code.toUpper();
    text.remove(QLatin1Char(' '));
    return text;
}

QString InviteRepositoryImpl::masked(const QString& code) {
    // Always four asterisks, whatever the length, so log lines show the first two characters and
    // no more.
    return code.left(2) + QStringLiteral("****");
}

QString InviteRepositoryImpl::drawCode() {
    const QString& letters = alphabet();
    QString code;
    code.reserve(kCodeLength);
    for (int i = 0; i < kCodeLength; ++i) {
        // The bound is the alphabet's size, since at() needs an index from 0 to 30.
        code.append(
            letters.at(static_cast<qsizetype>(m_random->nextBounded(static_cast<std::uint32_t>(letters.size())))));
    }
    return code;
}

void InviteRepositoryImpl::announce(std::optional<QString> code) {
    // Calling an empty std::function throws, which would turn a finished operation into a Left.
    if (m_onActiveCodeChanged) {
        m_onActiveCodeChanged(std::move(code));
    }
}

QCoro::Task<FailureOr<InviteCode>> InviteRepositoryImpl::generateInviteCode(QString projectId, QString projectName,
                                                                            std::chrono::seconds validity) {
    try {
        // The project's earlier code goes first, so a project has at most one active code.
        m_activeCodes.removeIf([&](const auto& entry) { return entry.value().projectId == projectId; });
        // Two projects never share a code: the code alone decides which project a joiner gets.
        QString code = drawCode();
        // One draw was made above and up to 15 follow here. If the sixteenth is taken as well,
        // attempt is 16 and the loop throws, which the catch below turns into a Left.
        for (int attempt = 1; m_activeCodes.contains(code); ++attempt) {
            if (attempt >= kMaxDrawAttempts) {
                throw StateError(QStringLiteral("No free code after %1 draws").arg(attempt));
            }
            code = drawCode();
        }
        const DateTime now = m_clock->now();
        InviteCode invite{
            code, projectId, projectName, now, now.add(validity), m_identity->getDeviceId().value(), std::nullopt};
        // Stored only once the invite is fully built, so a throw while building it leaves no entry
        // behind.
        m_activeCodes.insert(code, invite);
        // The log gets the project and whole minutes, not the code; 90 seconds are logged as 1.
        m_log->i(QStringLiteral("Invite code generated"),
                 Json{{"projectId", projectId}, {"validityMinutes", static_cast<qint64>(validity.count() / 60)}});
        announce(code);
        co_return Right(std::move(invite));
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to generate invite code"), Json{{"projectId", projectId}}, LogError(error));
        co_return Left(Failure(QStringLiteral("Failed to generate invite code: %1").arg(inviteErrorText(error))));
    }
}

QCoro::Task<FailureOr<Unit>> InviteRepositoryImpl::invalidateCode(QString code) {
    try {
        const QString normalized = normalize(code);
        // An unknown or already removed code still yields Right but announces nothing, so
        // invalidating twice is harmless.
        if (m_activeCodes.remove(normalized) > 0) {
            m_log->i(QStringLiteral("Invite code invalidated"), Json{{"inviteCode", masked(normalized)}});
            announce(std::nullopt);
        }
        co_return Right(Unit{});
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to invalidate code"), Json::object(), LogError(error));
        co_return Left(Failure(QStringLiteral("Failed to invalidate code: %1").arg(inviteErrorText(error))));
    }
}

QCoro::Task<FailureOr<Unit>> InviteRepositoryImpl::markCodeAsConsumed(QString code) {
    try {
        const QString normalized = normalize(code);
        m_activeCodes.remove(normalized);
        m_log->i(QStringLiteral("Invite code marked as consumed"), Json{{"inviteCode", masked(normalized)}});
        // Announced whether or not the code was still in the map, unlike in invalidateCode.
        announce(std::nullopt);
        co_return Right(Unit{});
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to mark code as consumed"), Json::object(), LogError(error));
        co_return Left(Failure(QStringLiteral("Failed to mark code consumed: %1").arg(inviteErrorText(error))));
    }
}

QCoro::Task<FailureOr<InviteCode>> InviteRepositoryImpl::validateInviteCode(QString code) {
    try {
        const QString normalized = normalize(code);
        // Read once, so the expiry check and the invite built below use the same instant.
        const DateTime now = m_clock->now();
        if (const auto active = m_activeCodes.constFind(normalized); active != m_activeCodes.constEnd()) {
            if (active->isValid(now)) {
                co_return Right(*active);
            }
            // Expired codes are dropped when somebody asks for them; no timer does it here. The
            // iterator must not be used after this.
            m_activeCodes.remove(normalized);
            announce(std::nullopt);
            co_return Left(Failure(QStringLiteral("Invite code has expired")));
        }
        // Reached only for codes not active here. The length is checked as well as each character,
        // so an empty text fails too.
        bool wellFormed = normalized.size() == kCodeLength;
        for (const QChar c : normalized) {
            wellFormed = wellFormed && alphabet().contains(c);
        }
        if (!wellFormed) {
            co_return Left(Failure(QStringLiteral("Invalid invite code format")));
        }
        m_log->d(QStringLiteral("Code format validated"), Json{{"inviteCode", masked(normalized)}});
        // A well-formed code unknown here still yields Right, with empty project and creator
        // fields and a validity counted from now. Right therefore vouches for the format only, and
        // a caller that needs a code issued here must look at projectId.
        co_return Right(
            InviteCode{normalized, QString(), QString(), now, now.add(kDefaultValidity), QString(), std::nullopt});
    } catch (const std::exception& error) {
        m_log->e(QStringLiteral("Failed to validate invite code"), Json::object(), LogError(error));
        co_return Left(Failure(QStringLiteral("Failed to validate code: %1").arg(inviteErrorText(error))));
    }
}

std::shared_ptr<InviteRepositoryImpl>
createInviteRepository(std::shared_ptr<DeviceIdentityService> identity, std::shared_ptr<SecureRandom> random,
                       std::shared_ptr<WallClock> clock, InviteRepositoryImpl::ActiveCodeChanged onActiveCodeChanged) {
    // The constructor takes random before identity, the reverse of this function's order.
    return std::make_shared<InviteRepositoryImpl>(std::move(random), std::move(identity), std::move(clock),
                                                  std::move(onActiveCodeChanged));
}

} // namespace tovrin
