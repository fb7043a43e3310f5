#pragma once
// The records of a coding handoff: what is sent to the coding app (`Request`), the projects it offers
// (`Project`), what it answered (`Receipt`), the launch attempt a thread keeps (`Attempt`), a configured
// target as a thread remembers it (`Identity`) and the command draft a thread keeps between two commands
// (`Intent`). The server writes and reads them in its database and on its API; the desktop's handoff drawer
// reads the same descriptions.
//
//     const std::string text = write(attempt);                       // writer.hpp
//     json::Read<handoff::Attempt> back = read_record<Served, handoff::Attempt>(*json::parse(text));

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
// How the task starts: by planning, or working at once (the word "default").
enum class InteractionMode { plan, work };
} // namespace handoff

template <> struct Words<handoff::InteractionMode> {
    static constexpr std::array<std::string_view, 2> list{"plan", "default"};
};

namespace handoff {

// One thread, at one revision, as a task for the coding app. Two requests are the same request only when
// every field is equal byte for byte.
struct Request {
    std::optional<std::string> source_revision{};
    std::string request_id{};
    std::string project_id{};
    std::string title{};
    std::string prompt{};
    // None means planning.
    std::optional<InteractionMode> interaction_mode{};

    bool operator==(const Request&) const = default;
};

struct Project {
    std::string id{};
    std::string name{};
    std::string workspace_root{};
    std::optional<std::string> connection_id{};
    std::optional<std::string> connection_name{};

    bool operator==(const Project&) const = default;
};

// "{connection name} · {name}" for a project of a named connection, else its name.
std::string display_name(const Project& project);

struct Receipt {
    std::string thread_id{};
    std::string run_id{};
    std::string project_id{};
    std::string project_name{};
    std::optional<std::string> thread_url{};
    std::string created_at{};
    std::string status{};

    bool operator==(const Receipt&) const = default;
};

// The launch of one thread, saved before anything is sent.
struct Attempt {
    bool archive_eligible = false;
    // Capture id to that command capture's control fingerprint.
    std::map<std::string, std::string> control_captures{};
    Request request{};
    Project project{};
    std::string grant_namespace{};
    std::vector<std::string> capture_ids{};
    std::string capture_fingerprint{};
    std::optional<Receipt> receipt{};
    std::optional<std::string> error{};

    bool operator==(const Attempt&) const = default;
};

// A configured coding-app connection; its keys are snake_case, every one always written.
struct Identity {
    std::string id{};
    std::string name{};
    std::optional<std::string> endpoint{};
    // The coding app runs on this computer (its host is localhost or a loopback address).
    bool local_mac = false;

    bool operator==(const Identity&) const = default;
};

// Which capture authorized a step of a start-work request, frozen as it stood at that moment.
struct Authorization {
    std::string capture_id{};
    // The empty text when the capture had none.
    std::string transcript{};
    std::optional<std::string> raw_transcript{};

    bool operator==(const Authorization&) const = default;
};

// One start-work request while its thread settles the target and the project.
struct StartState {
    Authorization original{};
    // The capture whose words authorize the launch: the request itself or a later choice that completed it.
    std::optional<Authorization> launch{};
    std::vector<Identity> targets{};
    std::optional<std::string> target_id{};
    std::optional<std::string> requested_project{};
    std::string inline_task{};
    // The work brief was cut, so it must be reviewed before anything is launched.
    bool requires_review = false;

    bool operator==(const StartState&) const = default;
};

// The command draft a thread keeps between two of its handoff commands; snake_case keys, never sent to a
// client as it is.
struct Intent {
    Request request{};
    std::vector<Project> projects{};
    std::string source_fingerprint{};
    std::optional<std::string> selected_project_id{};
    std::optional<StartState> start{};

    bool operator==(const Intent&) const = default;
};

// A request names only the keys above: anything else in it is refused, so a client cannot believe a field
// took effect that the server never reads.
constexpr auto layout_of(const Request*) {
    using R = Request;
    return layout<R>(
        "struct HandoffRequest", Forms::object, Unknown::refused,
        field("sourceRevision", &R::source_revision, Write::unless_absent, Take::optional),
        field("requestId", &R::request_id), field("projectId", &R::project_id), field("title", &R::title),
        field("prompt", &R::prompt),
        field("interactionMode", &R::interaction_mode, Write::unless_absent, Take::optional_not_null));
}

constexpr auto layout_of(const Project*) {
    using P = Project;
    return layout<P>("struct HandoffProject", field("id", &P::id), field("name", &P::name),
                     field("workspaceRoot", &P::workspace_root),
                     field("connectionId", &P::connection_id, Write::unless_absent, Take::optional),
                     field("connectionName", &P::connection_name, Write::unless_absent, Take::optional));
}

constexpr auto layout_of(const Receipt*) {
    using R = Receipt;
    return layout<R>("struct HandoffReceipt", field("threadId", &R::thread_id), field("runId", &R::run_id),
                     field("projectId", &R::project_id), field("projectName", &R::project_name),
                     field("threadUrl", &R::thread_url, Write::value, Take::optional),
                     field("createdAt", &R::created_at), field("status", &R::status));
}

constexpr auto layout_of(const Attempt*) {
    using A = Attempt;
    return layout<A>("struct HandoffAttempt",
                     field("archiveEligible", &A::archive_eligible, Write::value, Take::optional),
                     field("controlCaptures", &A::control_captures, Write::value, Take::optional),
                     field("request", &A::request), field("project", &A::project),
                     field("grantNamespace", &A::grant_namespace), field("captureIds", &A::capture_ids),
                     field("captureFingerprint", &A::capture_fingerprint),
                     field("receipt", &A::receipt, Write::value, Take::optional),
                     field("error", &A::error, Write::value, Take::optional));
}

constexpr auto layout_of(const Identity*) {
    using I = Identity;
    return layout<I>("struct Identity", field("id", &I::id), field("name", &I::name),
                     field("endpoint", &I::endpoint, Write::value, Take::optional),
                     field("local_mac", &I::local_mac));
}

constexpr auto layout_of(const Authorization*) {
    using A = Authorization;
    return layout<A>("struct Authorization", field("capture_id", &A::capture_id),
                     field("transcript", &A::transcript),
                     field("raw_transcript", &A::raw_transcript, Write::unless_absent, Take::optional));
}

constexpr auto layout_of(const StartState*) {
    using S = StartState;
    return layout<S>("struct StartState", field("original", &S::original),
                     field("launch", &S::launch, Write::value, Take::optional), field("targets", &S::targets),
                     field("target_id", &S::target_id, Write::value, Take::optional),
                     field("requested_project", &S::requested_project, Write::value, Take::optional),
                     field("inline_task", &S::inline_task), field("requires_review", &S::requires_review));
}

constexpr auto layout_of(const Intent*) {
    using I = Intent;
    return layout<I>("struct Intent", field("request", &I::request), field("projects", &I::projects),
                     field("source_fingerprint", &I::source_fingerprint),
                     field("selected_project_id", &I::selected_project_id, Write::value, Take::optional),
                     field("start", &I::start, Write::unless_absent, Take::optional));
}

} // namespace handoff
} // namespace varnel_api_records
