/*
 * Turns one chat message into a start-work request, or refuses it. `parse` turns away questions
 * and quoted text, cuts the rest with the start pattern into intro and destination, checks both,
 * and reads the destination in normal form as a target and perhaps a project.
 * `needs_clarification` uses the looser attempt pattern to tell a near miss from an unrelated
 * message. `target_matches` and `project_choice` look names up among the identities and projects
 * they are given. No request state is kept between calls.
 */
#include "server/handoff/commands/start_command.hpp"

#include "common/text.hpp"
#include "server/handoff/commands/normal_form.hpp"
#include "server/handoff/commands/start_patterns.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace varnel_server::handoff::commands::start {
namespace text = varnel::text;

namespace {

// A request begins with its task, so the task must open the way a task is asked for.
constexpr std::array<std::string_view, 18> task_openers{"build ",
                                                        "fix ",
                                                        "add ",
                                                        "create ",
                                                        "implement ",
                                                        "i have an idea ",
                                                        "i have this idea ",
                                                        "i want a ",
                                                        "i want an ",
                                                        "i want to build ",
                                                        "i want to create ",
                                                        "i want to implement ",
                                                        "i want to fix ",
                                                        "i need a ",
                                                        "i need an ",
                                                        "i need to build ",
                                                        "i need to fix ",
                                                        "let's build "};

// Quotes and quoting marks: a request quoted or pasted from elsewhere is no request of the user's.
constexpr std::array<std::string_view, 5> quoting_marks{"\"", ">", "`", "\u201c", "\u201d"};

// Both views point into the string handed to `split_at_project`, so that string must outlive the
// split.
struct Split {
    std::string_view target;
    std::optional<std::string_view> project;
};

// The destination cut before a project it names, if it names one.
Split split_at_project(std::string_view destination) {
    // The whole text is searched for " for project " before " in project " is tried, and the first
    // hit cuts. "t3 code on studio for project atlas" gives the target "t3 code on studio" and the
    // project "atlas".
    for (const std::string_view marker :
         {std::string_view(" for project "), std::string_view(" in project ")}) {
        if (const std::size_t at = destination.find(marker); at != std::string_view::npos) {
            return {destination.substr(0, at), destination.substr(at + marker.size())};
        }
    }
    return {destination, std::nullopt};
}

std::optional<StartTarget> target_of(std::string_view target) {
    if (target == "t3" || target == "t3 code") {
        return AnyTarget{};
    }
    // Compared whole before any lead is cut off, or "t3 on my mac" would become a target named "my
    // mac".
    if (target == "t3 on my mac" || target == "t3 code on my mac") {
        return LocalTarget{};
    }
    // At most one lead is cut: "t3 code on studio" becomes the name "studio", while "studio t3"
    // has no lead and is kept whole.
    for (const std::string_view lead : {"t3 code on ", "t3 on ", "t3 code using ", "t3 using "}) {
        if (target.starts_with(lead)) {
            target.remove_prefix(lead.size());
            break;
        }
    }
    // Keeps the rule that a `NamedTarget` never has an empty name.
    if (target.empty()) {
        return std::nullopt;
    }
    return NamedTarget{std::string(target)};
}

// The unsafe pattern spells "don't" and its like with a straight apostrophe, so without this step
// the same word typed with a curly one would slip past it.
std::string with_straight_apostrophes(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (std::size_t pos = 0; pos < message.size();) {
        if (message.substr(pos).starts_with("\u2018") || message.substr(pos).starts_with("\u2019")) {
            out += '\'';
            // Both curly marks take three bytes in UTF-8. Other bytes are copied one at a time,
            // which leaves longer characters intact.
            pos += 3;
        } else {
            out += message[pos++];
        }
    }
    return out;
}

// One sentence that ends in "." or "!" and opens like a task.
bool acceptable_intro(std::string_view intro) {
    if (intro.empty() || (intro.back() != '.' && intro.back() != '!')) {
        return false;
    }
    const std::string_view body = intro.substr(0, intro.size() - 1);
    // An inner stop, comma, colon or line break ends the match with a single plain sentence, so
    // "Fix the v1.2 parser." is refused for the dot in "1.2".
    if (body.find_first_of(".!?,;:\n\r") != std::string_view::npos) {
        return false;
    }
    const std::string lower = text::to_lower(intro);
    return std::ranges::any_of(task_openers,
                               [&](std::string_view opener) { return lower.starts_with(opener); });
}

} // namespace

