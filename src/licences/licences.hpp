#pragma once
// The open-source licences of what Varnel is built from, as the build wrote them into the app folder's
// `share/varnel/licences.json`: every package with its version and licence, and the licence texts, each
// stored once and named by its index. The document is read once per process and never changes; one that
// can't be read is a fault of the build, and the program stops rather than show a partial list.
//
// Usage:
//     const licences::Data& shipped = licences::data();
//     for (const auto& package : shipped.packages) … shipped.texts[package.texts[0]] …

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::licences {

// The product's own notice, above the list of what it is built with.
inline constexpr std::string_view notice = "Varnel \u00a9 2026 the Varnel developers.";

struct Package {
    // In SPDX's words: "MIT OR Apache-2.0".
    std::string licence;
    std::string name;
    // Indices into Data::texts, in the order they are shown.
    std::vector<std::size_t> texts;
    // Empty for what is not a versioned package (the icons).
    std::string version;

    friend bool operator==(const Package&, const Package&) = default;
};

struct Data {
    std::vector<Package> packages;
    std::vector<std::string> texts;
};

// Reads a document strictly: both keys of the root and all four of a package are needed, unknown keys are
// skipped, and every text index must name a text. The failure says where.
[[nodiscard]] std::expected<Data, std::string> read(std::string_view document);

// Where the document is: `share/varnel/licences.json` of the app folder the running program belongs to (of
// the build tree, for a program run where it was built).
std::filesystem::path document_path();

// The document at document_path(), read on the first call by whichever caller comes first.
const Data& data();

} // namespace varnel_desktop::licences
