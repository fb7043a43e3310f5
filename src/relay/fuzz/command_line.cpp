// Arbitrary bytes as a control line: the command reader and the state reader may refuse them but never crash,
// leak, hang or trip a sanitizer; a refusal is one valid UTF-8 line that ends with its position; and what
// reads as a command writes a line that reads back as the same command.

#include "common/text.hpp"
#include "records/control_lines.hpp"
#include "relay/command.hpp"
#include "relay/relay_state.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace varnel_desktop;

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void check_refusal(const records::ReadError& error) {
    require(varnel::text::is_valid_utf8(error.text));
    require(error.text.find('\n') == std::string::npos);
    require(error.text.find(" at line ") != std::string::npos ||
            error.text.find("1 MiB") != std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);

    const auto command = relay::read_command(line);
    if (command) {
        const std::string written = relay::write_line(*command);
        require(written.ends_with('\n') && written.find('\n') == written.size() - 1);
        const auto again = relay::read_command(written);
        require(again && *again == *command);
    } else {
        check_refusal(command.error());
    }

    const auto state = relay::read_state(line);
    if (state) {
        const auto again = relay::read_state(relay::write_line(*state));
        require(again && *again == *state);
    } else {
        check_refusal(state.error());
    }

    // The same bytes as a stream, cut into lines.
    records::ControlLines lines;
    lines.feed(line);
    while (const auto next = lines.next()) {
        if (*next) {
            require(next->value().find('\n') == std::string::npos);
            require(next->value().size() <= records::max_control_line);
        }
    }
    return 0;
}
