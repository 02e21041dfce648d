// Compact JSON text of a parsed value, written without recursion so that no depth of nesting can
// overflow the calling thread's stack (the library's own writer recurses once per level).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace plumo {

// The same text as value.dump(): no white space, members in the tree's order, strings as UTF-8.
// Throws what the library's writer throws for a scalar (nlohmann::json::type_error for a string
// that is not UTF-8) and std::bad_alloc.
std::string compact_text(const nlohmann::json& value);

}  // namespace plumo
