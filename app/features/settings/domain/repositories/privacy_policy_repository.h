#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The privacy policy that ships with the program, as Markdown.
class PrivacyPolicyRepository {
public:
    virtual ~PrivacyPolicyRepository() = default;

    // The policy text; nothing when it cannot be found or read.
    virtual QCoro::Task<std::optional<QString>> loadMarkdown() = 0;
};

} // namespace tovrin
