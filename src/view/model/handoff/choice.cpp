/*
 * Holds a select's items and keeps its selection in step with them: replacing the items runs the
 * old selection through the same check as a new one.
 */
#include "view/model/handoff/choice.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::handoff {

bool Choice::matches(std::string_view search) const {
    if (search.empty()) {
        return true;
    }
    // A missing label counts as empty text, so it matches only an empty search.
    const std::string label_text = label ? varnel::text::to_lower(*label) : std::string();
    return label_text.find(varnel::text::to_lower(search)) != std::string::npos;
}

std::shared_ptr<const std::string> label_of(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

void Select::set_items(std::vector<Choice> items) {
    items_ = std::move(items);
    // The new items must be in place first, since `select` checks the old id against them.
    select(std::move(selected_));
}

void Select::select(std::optional<std::string> id) {
    const bool offered =
        id && std::ranges::any_of(items_, [&](const Choice& item) { return item.id == *id; });
    selected_ = offered ? std::move(id) : std::nullopt;
}

void Select::clear() {
    items_.clear();
    selected_.reset();
}

} // namespace varnel_desktop::view::model::handoff
