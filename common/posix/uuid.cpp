/*
 * Generates a UUID with libuuid and formats it in upper case.
 */
#include <uuid/uuid.h>

#include "posix.h"

namespace posix {

std::string NewUuidText() {
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

}  // namespace posix
