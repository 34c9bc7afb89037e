#pragma once

#include "core/shared/changelog/field_value.h"
#include "features/user/data/models/user_model.h"

namespace tovrin {

class UserMapper {
public:
    // The fields of a user for change records: id, name, nickname, email, created_at, updated_at, the
    // times as ISO-8601 text of the time as held ("Z" only for a UTC time).
    FieldMap userToMap(const UserModel& model) const;
};

} // namespace tovrin
