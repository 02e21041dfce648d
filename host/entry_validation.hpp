// Checking a configuration entry against the JSON Schema its plug-in publishes.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plumo::host {

// The reason given for a value outside an enum, followed by the values as JSON, comma-separated.
inline constexpr const char* enum_text = "must be one of ";

// A place in the entry that breaks the schema: a JSON pointer into the entry ("" for the entry
// itself) and the validator's reason.
struct violation {
  std::string pointer;
  std::string reason;
  bool operator==(const violation& other) const {
    return pointer == other.pointer && reason == other.reason;
  }
};

// Thrown when a schema text is not JSON or not a schema the validator can read.
class schema_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A schema, parsed once, that entries are validated against. The keywords published schemas
// use (type, const, enum, properties, additionalProperties, required, items) mean the same in
// draft 2020-12 as in draft 7, the newest draft the validator implements.
class entry_schema {
 public:
  // Throws schema_error.
  explicit entry_schema(std::string_view schema_text);
  ~entry_schema();
  entry_schema(const entry_schema&) = delete;
  entry_schema& operator=(const entry_schema&) = delete;

  // The violations of `entry`, innermost reasons only; empty when the entry is valid. A value
  // outside an enum is reported with the values allowed there (enum_text).
  std::vector<violation> validate(const nlohmann::json& entry) const;

 private:
  struct parsed;
  std::unique_ptr<parsed> parsed_;
};

// Turns the validator's context ("<root>", "[init_parameters]", "[0]") into a JSON pointer.
std::string context_pointer(const std::vector<std::string>& context);

}  // namespace plumo::host
