#include "view/model/setup/pairing_panel.hpp"
#include "view/model/setup/setup_lines.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::setup {
namespace {

using P = relay::Pairing;
using Kind = Block::Kind;

relay::RelayState with(P pairing, relay::Status status = {}) {
    relay::RelayState state;
    state.pairing = std::move(pairing);
    state.status = std::move(status);
    return state;
}

std::vector<std::string> ids(const Panel& panel) {
    std::vector<std::string> out;
    for (const auto& button : panel.buttons) {
        out.push_back(button.id);
    }
    return out;
}

TEST(PairingPanel, CodesAndCountdown) {
    EXPECT_EQ(big_code("123456", 0), "1 2 3 4 5 6");
    EXPECT_EQ(big_code("123456", 3), "1 2 3   4 5 6");
    EXPECT_EQ(big_code("", 3), "");
    const std::uint64_t now = 10'000'000;
    EXPECT_EQ(time_left(now + 1500, now), std::make_pair(std::uint64_t{0}, std::uint64_t{1}));
    EXPECT_EQ(time_left(now + 299'000, now), std::make_pair(std::uint64_t{4}, std::uint64_t{59}));
    EXPECT_EQ(time_left(now + 7'999, now), std::make_pair(std::uint64_t{0}, std::uint64_t{7}));
    EXPECT_EQ(time_left(now + 999, now), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    EXPECT_EQ(time_left(now + 1, now), std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
    EXPECT_FALSE(time_left(now, now));
    EXPECT_FALSE(time_left(now - 5, now));
}

// The panel and the setup checklist's line read the same code the same way at every moment around its end.
TEST(PairingPanel, ThePanelAndTheSetupLineAgreeWhenACodeRunsOut) {
    const std::uint64_t expires = 10'000'000;
    const std::string expired_line =
        "The code expired before your watch or iPhone paired. Get a new code and try again.";
    for (const std::uint64_t now : {expires - 1000, expires - 999, expires - 1, expires, expires + 1}) {
        for (const P& pairing :
             {P{P::ShowCode{"1234", expires, std::nullopt}}, P{P::Exchanging{"1234", expires, "Watch"}}}) {
            const bool panel_expired = panel(with(pairing), now).blocks.front().text == "That code expired.";
            const bool line_expired = pair_line(pairing, {}, now).detail == expired_line;
            EXPECT_EQ(panel_expired, now >= expires) << now;
            EXPECT_EQ(line_expired, panel_expired) << now;
        }
    }
}

TEST(PairingPanel, WhatEachStateShowsAndSends) {
    const std::uint64_t now = 10'000'000;
    struct Case {
        relay::RelayState state;
        std::vector<Block> blocks;
        std::vector<std::string> buttons;
    };
    const std::string home_sentence =
        "No relay is connected, so this pairs on your home network: have your watch or iPhone on the same "
        "network as this computer, open Varnel on it, choose to pair with your computer on this network, "
        "then click Pair a device. It will work at home. Away from home, and notifications when your agent "
        "replies, need the relay.";
    const Case cases[] = {
        {with({P::Idle{}}, {relay::Status::Connected{}}),
         {{Kind::text,
           "Open Varnel on your watch or iPhone, choose to pair with your computer, then click Pair a "
           "device."}},
         {"pair-start"}},
        {with({P::Idle{}}, {relay::Status::Error{"down"}}), {{Kind::text, home_sentence}}, {"pair-start"}},
        {with({P::Idle{}}, {relay::Status::Connecting{}}), {{Kind::text, home_sentence}}, {"pair-start"}},
        {with({P::Opening{}}), {{Kind::text, "Getting a pairing code\u2026"}}, {"pair-cancel"}},
        {with({P::ShowCode{"1234", now + 1500, std::nullopt}}),
         {{Kind::code, "1 2 3 4"},
          {Kind::text, "Enter this code on your watch or iPhone. It expires in 0:01."}},
         {"pair-cancel"}},
        {with({P::ShowCode{"1234", now + 65'000, "192.168.1.5:7070"}}),
         {{Kind::text,
           "On your watch or iPhone, choose On This Network, then enter this address and this code."},
          {Kind::address, "192.168.1.5:7070"},
          {Kind::code, "1 2 3 4"},
          {Kind::text, "The code expires in 1:05."}},
         {"pair-cancel"}},
        {with({P::ShowCode{"1234", now + 999, std::nullopt}}),
         {{Kind::code, "1 2 3 4"},
          {Kind::text, "Enter this code on your watch or iPhone. It expires in 0:00."}},
         {"pair-cancel"}},
        {with({P::ShowCode{"1234", now, std::nullopt}}),
         {{Kind::text, "That code expired."}},
         {"pair-start", "pair-cancel"}},
        {with({P::Exchanging{"1234", now + 5000, "Watch"}}),
         {{Kind::code, "1 2 3 4"}, {Kind::text, "Watch found. Exchanging keys\u2026"}},
         {"pair-cancel"}},
        {with({P::Exchanging{"1234", now, "Watch"}}),
         {{Kind::text, "That code expired."}},
         {"pair-start", "pair-cancel"}},
        {with({P::Completing{"Watch"}}), {{Kind::text, "Finishing pairing with Watch\u2026"}}, {}},
        {with({P::Paired{"Watch", false}}),
         {{Kind::paired, "Watch is paired. It can reach this computer at home and away."}},
         {"pair-done"}},
        {with({P::Failed{"The watch said no."}}),
         {{Kind::failure, "The watch said no."}},
         {"pair-start", "pair-dismiss"}},
        {with({P::TooManyGuesses{}}),
         {{Kind::failure, "Someone on your network tried too many wrong codes, so this code was withdrawn. "
                          "Start again with a new code."}},
         {"pair-start", "pair-dismiss"}},
    };
    for (const auto& c : cases) {
        const Panel shown = panel(c.state, now);
        EXPECT_EQ(shown.blocks, c.blocks) << (c.blocks.empty() ? "" : c.blocks.front().text);
        EXPECT_EQ(ids(shown), c.buttons) << (c.blocks.empty() ? "" : c.blocks.front().text);
    }

    const Panel compare = panel(with({P::CompareCodes{"Watch", "123456"}}), now);
    ASSERT_EQ(compare.blocks.size(), 3U);
    EXPECT_EQ(compare.blocks[0].text, "Does Watch show this code?");
    EXPECT_EQ(compare.blocks[1], (Block{Kind::code, "1 2 3   4 5 6"}));
    ASSERT_EQ(compare.buttons.size(), 2U);
    EXPECT_EQ(compare.buttons[0].command, (relay::Command{relay::Command::CodesMatch{true}}));
    EXPECT_EQ(compare.buttons[1].command, (relay::Command{relay::Command::CodesMatch{false}}));
    EXPECT_EQ(compare.buttons[1].label, "Doesn't match");

    const Panel home_only = panel(with({P::Paired{"Watch", true}}), now);
    ASSERT_EQ(home_only.blocks.size(), 2U);
    EXPECT_EQ(home_only.blocks[0].text, "Watch is paired. It can reach this computer on your home network.");
    EXPECT_EQ(home_only.buttons.front().command, (relay::Command{relay::Command::DismissPairing{}}));
    EXPECT_EQ(panel(with({P::Idle{}}), now).buttons.front().command,
              (relay::Command{relay::Command::StartPairing{}}));
}

TEST(PairingPanel, AWithdrawnCodeOffersANewOneOrToDismiss) {
    const Panel shown = panel(with({P::TooManyGuesses{}}), 0);
    ASSERT_EQ(shown.buttons.size(), 2U);
    EXPECT_EQ(shown.buttons[0].label, "Get a new code");
    EXPECT_EQ(shown.buttons[0].style, Button::Style::primary);
    EXPECT_EQ(shown.buttons[0].command, (relay::Command{relay::Command::StartPairing{}}));
    EXPECT_EQ(shown.buttons[1].label, "Dismiss");
    EXPECT_EQ(shown.buttons[1].command, (relay::Command{relay::Command::DismissPairing{}}));
    EXPECT_EQ(shown.blocks.front().text.find("Mac"), std::string::npos);
}

} // namespace
} // namespace varnel_desktop::view::model::setup
