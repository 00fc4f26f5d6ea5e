#pragma once

#include <string>

namespace simfw {

// A new random UUID as 36 upper-case characters (8-4-4-4-12).
std::string NewUuidText();

}  // namespace simfw
