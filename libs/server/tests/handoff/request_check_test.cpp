// The check of a handoff request, and the rules of qualified project ids.

#include "common/encoding.hpp"
#include "server/handoff/project_id.hpp"
#include "server/handoff/request_check.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_server::handoff;

// Checks the validator of handoff requests and the functions that build, split and validate
// project ids. Request cases start from one valid request and change what they are about, so the
// expected message can be tied to that change. Id cases use qualify() to build "t3:", a connection
// id, a colon and the project's own id in unpadded base64url, then pass the result to the
// validator or the splitter. Connection ids are also tested alone, because their reader accepts
// more spellings than a qualified id may contain.
constexpr std::string_view connection = "0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90";

Request good_request() {
    return {.request_id = "thread-1", .project_id = "proj-1", .title = "Fix the login", .prompt = "Brief"};
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Folds both outcomes into one string, so a table can list "valid" beside the error texts. The
// thread id is fixed at "thread-1", which good_request() matches.
std::string failure_of(const Request& request) {
    const auto checked = validate(request, "thread-1");
    return checked ? std::string("valid") : checked.error();
}

TEST(RequestCheck, RefusesWithTheFirstFailingChecksMessage) {
    constexpr std::string_view wrong_thread =
        "Use this thread's handoff request ID. Refresh the handoff panel.";
    constexpr std::string_view no_project = "Choose a registered T3 project.";
    constexpr std::string_view bad_title = "The title must contain 1 to 200 characters.";
    constexpr std::string_view bad_prompt = "The brief must contain 1 to 48,000 UTF-8 bytes.";
    // Changes a fresh copy, so no case leaks into the next.
    const auto with = [](auto change) {
        Request request = good_request();
        change(request);
        return request;
    };
    const std::pair<Request, std::string_view> cases[] = {
        {good_request(), "valid"},
        {with([](Request& r) { r.request_id = "Thread-1"; }), wrong_thread},
        {with([](Request& r) { r.project_id = " "; }), no_project},
        {with([](Request& r) { r.project_id = qualify(connection, "p") + "="; }), no_project},
        // 200 four-byte characters are 200 characters.
        {with([](Request& r) { r.title = repeated("\xF0\x9F\x98\x80", 200); }), "valid"},
        {with([](Request& r) { r.title = repeated("a", 201); }), bad_title},
        {with([](Request& r) { r.title = " " + repeated("a", 200); }), bad_title},
        {with([](Request& r) { r.title = " \t\u3000"; }), bad_title},
        {with([](Request& r) { r.prompt = repeated("b", 48'000); }), "valid"},
        {with([](Request& r) { r.prompt = repeated("b", 48'000) + " "; }), bad_prompt},
        {with([](Request& r) { r.prompt = "\n\n"; }), bad_prompt},
        // Everything wrong: only the first message.
        {Request{.request_id = "other", .project_id = "", .title = "", .prompt = ""}, wrong_thread},
        {with([](Request& r) {
             // With both fields empty the title's message must win, which fixes the order of those
             // two checks.
             r.title.clear();
             r.prompt.clear();
         }),
         bad_title},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(failure_of(request), expected) << request.project_id << " / " << request.title.size();
    }
}

TEST(ProjectIds, QualifiedIdsKeepTheirPartsAndTheirLimits) {
    const std::string longest_own = repeated("p", max_project_id_bytes);
    const std::string longest = qualify(connection, longest_own);
    // The prefix takes 40 bytes (3 for "t3:", 36 for the connection, 1 for the colon), and
    // base64url turns 3 bytes into 4 characters. Changing one limit therefore means recomputing
    // the other.
    ASSERT_EQ(longest.size(), max_qualified_id_bytes);
    const std::string upper_connection = "0F6C2B1E-8D5A-4C3E-9B7F-2A1D4E6F8A90";
    const std::string padded = "t3:" + std::string(connection) + ":cA=="; // "p", padded
    // An id has one accepted encoding. "cA" and "cB" both hold the bits of "p", but "cB" leaves
    // 0001 in the unused bits and is refused, as is padding. "_w" decodes to the byte 0xFF, which
    // UTF-8 does not allow. The connection part may be in upper case but must be hyphenated,
    // without braces or a urn prefix.
    const std::pair<std::string, bool> cases[] = {
        {"proj-1", true},
        {longest_own, true},
        {longest_own + "p", false},
        {"   ", false},
        {"", false},
        {qualify(connection, "proj-1"), true},
        {longest, true},
        {qualify(connection, longest_own + "p"), false}, // 724 bytes
        {qualify(upper_connection, "p"), true},
        {padded, false},
        {"t3:" + std::string(connection) + ":cB", false}, // non-zero trailing bits
        {qualify("{" + std::string(connection) + "}", "p"), false},
        {qualify("0f6c2b1e8d5a4c3e9b7f2a1d4e6f8a90", "p"), false},
        {qualify("urn:uuid:" + std::string(connection), "p"), false},
        {qualify("0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a9z", "p"), false},
        {qualify(connection, "  "), false},               // blank once decoded
        {"t3:" + std::string(connection) + ":_w", false}, // not UTF-8 once decoded
        {"t3:" + std::string(connection) + ":", false},   // empty once decoded
        {"t3:" + std::string(connection), false},         // no project part
    };
    for (const auto& [id, valid] : cases) {
        EXPECT_EQ(valid_project_id(id), valid) << id;
    }
}

TEST(ProjectIds, SplittingGivesBackWhatWasQualified) {
    // Colons in the project's own id are hidden by the encoding, so "a:b:c" does not confuse the
    // split. Spaces at the end must survive as well.
    for (const std::string_view own : {"p", "a:b:c", "日本語 project", "ends with space "}) {
        EXPECT_EQ(split_project_id(qualify(connection, own)),
                  (SplitProjectId{std::string(connection), std::string(own)}))
            << own;
    }
    // The split asks only for a non-empty decoded text, and leaves the connection part to the lookup.
    EXPECT_EQ(split_project_id(qualify(connection, " ")), (SplitProjectId{std::string(connection), " "}));
    EXPECT_EQ(split_project_id(qualify("not-a-uuid", "p")), (SplitProjectId{"not-a-uuid", "p"}));
    // In order: no prefix, no second colon, nothing to decode, padding, stray trailing bits, and
    // bytes that are not UTF-8.
    for (const std::string_view id : {"proj", "t3:no-colon", "t3:c:", "t3:c:cA==", "t3:c:cB", "t3:c:_w"}) {
        EXPECT_EQ(split_project_id(id), std::nullopt) << id;
    }
}

TEST(ProjectIds, ConnectionIdsAreReadInTheirOneForm) {
    const std::string normal(connection);
    // All six spellings must give the same lower-case hyphenated text, so that they compare equal
    // as one connection.
    for (const std::string& form :
         {normal, std::string("0F6C2B1E-8D5A-4C3E-9B7F-2A1D4E6F8A90"), "{" + normal + "}",
          std::string("0f6c2b1e8d5a4c3e9b7f2a1d4e6f8a90"), "urn:uuid:" + normal, "URN:UUID:" + normal}) {
        EXPECT_EQ(normal_connection_id(form), normal) << form;
    }
    // The second text has 36 characters and four hyphens, but in the wrong places, so checking
    // length and hyphen count would not be enough. The fifth opens a brace it does not close.
    for (const std::string_view refused :
         {"", "0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a9", "0f6c2b1e8d5a-4c3e-9b7f-2a1d4e6f8a90-",
          "0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a9g", "{0f6c2b1e-8d5a-4c3e-9b7f-2a1d4e6f8a90",
          "0f6c2b1e-8d5a4c3e9b7f2a1d4e6f8a90"}) {
        EXPECT_EQ(normal_connection_id(refused), std::nullopt) << refused;
    }
}

} // namespace
