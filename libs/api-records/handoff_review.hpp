#pragma once
// What the desktop's handoff drawer is shown before a brief goes out: the targets it may go to (`Targets`,
// with the target that could still be added), the one it went to last (`Remember`, the body that sets it),
// and a thread's handoff as it stands (`Draft`), with the sentence that tells what happens next.

#include "api-records/handoff.hpp"
#include "api-records/layout.hpp"
#include "api-records/words.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_api_records {

namespace handoff {
// A T3 Code connection (or one that could be added), or copying the brief, which launches nothing.
enum class TargetKind { t3, copy_markdown };
} // namespace handoff

template <> struct Words<handoff::TargetKind> {
    static constexpr std::array<std::string_view, 2> list{"t3", "copy-markdown"};
};

namespace handoff {

struct Target {
    std::string id{};
    TargetKind kind = TargetKind::t3;
    std::string name{};
    std::string detail{};
    std::optional<std::string> endpoint{};
    bool connected = false;

    bool operator==(const Target&) const = default;
};

// A target that is not configured yet but could be.
struct Suggestion {
    std::string id{};
    TargetKind kind = TargetKind::t3;
    std::string name{};
    std::string detail{};
    std::optional<std::string> endpoint{};

    bool operator==(const Suggestion&) const = default;
};

struct Targets {
    std::vector<Target> targets{};
    std::optional<std::string> recent_target_id{};
    std::vector<Suggestion> suggestions{};

    bool operator==(const Targets&) const = default;
};

// The body that remembers the target of the last handoff.
struct Remember {
    std::string target_id{};

    bool operator==(const Remember&) const = default;
};

// A thread's handoff for review: what would be sent, where, and whether it can be sent now.
struct Draft {
    std::string source_revision{};
    InteractionMode interaction_mode = InteractionMode::plan;
    std::string request_id{};
    bool available = false;
    bool can_edit = false;
    std::optional<std::string> selected_project_id{};
    std::optional<std::string> recent_target_id{};
    // Connection id to the project suggested in it.
    std::map<std::string, std::string> suggested_project_ids{};
    std::string detail{};
    std::string title{};
    std::string prompt{};
    std::vector<Project> projects{};
    std::optional<Request> attempt{};
    std::optional<Receipt> receipt{};

    bool operator==(const Draft&) const = default;
};

constexpr auto layout_of(const Target*) {
    using T = Target;
    return layout<T>("struct Target", field("id", &T::id), field("kind", &T::kind), field("name", &T::name),
                     field("detail", &T::detail),
                     field("endpoint", &T::endpoint, Write::value, Take::optional),
                     field("connected", &T::connected));
}

constexpr auto layout_of(const Suggestion*) {
    using S = Suggestion;
    return layout<S>("struct Suggestion", field("id", &S::id), field("kind", &S::kind),
                     field("name", &S::name), field("detail", &S::detail),
                     field("endpoint", &S::endpoint, Write::value, Take::optional));
}

constexpr auto layout_of(const Targets*) {
    using T = Targets;
    return layout<T>("struct Targets", field("targets", &T::targets),
                     field("recentTargetId", &T::recent_target_id, Write::value, Take::optional),
                     field("suggestions", &T::suggestions));
}

// Any key but `targetId` is refused, so a client cannot believe a field took effect.
constexpr auto layout_of(const Remember*) {
    using R = Remember;
    return layout<R>("struct Remember", Forms::object, Unknown::refused, field("targetId", &R::target_id));
}

constexpr auto layout_of(const Draft*) {
    using D = Draft;
    return layout<D>("struct Draft", field("sourceRevision", &D::source_revision),
                     field("interactionMode", &D::interaction_mode), field("requestId", &D::request_id),
                     field("available", &D::available), field("canEdit", &D::can_edit),
                     field("selectedProjectId", &D::selected_project_id, Write::value, Take::optional),
                     field("recentTargetId", &D::recent_target_id, Write::value, Take::optional),
                     field("suggestedProjectIds", &D::suggested_project_ids), field("detail", &D::detail),
                     field("title", &D::title), field("prompt", &D::prompt), field("projects", &D::projects),
                     field("attempt", &D::attempt, Write::value, Take::optional),
                     field("receipt", &D::receipt, Write::value, Take::optional));
}

} // namespace handoff
} // namespace varnel_api_records
