#pragma once
// One item of the drawer's target and project selects, and the select itself: its items in order and at most
// one selected id. The search lists an item when the search text, lower-cased the Unicode way, occurs in its
// lower-cased label; the id is never searched.
//
//     Choice{.id = "p1", .label = label_of("Site · /home/me/site")}.matches("SITE")  // true

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::handoff {

struct Choice {
    std::string id;
    std::shared_ptr<const std::string> label;

    [[nodiscard]] bool matches(std::string_view search) const;
};

[[nodiscard]] std::shared_ptr<const std::string> label_of(std::string text);

class Select {
public:
    [[nodiscard]] const std::vector<Choice>& items() const { return items_; }
    [[nodiscard]] const std::optional<std::string>& selected() const { return selected_; }

    // The selection is kept only while an item still has its id.
    void set_items(std::vector<Choice> items);
    // An id that no item has leaves nothing selected.
    void select(std::optional<std::string> id);
    // The user's pick as the view reports it, taken as it is.
    void pick(std::optional<std::string> id) { selected_ = std::move(id); }
    void clear();

private:
    std::vector<Choice> items_;
    std::optional<std::string> selected_;
};

} // namespace varnel_desktop::view::model::handoff
