/*
 * Turns the licences document into packages and shared texts, and hands out one parsed copy for
 * the whole process. The first call of data locates the file, loads it up to a size limit and
 * passes the text to read. There the JSON is parsed, mapped through one field table for the root
 * and one for each package, and checked for indices that lead nowhere. Errors travel up as values
 * as far as data, which prints them and aborts.
 */
#include "licences/licences.hpp"

#include "common/json_fields.hpp"
#include "platform/bundle.hpp"
#include "platform/files/file_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace varnel_desktop::licences {
namespace {

namespace json = varnel::json;

// Larger than any document the build makes, so a runaway file is refused rather than read whole.
constexpr std::size_t document_limit = 64 * 1024 * 1024;
// Bounds an index while it is being read, when the number of texts isn't known yet; read makes the
// exact check afterwards.
constexpr std::uint64_t index_limit = 1'000'000;
// How far above the program's own folder the document is looked for.
constexpr int folders_up = 3;

[[nodiscard]] json::Read<std::size_t> read_index(const json::Value& value) {
    auto index = json::read_whole_number(value, index_limit);
    if (!index) {
        return std::unexpected(std::move(index.error()));
    }
    return static_cast<std::size_t>(*index);
}

[[nodiscard]] json::Read<Package> read_package(const json::Value& value) {
    Package package;
    // The table's readers fill the local package, so each array element gets a table of its own,
    // and a package that fails halfway is discarded.
    const json::Field fields[] = {
        {"licence", json::Presence::required, json::into(package.licence, json::read_string)},
        {"name", json::Presence::required, json::into(package.name, json::read_string)},
        {"texts", json::Presence::required,
         json::into(package.texts, [](const json::Value& v) { return json::read_array(v, read_index); })},
        {"version", json::Presence::required, json::into(package.version, json::read_string)},
    };
    if (auto read = json::read_object(value, fields, {.unknown = json::UnknownKeys::skip}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return package;
}

[[nodiscard]] json::Read<Data> read_data(const json::Value& value) {
    Data data;
    const json::Field fields[] = {
        {"packages", json::Presence::required,
         json::into(data.packages, [](const json::Value& v) { return json::read_array(v, read_package); })},
        {"texts", json::Presence::required,
         json::into(data.texts, [](const json::Value& v) { return json::read_array(v, json::read_string); })},
    };
    if (auto read = json::read_object(value, fields, {.unknown = json::UnknownKeys::skip}); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return data;
}

} // namespace

std::expected<Data, std::string> read(std::string_view document) {
    const auto tree = json::parse(document);
    if (!tree) {
        return std::unexpected(tree.error().to_string());
    }
    auto data = read_data(*tree);
    if (!data) {
        return std::unexpected(data.error().located());
    }
    // This has to wait until the whole root is read, since packages and texts are separate fields.
    // With one text, index 1 fails as "packages[0].texts: no text 1". Callers can then index texts
    // without a check.
    for (std::size_t p = 0; p < data->packages.size(); ++p) {
        for (const std::size_t index : data->packages[p].texts) {
            if (index >= data->texts.size()) {
                return std::unexpected("packages[" + std::to_string(p) + "].texts: no text " +
                                       std::to_string(index));
            }
        }
    }
    return std::move(*data);
}

std::filesystem::path document_path() {
    // `<app>/bin/varnel-desktop` finds `<app>/share`; a program of a build tree, however deep in it, finds
    // the build's own `share` a few folders up.
    const auto executable = platform::bundle::executable();
    const std::filesystem::path relative = "share/varnel/licences.json";
    if (!executable) {
        return relative;
    }
    std::filesystem::path folder = executable->parent_path();
    // Each round tests the parent of folder, and the nearest match wins. For /opt/x/bin/prog that
    // is /opt/x, then /opt, then /. The loop also ends once folder is the root, which has no
    // relative path.
    for (int up = 0; up < folders_up && folder.has_relative_path(); ++up, folder = folder.parent_path()) {
        // With an error code, a folder that can't be examined counts as having no document instead
        // of throwing.
        std::error_code ignored;
        if (std::filesystem::exists(folder.parent_path() / relative, ignored)) {
            return folder.parent_path() / relative;
        }
    }
    // Nothing was found, so the path of the installed layout is returned and the caller's error
    // message names it.
    return executable->parent_path().parent_path() / relative;
}

const Data& data() {
    static Data parsed;
    static std::once_flag once;
    // Callers that arrive during the first read wait here until it is done. Nothing writes to
    // parsed afterwards, so the returned reference needs no lock.
    std::call_once(once, [] {
        const std::filesystem::path path = document_path();
        const auto text = platform::files::file_text(path, document_limit);
        // A file that can't be loaded and one that can't be parsed end in the same error branch.
        // The call is qualified because the variable being declared already hides the function's
        // name.
        auto read = text ? licences::read(*text)
                         : std::expected<Data, std::string>(std::unexpect, text.error().message());
        if (!read) {
            std::fprintf(stderr, "varnel-desktop: the licences document %s can't be read: %s\n", path.c_str(),
                         read.error().c_str());
            std::abort();
        }
        parsed = std::move(*read);
    });
    return parsed;
}

} // namespace varnel_desktop::licences
