// The connection list, one connection and the targets answer as the connection manager reads them: all five
// fields of a connection required, unknown keys skipped, and a fault anywhere failing the whole answer.

#include "records/t3_connection_records.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace varnel_desktop::records;

// The object is left without its closing brace, so that a test can add another key before closing
// it, or close it as it stands.
constexpr std::string_view studio =
    R"({"id":"c1","name":"Studio","endpoint":"https://t3.example.com/mcp","connected":true,"detail":"Connected.")";

TEST(T3ConnectionReader, ReadsTheListInOrderAndSkipsUnknownKeys) {
    const auto list =
        read_t3_connections(std::string("[") + std::string(studio) + R"(,"grant":"x"},)" +
                            R"({"id":"c2","name":"B","endpoint":"e","connected":false,"detail":""}])");
    // Both ASSERT lines stop the test here, because the lines below read through `list` and index
    // into it, which is undefined on an error or a shorter list.
    ASSERT_TRUE(list) << list.error().text;
    ASSERT_EQ(list->size(), 2U);
    EXPECT_EQ((*list)[0], (T3Connection{.id = "c1",
                                        .name = "Studio",
                                        .endpoint = "https://t3.example.com/mcp",
                                        .connected = true,
                                        .detail = "Connected."}));
    EXPECT_EQ((*list)[1].id, "c2");
    // An empty list is a success and not an error, and blanks around it are allowed.
    EXPECT_TRUE(read_t3_connections(" [] "));
}

TEST(T3ConnectionReader, AnyFaultFailsTheWholeAnswer) {
    // Each entry is tried alone and then as the sole element of a list, so "null" is also read as
    // "[null]" and "[]" as "[[]]". One bad element must fail the list, not be dropped from it.
    const std::string faults[] = {
        R"({"id":"c1","name":"S","endpoint":"e","connected":true})",                       // no detail
        R"({"id":"c1","name":"S","endpoint":"e","connected":"yes","detail":""})",          // not a boolean
        R"({"id":"c1","id":"c2","name":"S","endpoint":"e","connected":true,"detail":""})", // twice
        R"([])",
        "null",
    };
    for (const auto& text : faults) {
        EXPECT_FALSE(read_t3_connection(text)) << text;
        EXPECT_FALSE(read_t3_connections("[" + text + "]")) << text;
    }
    EXPECT_FALSE(read_t3_connections(std::string(studio) + "}")) << "an object, not a list";
}

TEST(HandoffTargetsReader, ReadsTheRememberedTargetAndTheSuggestionsOnly) {
    // The entry under "targets" has only an id, and the answer still reads.
    const auto targets = read_handoff_targets(
        R"({"targets":[{"id":"x"}],"recentTargetId":"copy-markdown",)"
        R"("suggestions":[{"name":"T3 here","detail":"Found","endpoint":"http://127.0.0.1:1/mcp"},)"
        R"({"name":"Other","detail":"No address","endpoint":null}]})");
    ASSERT_TRUE(targets) << targets.error().text;
    EXPECT_EQ(targets->recent_target_id, "copy-markdown");
    ASSERT_EQ(targets->suggestions.size(), 2U);
    EXPECT_EQ(targets->suggestions[0].endpoint, "http://127.0.0.1:1/mcp");
    // A null endpoint reads as an empty optional, and the suggestion itself is kept, which is why
    // the size above is 2.
    EXPECT_FALSE(targets->suggestions[1].endpoint);
    EXPECT_FALSE(read_handoff_targets(R"({"recentTargetId":"a"})")) << "the suggestions are required";
    EXPECT_FALSE(read_handoff_targets(R"({"suggestions":[{"name":"n"}]})")) << "a suggestion without detail";
    // A null remembered target and an empty list of suggestions are both valid.
    EXPECT_TRUE(read_handoff_targets(R"({"recentTargetId":null,"suggestions":[]})"));
}

} // namespace
