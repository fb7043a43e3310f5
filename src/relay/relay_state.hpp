#pragma once
// The agent's whole published state, `relay::RelayState`, and the records inside it. The agent writes it as
// one compact JSON line to every desktop app on `agent.sock`, on connect and after every change; the desktop
// app reads it back strictly, except its `update` part, which is read leniently.
//
//     const std::string line = relay::write_line(state);          // {"status":"Off",...}\n
//     const auto back = relay::read_state(line);                 // Decoded<RelayState>
//
// Enumerations are externally tagged: a variant without data is the JSON string of its name ("Connected"),
// one with data an object whose one member is its name ({"Error":"why"}, {"Paired":{"device_name":...}}).

#include "common/json_reader.hpp"
#include "records/paired_device.hpp"
#include "records/read_error.hpp"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnel_desktop::relay {

// The relay link's connection.
struct Status {
    struct Off {
        bool operator==(const Off&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct Connected {
        bool operator==(const Connected&) const = default;
    };
    // The last attempt failed; a sentence for the user saying why.
    struct Error {
        std::string message{};

        bool operator==(const Error&) const = default;
    };

    std::variant<Off, Connecting, Connected, Error> value{};

    friend bool operator==(const Status&, const Status&) = default;
};

// Pairing a new device. A pairing is in progress from `Opening` to `Completing`; `Paired`, `Failed` and
// `TooManyGuesses` are results the user dismisses.
struct Pairing {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Opening {
        bool operator==(const Opening&) const = default;
    };
    struct ShowCode {
        std::string code{};
        std::uint64_t expires_at = 0;      // Unix milliseconds
        std::optional<std::string> home{}; // the home-network address shown with the code

        bool operator==(const ShowCode&) const = default;
    };
    struct Exchanging {
        std::string code{};
        std::uint64_t expires_at = 0;
        std::string device_name{};

        bool operator==(const Exchanging&) const = default;
    };
    struct CompareCodes {
        std::string device_name{};
        std::string check_code{};

        bool operator==(const CompareCodes&) const = default;
    };
    struct Completing {
        std::string device_name{};

        bool operator==(const Completing&) const = default;
    };
    struct Paired {
        std::string device_name{};
        bool home_only = false;

        bool operator==(const Paired&) const = default;
    };
    // Pairing failed or was refused; a sentence for the user.
    struct Failed {
        std::string message{};

        bool operator==(const Failed&) const = default;
    };
    // Someone on the home network spent the pairing's budget of wrong codes: the code was withdrawn and the
    // pairing ended.
    struct TooManyGuesses {
        bool operator==(const TooManyGuesses&) const = default;
    };

    std::variant<Idle, Opening, ShowCode, Exchanging, CompareCodes, Completing, Paired, Failed,
                 TooManyGuesses>
        value{};

    // Whether nothing is in progress: idle, or a result waiting to be dismissed.
    bool settled() const;

    friend bool operator==(const Pairing&, const Pairing&) = default;
};

// One paired device as the Settings screen lists it.
struct PairedWatch {
    std::string device_id{};
    std::string name{};
    std::string paired_at{}; // RFC 3339 in UTC, as the store has it
    bool home_only = false;

    // home_only is true exactly when the device was paired on the home network and has no relay record.
    static PairedWatch from(const records::Device& device);

    friend bool operator==(const PairedWatch&, const PairedWatch&) = default;
};

// What the updater is doing. Every `version` reads "0.1.1 (1030)"; the other texts are sentences for the
// user.
struct UpdateStatus {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Unsupported {
        std::string why{};

        bool operator==(const Unsupported&) const = default;
    };
    struct Checking {
        bool operator==(const Checking&) const = default;
    };
    struct UpToDate {
        bool operator==(const UpToDate&) const = default;
    };
    struct Available {
        std::string version{};

        bool operator==(const Available&) const = default;
    };
    struct Downloading {
        std::string version{};

        bool operator==(const Downloading&) const = default;
    };
    struct Waiting {
        std::string version{};
        std::string why{};

        bool operator==(const Waiting&) const = default;
    };
    struct Installing {
        std::string version{};

        bool operator==(const Installing&) const = default;
    };
    struct Failed {
        std::string why{};

        bool operator==(const Failed&) const = default;
    };
    struct Skipped {
        std::string version{};

        bool operator==(const Skipped&) const = default;
    };

    std::variant<Idle, Unsupported, Checking, UpToDate, Available, Downloading, Waiting, Installing, Failed,
                 Skipped>
        value{};

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The updater's state; the default is `running` empty and `Idle`.
struct UpdateState {
    std::string running{}; // "0.1.0-1027"; empty until the updater first publishes
    UpdateStatus status{};

    friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// The default is the agent's state at start but for the devices: `Off`, `Idle`, no devices, default update.
// A copy is a deep copy, as every publish needs.
struct RelayState {
    Status status{};
    Pairing pairing{};
    std::vector<PairedWatch> devices{};
    UpdateState update{};

    friend bool operator==(const RelayState&, const RelayState&) = default;
};

// The JSON values, every field written in its order (for records that nest them).
void to_json(nlohmann::ordered_json& out, const Status& status);
void to_json(nlohmann::ordered_json& out, const Pairing& pairing);
void to_json(nlohmann::ordered_json& out, const PairedWatch& watch);
void to_json(nlohmann::ordered_json& out, const UpdateStatus& status);
void to_json(nlohmann::ordered_json& out, const UpdateState& state);
void to_json(nlohmann::ordered_json& out, const RelayState& state);

// The compact JSON text followed by "\n". It cannot fail: a text that is not valid UTF-8 is written with
// U+FFFD in place of its bad bytes.
std::string write_line(const RelayState& state);

// One line, with or without its line feed. Only `update` is read leniently; anything else amiss (a missing
// part, an unknown variant, a repeated key, a second value on the line, a line over the control-line limit)
// makes the line unreadable.
[[nodiscard]] records::Decoded<RelayState> read_state(std::string_view line);

// Reads the value of an `update` member: a repeated key keeps its last value, and anything not readable as an
// UpdateState (null, another kind of value, a wrongly typed `running`, an unknown or incomplete `status`)
// gives the default UpdateState. The value has passed the strict reader, so it is well-formed JSON.
UpdateState lenient_update(const varnel::json::Value& value);

} // namespace varnel_desktop::relay
