#pragma once
// `relay::Command`: what the desktop app asks of the background agent, one compact JSON line each on
// `agent.sock`, and what travels unserialized on the agent's own command queue to the relay link.
//
//     "StartPairing"    {"CodesMatch":true}    {"Remove":"device-1"}    {"NotifyReply":{"thread_id":…}}
//
//     socket.write(relay::write_line(relay::Command{relay::Command::Quit{}}));
//     const auto command = relay::read_command(line);   // Decoded<Command>; its error is what the agent logs

#include "records/read_error.hpp"
#include "records/reply_note.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_desktop::relay {

struct Command {
    struct StartPairing {
        bool operator==(const StartPairing&) const = default;
    };
    // The user's answer whether the check codes on the Mac and on the device match.
    struct CodesMatch {
        bool matches = false;

        bool operator==(const CodesMatch&) const = default;
    };
    struct CancelPairing {
        bool operator==(const CancelPairing&) const = default;
    };
    struct DismissPairing {
        bool operator==(const DismissPairing&) const = default;
    };
    // Forget the paired device with this `device_id`.
    struct Remove {
        std::string device_id{};

        bool operator==(const Remove&) const = default;
    };
    // Notify the paired devices; posted by the agent's replies thread, never written by the desktop app.
    struct NotifyReply {
        records::ReplyNote note{};

        bool operator==(const NotifyReply&) const = default;
    };
    struct ReloadPrefs {
        bool operator==(const ReloadPrefs&) const = default;
    };
    struct Quit {
        bool operator==(const Quit&) const = default;
    };
    struct CheckForUpdates {
        bool operator==(const CheckForUpdates&) const = default;
    };
    struct InstallUpdate {
        bool operator==(const InstallUpdate&) const = default;
    };

    std::variant<StartPairing, CodesMatch, CancelPairing, DismissPairing, Remove, NotifyReply, ReloadPrefs,
                 Quit, CheckForUpdates, InstallUpdate>
        value{};

    friend bool operator==(const Command&, const Command&) = default;
};

void to_json(nlohmann::ordered_json& out, const Command& command);

// The compact JSON text followed by "\n"; it cannot fail.
std::string write_line(const Command& command);

// One line, with or without its line feed. Malformed JSON, an unknown or misspelt variant, a wrongly typed
// payload, a variant with data written as a bare string, an empty line, a second value on the line and a line
// over the control-line limit are refused.
[[nodiscard]] records::Decoded<Command> read_command(std::string_view line);

} // namespace varnel_desktop::relay
