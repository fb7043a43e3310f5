/*
 * Walks nested JSON objects key by key and returns pointers into the given tree, so a result is
 * valid only while `root` lives unchanged. An empty key list gives the root itself.
 */
#include "server/agents/json_path.hpp"

namespace varnel_server::agents {
namespace json = varnel::json;

const json::Value* value_at(const json::Value& root, std::initializer_list<std::string_view> keys) {
    const json::Value* value = &root;
    for (const std::string_view key : keys) {
        if (!value->is(json::Kind::object)) {
            return nullptr;
        }
        value = value->find(key);
        if (value == nullptr) {
            return nullptr;
        }
    }
    return value;
}

const std::string* text_at(const json::Value& root, std::initializer_list<std::string_view> keys) {
    const json::Value* value = value_at(root, keys);
    return value != nullptr && value->is(json::Kind::string) ? &value->text : nullptr;
}

} // namespace varnel_server::agents
