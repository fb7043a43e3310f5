// The control records on agent.sock as whole lines: each written compactly in field order and read back
// equal; the other forms readers accept; the lines they refuse and what the refusal says.

#include "records/control_lines.hpp"
#include "relay/command.hpp"
#include "relay/relay_state.hpp"

#include <gtest/gtest.h>

namespace {

using namespace varnel_desktop;
using relay::Command;
using relay::Pairing;
using relay::RelayState;
using relay::Status;
using relay::UpdateStatus;

// The text holds quotes and a line feed on purpose: a raw line feed in the output would cut the
// record in two, so it must be written as an escape.
records::ReplyNote approval_note() {
    return {.thread_id = "t-1",
            .title = "Hermes wants approval",
            .thread_title = std::string("Run python3?"),
            .text = "python3 -c 'print(42)'\n\"quoted\"",
            .approval = records::ApprovalNote{.id = "a-1", .category = "VARNEL_APPROVAL", .quiet = false}};
}

// Compares the exact text as well as the value read back, so a change to member order, spacing or
// null handling fails here even if both directions still agree with each other.
TEST(ControlLines, EveryCommandWritesInFieldOrderAndReadsBack) {
    // A command without data is a bare string; one with data is an object whose only member is the
    // command's name. Optional values that are missing are written as null, not left out, and
    // "café" stays as UTF-8 without escapes. Inside the raw strings \n and \" are two characters
    // each, just as they stand in the JSON.
    const std::pair<Command, std::string> cases[] = {
        {{Command::StartPairing{}}, R"j("StartPairing")j"},
        {{Command::CodesMatch{true}}, R"j({"CodesMatch":true})j"},
        {{Command::CodesMatch{false}}, R"j({"CodesMatch":false})j"},
        {{Command::CancelPairing{}}, R"j("CancelPairing")j"},
        {{Command::DismissPairing{}}, R"j("DismissPairing")j"},
        {{Command::Remove{"dev-1"}}, R"j({"Remove":"dev-1"})j"},
        {{Command::NotifyReply{approval_note()}},
         R"j({"NotifyReply":{"thread_id":"t-1","title":"Hermes wants approval","thread_title":"Run python3?",)j"
         R"j("text":"python3 -c 'print(42)'\n\"quoted\"","approval":{"id":"a-1","category":"VARNEL_APPROVAL",)j"
         R"j("quiet":false}}})j"},
        {{Command::NotifyReply{{.thread_id = "t-2", .title = "Hermes replied", .text = "Done — café"}}},
         R"j({"NotifyReply":{"thread_id":"t-2","title":"Hermes replied","thread_title":null,)j"
         R"j("text":"Done — café","approval":null}})j"},
        {{Command::ReloadPrefs{}}, R"j("ReloadPrefs")j"},
        {{Command::Quit{}}, R"j("Quit")j"},
        {{Command::CheckForUpdates{}}, R"j("CheckForUpdates")j"},
        {{Command::InstallUpdate{}}, R"j("InstallUpdate")j"},
    };
    for (const auto& [command, line] : cases) {
        // The writer adds the line feed itself, so a caller must not add another: the cutter would
        // pass it on as an empty line.
        EXPECT_EQ(relay::write_line(command), line + "\n");
        const auto back = relay::read_command(line + "\n");
        // The message after << is evaluated only when the check fails, so error() is called only
        // when there is one. The other loops in these tests rely on this too.
        ASSERT_TRUE(back) << line << ": " << back.error().text;
        EXPECT_EQ(*back, command) << line;
    }
}

TEST(ControlLines, EveryStateWritesInFieldOrderAndReadsBack) {
    // What a default update state looks like when written. It is shared by the cases that leave
    // the update alone.
    const std::string idle_update = R"j("update":{"running":"","status":"Idle"})j";
    // home_only is not set here and must still be written as false.
    const relay::PairedWatch watch{
        .device_id = "d-1", .name = "Ann's Watch", .paired_at = "2026-03-01T10:00:00Z"};
    const std::string watch_json =
        R"j({"device_id":"d-1","name":"Ann's Watch","paired_at":"2026-03-01T10:00:00Z","home_only":false})j";
    // The form of the data depends on the variant: Failed and Error carry a bare string, while
    // Completing and Available wrap their single value in an object with a named member. A variant
    // without data is a bare string again. The raw strings need the delimiter j, because a version
    // such as "0.1.1 (1030)" contains a closing parenthesis followed by a quote, which would end a
    // plain raw string early.
    const std::pair<RelayState, std::string> cases[] = {
        {{}, R"j({"status":"Off","pairing":"Idle","devices":[],)j" + idle_update + "}"},
        {{.status = {Status::Error{"The relay refused the token."}},
          .pairing = {Pairing::ShowCode{
              .code = "ABCD-1234", .expires_at = 1767225600000, .home = std::nullopt}},
          .devices = {watch, {.device_id = "d-2", .name = "Phone", .paired_at = "x", .home_only = true}}},
         R"j({"status":{"Error":"The relay refused the token."},)j"
         R"j("pairing":{"ShowCode":{"code":"ABCD-1234","expires_at":1767225600000,"home":null}},"devices":[)j" +
             watch_json + R"j(,{"device_id":"d-2","name":"Phone","paired_at":"x","home_only":true}],)j" +
             idle_update + "}"},
        {{.status = {Status::Connected{}},
          .pairing = {Pairing::ShowCode{.code = "c", .expires_at = 0, .home = "http://192.168.1.5:8788"}}},
         R"j({"status":"Connected","pairing":{"ShowCode":{"code":"c","expires_at":0,)j"
         R"j("home":"http://192.168.1.5:8788"}},"devices":[],)j" +
             idle_update + "}"},
        {{.status = {Status::Connecting{}},
          .pairing = {Pairing::Exchanging{.code = "c", .expires_at = 5, .device_name = ""}},
          .update = {.running = "0.1.0-1027",
                     .status = {UpdateStatus::Waiting{"0.1.1 (1030)", "A reply runs."}}}},
         R"j({"status":"Connecting","pairing":{"Exchanging":{"code":"c","expires_at":5,"device_name":""}},)j"
         R"j("devices":[],"update":{"running":"0.1.0-1027","status":{"Waiting":{"version":"0.1.1 (1030)",)j"
         R"j("why":"A reply runs."}}}})j"},
        {{.pairing = {Pairing::CompareCodes{.device_name = "Watch", .check_code = "042917"}},
          .update = {.status = {UpdateStatus::Unsupported{"This copy was not installed from a release."}}}},
         R"j({"status":"Off","pairing":{"CompareCodes":{"device_name":"Watch","check_code":"042917"}},)j"
         R"j("devices":[],"update":{"running":"","status":{"Unsupported":)j"
         R"j("This copy was not installed from a release."}}})j"},
        {{.pairing = {Pairing::Completing{"Watch"}},
          .update = {.status = {UpdateStatus::Available{"0.2.0 (2000)"}}}},
         R"j({"status":"Off","pairing":{"Completing":{"device_name":"Watch"}},"devices":[],)j"
         R"j("update":{"running":"","status":{"Available":{"version":"0.2.0 (2000)"}}}})j"},
        {{.pairing = {Pairing::Paired{.device_name = "Watch", .home_only = true}},
          .update = {.status = {UpdateStatus::Failed{"The download broke off."}}}},
         R"j({"status":"Off","pairing":{"Paired":{"device_name":"Watch","home_only":true}},"devices":[],)j"
         R"j("update":{"running":"","status":{"Failed":"The download broke off."}}})j"},
        {{.pairing = {Pairing::Failed{"The code ran out."}},
          .update = {.status = {UpdateStatus::Skipped{"1 (2)"}}}},
         R"j({"status":"Off","pairing":{"Failed":"The code ran out."},"devices":[],)j"
         R"j("update":{"running":"","status":{"Skipped":{"version":"1 (2)"}}}})j"},
        {{.pairing = {Pairing::TooManyGuesses{}}},
         R"j({"status":"Off","pairing":"TooManyGuesses","devices":[],)j" + idle_update + "}"},
        {{.pairing = {Pairing::Opening{}}, .update = {.status = {UpdateStatus::Downloading{"1 (2)"}}}},
         R"j({"status":"Off","pairing":"Opening","devices":[],)j"
         R"j("update":{"running":"","status":{"Downloading":{"version":"1 (2)"}}}})j"},
        {{.update = {.status = {UpdateStatus::Installing{"1 (2)"}}}},
         R"j({"status":"Off","pairing":"Idle","devices":[],)j"
         R"j("update":{"running":"","status":{"Installing":{"version":"1 (2)"}}}})j"},
        {{.update = {.status = {UpdateStatus::Checking{}}}},
         R"j({"status":"Off","pairing":"Idle","devices":[],"update":{"running":"","status":"Checking"}})j"},
        {{.update = {.status = {UpdateStatus::UpToDate{}}}},
         R"j({"status":"Off","pairing":"Idle","devices":[],"update":{"running":"","status":"UpToDate"}})j"},
    };
    for (const auto& [state, line] : cases) {
        EXPECT_EQ(relay::write_line(state), line + "\n");
        // Read without the line feed this time, whereas the commands were read with it; the reader
        // takes both.
        const auto back = relay::read_state(line);
        ASSERT_TRUE(back) << line << ": " << back.error().text;
        EXPECT_EQ(*back, state) << line;
    }
}

// The readers are more tolerant than the writer, so these lines are checked in one direction only:
// writing the value again would give a different text.
TEST(ControlLines, ReadersAcceptTheOtherFormsOfAValue) {
    // A variant without data may also be an object with null, and white space around the record is
    // ignored. Members may come in any order, unknown ones are skipped with everything nested in
    // them, and missing optional ones (thread_title, approval, its category) are read as empty.
    const std::pair<std::string, Command> commands[] = {
        {R"j({"Quit":null})j", {Command::Quit{}}},
        {"  \"ReloadPrefs\"\t\r\n", {Command::ReloadPrefs{}}},
        {R"j({"NotifyReply":{"text":"x","extra":[1,{"a":2}],"title":"T","thread_id":"t"}})j",
         {Command::NotifyReply{{.thread_id = "t", .title = "T", .text = "x"}}}},
        {R"j({"NotifyReply":{"thread_id":"t","title":"T","text":"x","approval":{"quiet":true,"id":"a"}}})j",
         {Command::NotifyReply{{.thread_id = "t",
                                .title = "T",
                                .text = "x",
                                .approval = records::ApprovalNote{.id = "a", .quiet = true}}}}},
    };
    for (const auto& [line, command] : commands) {
        const auto read = relay::read_command(line);
        ASSERT_TRUE(read) << line << ": " << read.error().text;
        EXPECT_EQ(*read, command) << line;
    }

    const std::string rest = R"j("devices":[],"update":{"running":"","status":"Idle"})j";
    // The same rules inside a state: a missing home_only is false, a missing home is none, and
    // unknown members such as "later" and "keys" are skipped. The update may be absent, as in the
    // first line, or null, as in the last; both give its default.
    const std::pair<std::string, RelayState> states[] = {
        {R"j({"pairing":{"Paired":{"device_name":"W"}},"status":"Off","devices":[],"later":{"x":1}})j",
         {.pairing = {Pairing::Paired{.device_name = "W", .home_only = false}}}},
        {R"j({"status":"Off","pairing":{"ShowCode":{"expires_at":7,"code":"c"}},)j" + rest + "}",
         {.pairing = {Pairing::ShowCode{.code = "c", .expires_at = 7}}}},
        {R"j({"status":{"Connected":null},"pairing":{"Idle":null},"devices":[{"device_id":"d","name":"n",)j"
         R"j("paired_at":"p","keys":"skipped"}],"update":null})j",
         {.status = {Status::Connected{}}, .devices = {{.device_id = "d", .name = "n", .paired_at = "p"}}}},
    };
    for (const auto& [line, state] : states) {
        const auto read = relay::read_state(line);
        ASSERT_TRUE(read) << line << ": " << read.error().text;
        EXPECT_EQ(*read, state) << line;
    }
}

TEST(ControlLines, UnreadableCommandsAreRefusedWithTheReason) {
    // A refusal names the path to the value, the reason and the place. For a value of the wrong
    // kind the column is where that value starts: in {"Quit":{}} the inner brace is character 9. A
    // missing or duplicate field is reported at the start of the object concerned, column 16 for
    // the note. A syntax error points to where reading stopped, such as column 13, the last
    // character of the second "Quit". Names are case-sensitive, so "quit" is unknown.
    const std::pair<std::string, std::string> cases[] = {
        {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
             "at line 1 column 1"},
        {R"j("Quit" "Quit")j",
         "syntax error while parsing value - unexpected string literal; expected end of "
         "input at line 1 column 13"},
        {R"j("quit")j",
         "unknown variant, expected one of `StartPairing`, `CodesMatch`, `CancelPairing`, "
         "`DismissPairing`, `Remove`, `NotifyReply`, `ReloadPrefs`, `Quit`, `CheckForUpdates`, "
         "`InstallUpdate` at line 1 column 1"},
        {R"j({"Quit":{}})j", "Quit: invalid type: map, expected unit at line 1 column 9"},
        {R"j("CodesMatch")j", "invalid type: unit variant, expected a variant with data at line 1 column 1"},
        {R"j({"CodesMatch":"yes"})j",
         "CodesMatch: invalid type: string, expected a boolean at line 1 column 15"},
        {R"j({"CodesMatch":null})j",
         "CodesMatch: invalid type: null, expected a boolean at line 1 column 15"},
        {R"j({"Remove":5})j", "Remove: invalid type: integer, expected a string at line 1 column 11"},
        {R"j({"Remove":"a","Quit":null})j",
         "invalid length 2, expected a map of one variant at line 1 column 1"},
        {"[\"Quit\"]", "invalid type: sequence, expected enum Command at line 1 column 1"},
        {R"j({"NotifyReply":{"thread_id":"t","title":"T"}})j",
         "NotifyReply: missing field `text` at line 1 column 16"},
        {R"j({"NotifyReply":{"thread_id":"t","title":"T","text":"a","text":"b"}})j",
         "NotifyReply: duplicate field `text` at line 1 column 16"},
        {R"j({"NotifyReply":{"thread_id":"t","title":"T","text":"x","approval":{"id":"a"}}})j",
         "NotifyReply.approval: missing field `quiet` at line 1 column 67"},
        {R"j({"NotifyReply":"note"})j",
         "NotifyReply: invalid type: string, expected struct ReplyNote at line 1 "
         "column 16"},
        {R"j({"NotifyReply":{"thread_id":"t","title":"T","text":"x","approval":"a"}})j",
         "NotifyReply.approval: invalid type: string, expected struct ApprovalNote at line 1 column 67"},
    };
    for (const auto& [line, error] : cases) {
        const auto read = relay::read_command(line);
        ASSERT_FALSE(read) << line;
        // The whole text is compared, so any change of wording in an error has to be made here as
        // well.
        EXPECT_EQ(read.error().text, error) << line;
    }
}

TEST(ControlLines, UnreadableStatesAreRefusedWithTheReason) {
    const std::string rest = R"j("devices":[],"update":{"running":"","status":"Idle"})j";
    // Paths go down through variants and list positions, as in pairing.ShowCode.expires_at and
    // devices[0]. A negative expiry is an invalid value but a fractional one an invalid type, with
    // the same range named for both. The last case shows the limit of the lenient update part:
    // broken JSON inside it still refuses the whole line, here at column 70, the brace that cut
    // "tru" short.
    const std::pair<std::string, std::string> cases[] = {
        {R"j({"status":"Off","status":"Off","pairing":"Idle",)j" + rest + "}",
         "duplicate field `status` at line 1 column 1"},
        {R"j({"status":"Off","pairing":"Idle"})j", "missing field `devices` at line 1 column 1"},
        {R"j({"status":"Sleeping","pairing":"Idle",)j" + rest + "}",
         "status: unknown variant, expected one of `Off`, `Connecting`, `Connected`, `Error` at line 1 "
         "column 11"},
        {R"j({"status":"Off","pairing":"ShowCode",)j" + rest + "}",
         "pairing: invalid type: unit variant, expected a variant with data at line 1 column 27"},
        {R"j({"status":"Off","pairing":{"ShowCode":{"code":"c"}},)j" + rest + "}",
         "pairing.ShowCode: missing field `expires_at` at line 1 column 39"},
        {R"j({"status":"Off","pairing":{"ShowCode":{"code":"c","expires_at":-1}},)j" + rest + "}",
         "pairing.ShowCode.expires_at: invalid value: integer, expected a whole number from 0 to "
         "18446744073709551615 at line 1 column 64"},
        {R"j({"status":"Off","pairing":{"ShowCode":{"code":"c","expires_at":1.5}},)j" + rest + "}",
         "pairing.ShowCode.expires_at: invalid type: floating point, expected a whole number from 0 to "
         "18446744073709551615 at line 1 column 64"},
        {R"j({"status":"Off","pairing":"Idle","devices":[{"device_id":"d","paired_at":"p"}]})j",
         "devices[0]: missing field `name` at line 1 column 45"},
        {R"j({"status":"Off","pairing":"Idle","devices":[],"update":{"running":tru}})j",
         "syntax error while parsing value - invalid literal at line 1 column 70"},
    };
    for (const auto& [line, error] : cases) {
        const auto read = relay::read_state(line);
        ASSERT_FALSE(read) << line;
        EXPECT_EQ(read.error().text, error) << line;
    }
}

// Any value under "update" that can't be read costs only the update: the line is accepted and the
// rest of the state is kept.
TEST(ControlLines, TheUpdatePartIsReadLeniently) {
    // An empty running version and the status Idle.
    const relay::UpdateState fallback{};
    // The update is taken or dropped as a whole, so an unknown status also discards a good running
    // version, while a member that is merely absent keeps its default beside the one given.
    // Repeated names are not refused here as they are elsewhere: the last one wins, so "a" then
    // "b" gives "b", and a Waiting with version "1" and later "3" keeps its why and gets "3". Two
    // different variants in one status are unreadable.
    const std::pair<std::string, relay::UpdateState> cases[] = {
        {"", fallback}, // no update member at all
        {R"j(,"update":null)j", fallback},
        {R"j(,"update":5)j", fallback},
        {R"j(,"update":"Idle")j", fallback},
        {R"j(,"update":{"running":"1.0.0-1","status":"Rebooting"})j",
         fallback}, // the readable running is lost
        {R"j(,"update":{"running":7})j", fallback},
        {R"j(,"update":{"running":null})j", fallback},
        {R"j(,"update":{"status":"Available"})j", fallback},
        {R"j(,"update":{"status":{"Waiting":{"version":"1"}}})j", fallback},
        {R"j(,"update":{"status":{"Checking":null,"Idle":null}})j", fallback},
        {R"j(,"update":{"status":"Checking"})j", {.status = {UpdateStatus::Checking{}}}},
        {R"j(,"update":{"running":"0.1.0-1027"})j", {.running = "0.1.0-1027"}},
        {R"j(,"update":{"running":"a","running":"b","later":[]})j", {.running = "b"}},
        {R"j(,"update":{"status":{"Waiting":{"version":"1","why":"w"},"Waiting":{"version":"2","why":"x"}}})j",
         {.status = {UpdateStatus::Waiting{"2", "x"}}}},
        {R"j(,"update":{"status":{"Waiting":{"version":"1","why":"w","version":"3"}}})j",
         {.status = {UpdateStatus::Waiting{"3", "w"}}}},
    };
    for (const auto& [update, expected] : cases) {
        // Each update text brings its own leading comma, so the empty one gives a state line
        // without that member.
        const std::string line = R"j({"status":"Off","pairing":"Idle","devices":[])j" + update + "}";
        const auto read = relay::read_state(line);
        ASSERT_TRUE(read) << line << ": " << read.error().text;
        EXPECT_EQ(read->update, expected) << line;
    }
}

// The content of a command can be a user's message, so the reader has to describe a bad line
// without repeating its content.
TEST(ControlLines, ErrorTextsNeverQuoteTheLine) {
    const std::string secret = "the secret message";
    // The text is put wherever a refusal could pick it up: as a value of the wrong type, as a
    // variant's name or key, in the middle of a syntax error, next to an invalid UTF-8 byte, in a
    // record that isn't closed, and in a valid field beside a bad one. The line with \xff is an
    // ordinary string because a raw one would not turn the escape into that byte.
    const std::string lines[] = {
        R"j({"Remove":["the secret message"]})j",
        R"j({"CodesMatch":"the secret message"})j",
        R"j("the secret message")j",
        R"j({"the secret message":null})j",
        R"j({"NotifyReply":{"thread_id":"t","title":"T","text":the secret message}})j",
        "{\"Remove\":\"the secret message\xff\"}",
        R"j({"Remove":"the secret message")j",
        R"j({"NotifyReply":{"thread_id":"t","title":"T","text":"the secret message","approval":{"id":1}}})j",
    };
    for (const auto& line : lines) {
        const auto read = relay::read_command(line);
        ASSERT_FALSE(read) << line;
        // Looks for one word of the text, so a partial quotation is caught too.
        EXPECT_EQ(read.error().text.find("secret"), std::string::npos) << read.error().text;
        // Without the quotation, the position is what a reader has left to find the fault, so it
        // must be there.
        EXPECT_NE(read.error().text.find(" at line 1 column "), std::string::npos) << read.error().text;
    }
}

TEST(ControlLines, ALineOverTheLimitIsRefused) {
    // The empty command's length is taken off the limit, so the payload fills the line to exactly
    // the limit.
    const std::string payload(records::max_control_line - std::string(R"j({"Remove":""})j").size(), 'x');
    const std::string at_limit = R"j({"Remove":")j" + payload + R"j("})j";
    ASSERT_EQ(at_limit.size(), records::max_control_line);
    // The line feed comes on top of the limit and is not counted.
    EXPECT_TRUE(relay::read_command(at_limit + "\n"));
    // One more 'x' than the line before, which makes it the limit plus one byte.
    const std::string over = R"j({"Remove":"x)j" + payload + R"j("})j";
    const auto refused = relay::read_command(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "a control line longer than 1 MiB (1048576 bytes) is refused");
    // A Remove command is no state at all, yet the error is the same one: the length is checked
    // before the content is looked at.
    EXPECT_EQ(relay::read_state(over).error(), refused.error());
}

// Bytes go in by feed() in pieces of any size, and next() gives one line at a time. Its result has
// two layers: empty means that no line is ready, while a result that holds an error is a line that
// was refused. The checks below must keep the two apart.
TEST(ControlLines, TheLineCutterRefusesALongLineAndGoesOnAfterIt) {
    records::ControlLines lines;
    // One and a half lines in a single piece. The unfinished half has to wait inside the cutter
    // until the next feed.
    lines.feed("\"Quit\"\n\"Reload");
    // The line comes out without its line feed.
    EXPECT_EQ(lines.next(), records::Decoded<std::string>("\"Quit\""));
    EXPECT_FALSE(lines.next().has_value()) << "the second line is not whole yet";
    lines.feed("Prefs\"\n");
    EXPECT_EQ(lines.next(), records::Decoded<std::string>("\"ReloadPrefs\""));

    // An endless line is refused once it passes the limit, before its end has come, and is not kept.
    const std::string chunk(64 * 1024, 'x');
    // The limit is 16 chunks of 65'536 bytes. The loop also runs when sent equals the limit, so 17
    // chunks go in and the line is over it without a line feed.
    for (std::size_t sent = 0; sent <= records::max_control_line; sent += chunk.size()) {
        lines.feed(chunk);
    }
    const auto refused = lines.next();
    ASSERT_TRUE(refused);
    // The ASSERT before this one checked that there is a result; this one checks that the result
    // is an error.
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().text, "a control line longer than 1 MiB (1048576 bytes) is refused");
    // More of the same line is dropped without a word: one long line gives one refusal, however
    // many pieces follow.
    lines.feed(chunk);
    EXPECT_FALSE(lines.next().has_value());
    // The "xx" and the first line feed still belong to the refused line. The second line feed ends
    // an empty line, which is passed on like any other.
    lines.feed("xx\n\n\"Quit\"\n");
    EXPECT_EQ(lines.next(), records::Decoded<std::string>("")) << "the empty line after the refused one";
    EXPECT_EQ(lines.next(), records::Decoded<std::string>("\"Quit\""));

    // A line at the limit passes; one byte more is refused at its line feed.
    lines.feed(std::string(records::max_control_line, 'y') + "\n" +
               std::string(records::max_control_line + 1, 'z'));
    EXPECT_EQ(lines.next()->value().size(), records::max_control_line);
    // The limit plus one byte is already enough for the refusal: no line feed has been fed after
    // the 'z' bytes yet.
    EXPECT_FALSE(*lines.next());
    // This line feed only ends the refused line, so it must produce neither an empty line nor a
    // second refusal.
    lines.feed("\n");
    EXPECT_FALSE(lines.next().has_value());
}

} // namespace
