/*
 * Checks how the exchanges before a given capture are condensed into one text: a fixed header,
 * then a User and Assistant pair for each exchange kept. Small builders make the threads and the
 * expected pairs, and the tests compare the whole text, so order and line breaks count as well.
 * They settle which exchanges qualify, how many are kept, how long each side may get and what an
 * optional view can change.
 */
#include "server/agents/digest.hpp"

#include <gtest/gtest.h>

namespace agents = varnel_server::agents;
namespace wire = varnel_server::wire;

namespace {

// The defaults describe a finished exchange, so a caller passes statuses just when it needs
// another state. A missing message or reply stays null in the capture.
wire::Capture exchange(std::string id, std::optional<std::string> message, std::optional<std::string> reply,
                       wire::CaptureStatus status = wire::CaptureStatus::done,
                       wire::ReplyStatus reply_status = wire::ReplyStatus::done) {
    wire::Capture capture;
    capture.id = std::move(id);
    capture.status = status;
    capture.reply_status = reply_status;
    capture.transcript = std::move(message);
    capture.reply = std::move(reply);
    return capture;
}

wire::Conversation thread_of(std::vector<wire::Capture> captures) {
    wire::Conversation thread;
    thread.id = "t";
    thread.captures = std::move(captures);
    return thread;
}

// The header and each block end in a line break, so the leading one here leaves an empty line
// before each exchange.
std::string block(const std::string& message, const std::string& reply) {
    return "\nUser: " + message + "\nAssistant: " + reply + "\n";
}

// An exchange with one side missing still counts, and that side is written as empty text. The
// capture named in the call is itself left out.
TEST(ContextDigest, HeaderThenEachEarlierExchangeInOrder) {
    const auto thread = thread_of({exchange("a", "first", "one"), exchange("b", "second", std::nullopt),
                                   exchange("c", std::nullopt, "three"), exchange("now", "current", "x")});
    EXPECT_EQ(agents::context_digest(thread, "now"), std::string(agents::digest_header) +
                                                         block("first", "one") + block("second", "") +
                                                         block("", "three"));
    // Both sides of the comparison above use the same header constant, so a change to it would
    // pass there; its size and final line break are pinned here.
    EXPECT_EQ(agents::digest_header.size(), 173U);
    EXPECT_TRUE(agents::digest_header.ends_with('\n'));
}

TEST(ContextDigest, EmptyWithoutAFinishedEarlierExchange) {
    using S = wire::CaptureStatus;
    using R = wire::ReplyStatus;
    // Four captures are kept out by their state: recording, failed, discarded, and done with a
    // reply still in draft. "later" is finished but stands after "now", so its place rules it out.
    // With nothing left, the header is not written either.
    const auto unfinished = thread_of({
        exchange("rec", "m", std::nullopt, S::recording, R::none),
        exchange("fail", "m", std::nullopt, S::failed, R::none),
        exchange("gone", "m", std::nullopt, S::discarded, R::none),
        exchange("draft", "m", std::nullopt, S::done, R::draft),
        exchange("now", "current", std::nullopt, S::done, R::pending),
        exchange("later", "after", "reply"),
    });
    EXPECT_EQ(agents::context_digest(unfinished, "now"), "");
    EXPECT_EQ(agents::context_digest(thread_of({exchange("now", "first", "r")}), "now"), "");
}

TEST(ContextDigest, KeepsTheFirstAndTheLatestSixOfMany) {
    std::vector<wire::Capture> captures;
    for (int i = 1; i <= 8; ++i) {
        captures.push_back(
            exchange("c" + std::to_string(i), "m" + std::to_string(i), "r" + std::to_string(i)));
    }
    captures.push_back(exchange("now", "current", std::nullopt));
    std::string expected(agents::digest_header);
    // Exchange 1 stays as the opening one and 3 to 8 are the latest six, which leaves 2 as the
    // gap.
    for (int i : {1, 3, 4, 5, 6, 7, 8}) {
        expected += block("m" + std::to_string(i), "r" + std::to_string(i));
    }
    EXPECT_EQ(agents::context_digest(thread_of(captures), "now"), expected);

    // Seven earlier exchanges all fit, the first one once.
    captures.erase(captures.begin() + 1);
    // Index 1 held exchange 2, so the remaining seven are those kept before and the text must come
    // out the same.
    expected = agents::digest_header;
    for (int i : {1, 3, 4, 5, 6, 7, 8}) {
        expected += block("m" + std::to_string(i), "r" + std::to_string(i));
    }
    EXPECT_EQ(agents::context_digest(thread_of(captures), "now"), expected);
}

TEST(ContextDigest, CutsEachSideToItsFirstCharacters) {
    std::string long_message;
    // The message has 2000 characters and 1600 are kept, on either side and without an ellipsis.
    // At two bytes a letter, a limit of 1600 bytes would keep just 800.
    for (int i = 0; i < 2000; ++i) {
        long_message += "é";
    }
    std::string kept;
    for (int i = 0; i < 1600; ++i) {
        kept += "é";
    }
    const auto thread = thread_of({exchange("a", long_message, long_message), exchange("now", "x", "y")});
    EXPECT_EQ(agents::context_digest(thread, "now"), std::string(agents::digest_header) + block(kept, kept));
}

TEST(ContextDigest, TheViewRewritesOrDropsCaptures) {
    const auto thread = thread_of({exchange("a", "hand this off", "Started"), exchange("b", "cmd", "ok"),
                                   exchange("c", "plain", "reply"), exchange("now", "x", "y")});
    // The view sees a capture before it is written. An empty result drops it, as for "b"; a
    // changed copy is written in its place, as for "a"; an unchanged copy, as for "c", makes no
    // difference.
    const agents::ContextView view = [](const wire::Capture& capture) -> std::optional<wire::Capture> {
        if (capture.id == "b") {
            return std::nullopt;
        }
        auto seen = capture;
        if (capture.id == "a") {
            seen.transcript = "the task";
        }
        return seen;
    };
    EXPECT_EQ(agents::context_digest(thread, "now", view),
              std::string(agents::digest_header) + block("the task", "Started") + block("plain", "reply"));
}

} // namespace
