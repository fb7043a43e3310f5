/*
 * Turns the text of the store's file into Contents and back. Reading goes down one level at a
 * time: read_contents starts read_top, which gives each array element to read_device, which gives
 * its nested records to read_relay_device and read_relay_ask. Writing mirrors this with
 * contents_text and device_json. Both sides spell out the key names on their own, so a key renamed
 * or added on one side has to change on the other too, or a saved value is skipped or the text
 * refused at the next load.
 */
#include "relay/store/store_file.hpp"

#include "records/strict_fields.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::relay::store {
namespace {

namespace json = varnel::json;
namespace records = varnel_desktop::records;
using nlohmann::ordered_json;

[[nodiscard]] json::Read<RelayDevice> read_relay_device(const json::Value& value) {
    RelayDevice out;
    // The entries write straight into `out`, so the table is of use only while `out` lives.
    const json::Field fields[] = {
        records::text("id", out.id),
        records::text("account", out.account),
        records::optional_text("token", out.token),
    };
    return records::filled(json::read_object(value, fields, records::rules("struct RelayDevice")), out);
}

[[nodiscard]] json::Read<RelayAsk> read_relay_ask(const json::Value& value) {
    RelayAsk out;
    const json::Field fields[] = {
        records::text("account", out.account),
        records::text("token", out.token),
    };
    return records::filled(json::read_object(value, fields, records::rules("struct RelayAsk")), out);
}

[[nodiscard]] json::Read<Device> read_device(const json::Value& value) {
    Device out;
    const json::Field fields[] = {
        records::text("deviceId", out.device_id),
        records::text("name", out.name),
        records::text("kW2M", out.k_w2m),
        records::text("kM2W", out.k_m2w),
        records::text("pairedAt", out.paired_at),
        records::flag("local", out.local, json::Presence::optional),
        records::optional_record("relay", out.relay, read_relay_device),
        records::optional_record("relayAsked", out.relay_asked, read_relay_ask),
    };
    return records::filled(json::read_object(value, fields, records::rules("struct Device")), out);
}

[[nodiscard]] json::Read<Contents> read_top(const json::Value& value) {
    Contents out;
    const json::Field fields[] = {
        {"devices", json::Presence::optional,
         [&out](const json::Value& v) {
             return json::assign(out.devices, json::read_array(v, read_device, json::FoundAs::kind));
         }},
        {"pendingRevokes", json::Presence::optional,
         [&out](const json::Value& v) { return json::assign(out.pending_revokes, records::read_texts(v)); }},
    };
    return records::filled(json::read_object(value, fields, records::rules("struct Store")), out);
}

ordered_json device_json(const Device& device) {
    // ordered_json keeps keys as inserted, so the order of these statements is the order in the
    // file.
    ordered_json out = {
        {"deviceId", device.device_id}, {"name", device.name},          {"kW2M", device.k_w2m},
        {"kM2W", device.k_m2w},         {"pairedAt", device.paired_at},
    };
    // Left out when false, which read_device accepts because the flag is optional there.
    if (device.local) {
        out["local"] = true;
    }
    if (const auto& relay = device.relay) {
        // nlohmann makes an object of a list whose elements are all pairs that start with a
        // string.
        ordered_json r = {{"id", relay->id}, {"account", relay->account}};
        if (relay->token) {
            r["token"] = *relay->token;
        }
        out["relay"] = std::move(r);
    }
    if (const auto& asked = device.relay_asked) {
        out["relayAsked"] = {{"account", asked->account}, {"token", asked->token}};
    }
    return out;
}

} // namespace

records::Decoded<Contents> read_contents(std::string_view text) {
    return records::read_whole(text, read_top);
}

std::string contents_text(const Contents& contents) {
    // Made an array explicitly: without devices a default value would be written as `null`, not
    // `[]`.
    ordered_json devices = ordered_json::array();
    for (const auto& device : contents.devices) {
        devices.push_back(device_json(device));
    }
    const ordered_json top = {{"devices", std::move(devices)}, {"pendingRevokes", contents.pending_revokes}};
    // The default handler would throw on bad UTF-8; `false` keeps non-ASCII characters instead of
    // escaping them.
    return top.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

} // namespace varnel_desktop::relay::store
