#pragma once
// Looking up values inside the JSON an agent printed, by a path of object keys.

#include "common/json_reader.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace varnel_server::agents {

// The value at the end of the keys (the first member of each key), or nullptr when any step is missing or
// not an object.
const varnel::json::Value* value_at(const varnel::json::Value& root,
                                    std::initializer_list<std::string_view> keys);

// The text at the end of the keys, or nullptr when there is none or the value there is not a text.
const std::string* text_at(const varnel::json::Value& root, std::initializer_list<std::string_view> keys);

} // namespace varnel_server::agents
