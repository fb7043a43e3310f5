#pragma once
// Writing JSON records with nlohmann's ordered values.

#include <nlohmann/json.hpp>
#include <vector>

namespace varnel::json {

// A list of records as an array; an empty list is [] rather than null.
template <typename Item> nlohmann::ordered_json array_of(const std::vector<Item>& items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        out.push_back(nlohmann::ordered_json(item));
    }
    return out;
}

} // namespace varnel::json
