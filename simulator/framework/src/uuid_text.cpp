/*
 * Formats a fresh libuuid UUID into 37 bytes, the terminator included.
 */
#include "uuid_text.h"

#include <uuid/uuid.h>

namespace simfw {

std::string NewUuidText() {
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return text;
}

}  // namespace simfw
