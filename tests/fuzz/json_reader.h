// A small JSON reader for the targets' properties, written from the JSON
// grammar (RFC 8259) alone: the whole text one value, with white space
// around it; strings of well-formed UTF-8 without raw control characters,
// their escapes decoded; numbers as the grammar has them. It reads into a
// plain tree that a target can compare with what it expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class json_kind { null, boolean, number, string, array, object };

struct json_member;

struct json_value {
  json_kind kind = json_kind::null;
  bool truth = false;
  std::string text;                  // a string's decoded value, or a number as written
  std::vector<json_value> items;     // an array's
  std::vector<json_member> members;  // an object's, in order
};

struct json_member {
  std::string name;
  json_value value;
};

// Reads `text` into `*value`: "" when it is one JSON value, else why not
// and where.
std::string read_json(std::string_view text, json_value* value);

// The member `name` of an object, or nullptr.
const json_value* member_named(const json_value& object, std::string_view name);
