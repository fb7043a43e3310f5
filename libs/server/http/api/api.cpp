/*
 * Builds the API's typed request records from a parsed JSON object or from the pairs of a query
 * string. A reader typically fills locals or record members through a table of keys, presences and
 * readers, then returns the record if json::read_object or read_query_fields succeeded. Required
 * fields land in optionals that are dereferenced without a check, which holds only because a
 * missing required key has already failed the read. The std::type_identity argument carries no
 * data; it picks the overload for a record type. HealthQuery stays outside this scheme: it scans
 * the raw query itself and has no failure result.
 */
#include "server/http/api/api.hpp"

namespace varnel_server::http::api {
namespace {

using json::into;
using json::Presence;

// A query field's reader that stores what `check` makes of the text into `to`.
template <class T, class Check>
std::function<std::expected<void, std::string>(std::string_view)> into_query(T& to, Check check) {
    // Holds `to` by reference, so the field table must not outlive the variable it fills. A key
    // that is not in the query never gets here, which leaves `to` at its initial value; that is
    // how defaults work.
    return [&to, check](std::string_view text) -> std::expected<void, std::string> {
        auto made = check(text);
        if (!made) {
            return std::unexpected(std::move(made.error()));
        }
        to = std::move(*made);
        return {};
    };
}

// The record, unless reading its fields failed.
template <class Record> [[nodiscard]] json::Read<Record> done(json::Done read, Record record) {
    // The record is passed in already built, before the outcome of the read is known. That suits
    // records that can be built without dereferencing an optional; the readers with required
    // optionals must test the result first and cannot use this.
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return record;
}

[[nodiscard]] json::Read<wire::ApprovalChoice> read_choice(const json::Value& value) {
    auto index = json::read_word(value, wire::Words<wire::ApprovalChoice>::list);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    // The index of the matched word becomes the enumerator with that value, so the word list must
    // stay in the order of the enum: the word at index 1 yields the choice whose value is 1.
    return static_cast<wire::ApprovalChoice>(*index);
}

constexpr std::string_view location_name = "struct Location";

// A location written as [place, time].
[[nodiscard]] json::Read<Location> read_location_array(const json::Value& value) {
    // Works from the front, so the earliest problem is the one reported: an empty array fails with
    // length 0, a single bad place fails as a bad place, and a single good place fails with length
    // 1.
    const auto& elements = value.elements;
    if (elements.empty()) {
        return std::unexpected(
            json::failure_at(value, json::invalid_length(0, "struct Location with 2 elements")));
    }
    auto place = Place::read(elements[0]);
    if (!place) {
        // Files the error under index 0, the place's position in the array, so the failure names
        // the element and not just the location.
        return std::unexpected(std::move(place.error()).under(std::size_t{0}));
    }
    if (elements.size() < 2) {
        return std::unexpected(
            json::failure_at(value, json::invalid_length(1, "struct Location with 2 elements")));
    }
    auto at = Timestamp::read(elements[1]);
    if (!at) {
        return std::unexpected(std::move(at.error()).under(std::size_t{1}));
    }
    // Surplus elements are refused only after both values have been read, and the message carries
    // the real length, such as 3 for a place, a time and one more.
    if (elements.size() > 2) {
        return std::unexpected(
            json::failure_at(value, json::invalid_length(elements.size(), "fewer elements in array")));
    }
    return Location{std::move(*place), std::move(*at)};
}

} // namespace

json::Read<Location> read_location(const json::Value& value) {
    // Only an array takes the positional form; every other kind goes on to read_object, which
    // deals with values that are not objects.
    if (value.is(json::Kind::array)) {
        return read_location_array(value);
    }
    std::optional<Place> place;
    std::optional<Timestamp> at;
    const json::Field fields[] = {
        {"place", Presence::required, into(place, Place::read)},
        {"at", Presence::required, into(at, Timestamp::read)},
    };
    // Works on a copy because body_rules is a shared constant; only the expected name differs,
    // while unknown keys are still skipped and the last repeated key still wins. body_object drops
    // nulls at the top level only, so a null inside a location is still present here.
    json::ObjectRules rules = body_rules;
    rules.expected = location_name;
    auto read = json::read_object(value, fields, rules);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return Location{std::move(*place), std::move(*at)};
}

json::Read<CreateCaptureRequest> read_body(std::type_identity<CreateCaptureRequest>,
                                           const json::Value& object) {
    std::optional<Id> id;
    std::optional<Device> device;
    std::optional<Timestamp> started_at;
    std::optional<Id> conversation_id;
    // Plain bools start at the value that an absent key means, while `audio_bytes` stays optional
    // so that a missing size can be told from a size of 0.
    bool queued = false;
    std::optional<Count> audio_bytes;
    bool cut_short = false;
    std::optional<Location> location;
    const json::Field fields[] = {
        {"id", Presence::required, into(id, Id::read)},
        {"device", Presence::optional, into(device, Device::read)},
        {"startedAt", Presence::required, into(started_at, Timestamp::read)},
        {"conversationId", Presence::optional, into(conversation_id, Id::read)},
        {"queued", Presence::optional, into(queued, json::read_bool)},
        {"audioBytes", Presence::optional, into(audio_bytes, Count::read)},
        {"cutShort", Presence::optional, into(cut_short, json::read_bool)},
        {"location", Presence::optional, into(location, read_location)},
    };
    auto read = json::read_object(object, fields, body_rules);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // A capture without a device is recorded as unknown, unlike messages and approval answers,
    // which fall back to desktop.
    return CreateCaptureRequest{std::move(*id),
                                device ? std::move(*device) : Device::unknown(),
                                std::move(*started_at),
                                std::move(conversation_id),
                                queued,
                                audio_bytes,
                                cut_short,
                                std::move(location)};
}

json::Read<EndCaptureRequest> read_body(std::type_identity<EndCaptureRequest>, const json::Value& object) {
    std::optional<Count> chunk_count;
    std::optional<Count> audio_bytes;
    bool hold = false;
    bool steer = false;
    const json::Field fields[] = {
        {"chunkCount", Presence::required, into(chunk_count, Count::read)},
        {"audioBytes", Presence::optional, into(audio_bytes, Count::read)},
        {"hold", Presence::optional, into(hold, json::read_bool)},
        {"steer", Presence::optional, into(steer, json::read_bool)},
    };
    auto read = json::read_object(object, fields, body_rules);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // `chunk_count` is required and so is set by now; `audio_bytes` is passed on as an optional
    // and may be empty.
    return EndCaptureRequest{*chunk_count, audio_bytes, hold, steer};
}

json::Read<SendMessageRequest> read_body(std::type_identity<SendMessageRequest>, const json::Value& object) {
    std::optional<MessageText> text;
    std::optional<Id> conversation_id;
    std::optional<Device> device;
    std::optional<Location> location;
    const json::Field fields[] = {
        {"text", Presence::required, into(text, MessageText::read)},
        {"conversationId", Presence::optional, into(conversation_id, Id::read)},
        {"device", Presence::optional, into(device, Device::read)},
        {"location", Presence::optional, into(location, read_location)},
    };
    auto read = json::read_object(object, fields, body_rules);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // The fallback to desktop is chosen only when the key is absent or null; a device that is
    // present but unreadable has already failed the read above.
    return SendMessageRequest{std::move(*text), std::move(conversation_id),
                              device ? std::move(*device) : Device::desktop(), std::move(location)};
}

json::Read<RenameConversationRequest> read_body(std::type_identity<RenameConversationRequest>,
                                                const json::Value& object) {
    std::optional<Title> title;
    const json::Field fields[] = {{"title", Presence::required, into(title, Title::read)}};
    auto read = json::read_object(object, fields, body_rules);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    return RenameConversationRequest{std::move(*title)};
}

json::Read<MarkReadRequest> read_body(std::type_identity<MarkReadRequest>, const json::Value& object) {
    // The fields are read straight into the record, so its own member defaults apply: an empty
    // object gives no capture ids and `read` set to true.
    MarkReadRequest request;
    const json::Field fields[] = {
        {"captureIds", Presence::optional, into(request.capture_ids, CaptureIds::read)},
        {"read", Presence::optional, into(request.read, json::read_bool)},
    };
    auto read = json::read_object(object, fields, body_rules);
    return done(std::move(read), std::move(request));
}

json::Read<AnswerApprovalRequest> read_body(std::type_identity<AnswerApprovalRequest>,
                                            const json::Value& object) {
    std::optional<Id> id;
    std::optional<wire::ApprovalChoice> choice;
    std::optional<Device> device;
    const json::Field fields[] = {
        {"id", Presence::optional, into(id, Id::read)},
        {"choice", Presence::required, into(choice, read_choice)},
        {"device", Presence::optional, into(device, Device::read)},
    };
    auto read = json::read_object(object, fields, body_rules);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // `id` stays optional, so an answer may come without naming an approval, but it must carry a
    // choice.
    return AnswerApprovalRequest{std::move(id), *choice, device ? std::move(*device) : Device::desktop()};
}

json::Read<ChunkQuery> read_query(std::type_identity<ChunkQuery>, Pairs pairs) {
    // The 0 only initialises the variable: `seq` is required, so a query without it fails and the
    // record built from 0 is dropped by done().
    std::int64_t seq = 0;
    const QueryField fields[] = {{"seq", Presence::required, into_query(seq, sequence_number)}};
    auto read = read_query_fields(pairs, fields);
    return done(std::move(read), ChunkQuery{seq});
}

json::Read<ConversationsQuery> read_query(std::type_identity<ConversationsQuery>, Pairs pairs) {
    std::optional<Hours> hours;
    ArchiveFilter archived = ArchiveFilter::active;
    const auto archive_filter = [](std::string_view text) -> std::expected<ArchiveFilter, std::string> {
        // As with the approval choice, the position in the word list is cast to the enum, so list
        // and enumerators must keep the same order.
        auto index = json::match_word(text, wire::Words<ArchiveFilter>::list);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        return static_cast<ArchiveFilter>(*index);
    };
    const QueryField fields[] = {
        {"hours", Presence::optional, into_query(hours, Hours::from)},
        {"archived", Presence::optional, into_query(archived, archive_filter)},
    };
    auto read = read_query_fields(pairs, fields);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    // The default goes through the same check as a value from the query. Its result is
    // dereferenced unchecked, so 24 must remain a value that Hours::from accepts.
    return ConversationsQuery{hours ? *hours : *Hours::from("24"), archived};
}

json::Read<EventsQuery> read_query(std::type_identity<EventsQuery>, Pairs pairs) {
    // No default is filled in here: without the key `hours` stays empty, whereas the conversation
    // list turns its absence into 24.
    EventsQuery query;
    const QueryField fields[] = {{"hours", Presence::optional, into_query(query.hours, Hours::from)}};
    auto read = read_query_fields(pairs, fields);
    return done(std::move(read), std::move(query));
}

json::Read<UsageQuery> read_query(std::type_identity<UsageQuery>, Pairs pairs) {
    UsageQuery query;
    const QueryField fields[] = {{"since", Presence::optional, into_query(query.since, Day::from)}};
    auto read = read_query_fields(pairs, fields);
    return done(std::move(read), std::move(query));
}

HealthQuery HealthQuery::parse(std::string_view query) {
    // Stops at the first match, so `challenge=a&challenge=b` yields `a`, where the table-driven
    // queries would refuse the repeated key. The value can be moved out because the parsed pairs
    // are a temporary owned by this loop.
    for (auto& pair : varnel::form::parse(query)) {
        if (pair.key == "challenge") {
            return HealthQuery{std::move(pair.value)};
        }
    }
    return HealthQuery{};
}

} // namespace varnel_server::http::api