std::optional<StartCommand> parse(std::string_view message) {
    const std::string valid = text::from_bytes_lossy(message);
    if (text::trim_end(valid).ends_with('?')) {
        return std::nullopt;
    }
    if (std::ranges::any_of(quoting_marks,
                            [&](std::string_view mark) { return valid.find(mark) != std::string::npos; })) {
        return std::nullopt;
    }
    // `trimmed`, the two groups and `task` are views into `valid`, so the task is copied into the
    // result before `valid` goes away.
    const std::string_view trimmed = text::trim(valid);
    const auto shape = start_pattern().find(trimmed);
    if (!shape) {
        return std::nullopt;
    }
    const std::string_view intro = shape->group(start_intro_group).value_or("");
    std::string_view destination = shape->group(start_destination_group).value_or("");
    // The unsafe words are sought in the whole message, not just the launch wording, so a task
    // such as "Add a question form." is refused too.
    if (!is_t3_destination(destination) || unsafe_pattern().is_match(with_straight_apostrophes(valid))) {
        return std::nullopt;
    }
    const std::string_view task = text::trim(intro);
    // An empty intro is accepted: the launch wording alone gives a request with an empty
    // `inline_task`.
    if (!intro.empty() && !acceptable_intro(task)) {
        return std::nullopt;
    }
    // `normalized` drops trailing stops but not commas, which would otherwise stay in the name of
    // the target or project.
    while (destination.ends_with(',')) {
        destination.remove_suffix(1);
    }
    const std::string place = normalized(destination);
    const Split split = split_at_project(place);
    if (split.project && split.project->empty()) {
        return std::nullopt;
    }
    auto target = target_of(split.target);
    if (!target) {
        return std::nullopt;
    }
    return StartCommand{.inline_task = std::string(task),
                        .requested_project =
                            split.project ? std::optional<std::string>(*split.project) : std::nullopt,
                        .target = std::move(*target)};
}

// The project is cut off before the test, so a "t3" in its name does not count: "studio for
// project t3" is no T3 destination.
bool is_t3_destination(std::string_view destination) {
    const std::string place = normalized(destination);
    return t3_pattern().is_match(split_at_project(place).target);
}

bool needs_clarification(std::string_view message) {
    const std::string text = normalized(message);
    // Each search resumes where the last match ended, so an attempt aimed elsewhere does not hide
    // a later one aimed at T3. A match holds at least the word "launch", so the loop always moves
    // forward.
    for (auto attempt = attempt_pattern().find(text); attempt;
         attempt = attempt_pattern().find(text, attempt->end())) {
        if (is_t3_destination(attempt->group(attempt_destination_group).value_or(""))) {
            return true;
        }
    }
    return false;
}

// The result may hold none, one or several identities, and the caller has to deal with each case.
std::vector<Identity> target_matches(const StartTarget& target, const std::vector<Identity>& identities) {
    const auto names = [&](const Identity& identity) {
        if (std::holds_alternative<AnyTarget>(target)) {
            return true;
        }
        if (std::holds_alternative<LocalTarget>(target)) {
            return identity.local_mac;
        }
        return identity_named(identity, std::get<NamedTarget>(target).name);
    };
    std::vector<Identity> named;
    std::ranges::copy_if(identities, std::back_inserter(named), names);
    return named;
}

// A number within the list wins over a name: with three projects "2" is the second one, while "7"
// is out of range and is tried as a name.
std::optional<Project> project_choice(std::string_view choice, const std::vector<Project>& projects) {
    return list_choice(choice, projects, project_named);
}

} // namespace varnel_server::handoff::commands::start
