#pragma once
// How a record is described once: its JSON fields in written order, each with its key, the member it holds,
// how it is written and how the desktop's reader takes it. The writer (writer.hpp) and the readers
// (reading.hpp) are derived from these descriptions, found by overload on the record:
//
//     constexpr auto layout_of(const Step*) {
//         return layout<Step>("struct Step", field("kind", &Step::kind),
//                             field("note", &Step::note, Write::unless_absent, Take::optional));
//     }

#include <string_view>
#include <tuple>

namespace varnel_api_records {

enum class Write {
    value,         // always written; an absent optional as null
    unless_absent, // an absent optional is left out
    when_true,     // a flag written only when it is set
};

enum class Take {
    required, // the key must be there; for an optional member, null gives none
    optional, // an absent key leaves the member's default; for an optional member, null gives none too
    unread,   // the desktop skips the key as it skips unknown ones
    // For an optional member: an absent key gives none, but a null is refused as a value of the wrong type
    // (for a key that its writer leaves out rather than writing null).
    optional_not_null,
};

template <class Record, class Member> struct Field {
    std::string_view key;
    Member Record::*member;
    Write write;
    Take take;
};

// A nested record whose fields are written into the record's own object, after the fields before it.
template <class Record, class Member> struct Flattened { Member Record::*member; };

// The forms a record is read in. The stored activity of a turn is also read as an array of its values in
// order, by the server alone.
enum class Forms { object, object_or_sequence };

// What the readers do with a key the record does not describe. Most records' keys are skipped by both: a
// newer server may add keys. Some bodies the server is sent refuse them on its reader alone (the desktop
// still skips what a newer server adds); a record that names every key it may ever hold refuses them on both.
enum class Unknown { skipped, refused_by_server, refused };

template <class Record, class... Entries> struct Layout {
    std::string_view name; // as a failure names the record: "struct Capture"
    Forms forms;
    Unknown unknown;
    std::tuple<Entries...> entries;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      Write write = Write::value, Take take = Take::required) {
    return {key, member, write, take};
}

template <class Record, class Member> constexpr Flattened<Record, Member> flattened(Member Record::*member) {
    return {member};
}

template <class Record, class... Entries>
constexpr Layout<Record, Entries...> layout(std::string_view name, Entries... entries) {
    return {name, Forms::object, Unknown::skipped, {entries...}};
}

template <class Record, class... Entries>
constexpr Layout<Record, Entries...> layout(std::string_view name, Forms forms, Entries... entries) {
    return {name, forms, Unknown::skipped, {entries...}};
}

template <class Record, class... Entries>
constexpr Layout<Record, Entries...> layout(std::string_view name, Forms forms, Unknown unknown,
                                            Entries... entries) {
    return {name, forms, unknown, {entries...}};
}

template <class Record>
concept Described = requires {
    layout_of(static_cast<const Record*>(nullptr));
};

template <class Record> constexpr auto layout_for() {
    return layout_of(static_cast<const Record*>(nullptr));
}

} // namespace varnel_api_records
