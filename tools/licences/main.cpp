// Writes the licences document the app shows (share/varnel/licences.json) from the manifest the build made
// (cmake/licences_manifest.cmake): one package a line, "name<TAB>version<TAB>licence<TAB>licence file".
// A package whose licence is not given takes it from its Debian copyright file: the "Files: *" paragraph's
// licence, in SPDX words. The document is one JSON object without white space, its keys in alphabetical
// order: `packages` sorted by name ignoring case, then by version as text, and `texts`, each licence text
// stored once and named by its index.
//
//     make-licences MANIFEST OUT

#include "common/text.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Package {
    std::string name;
    std::string version;
    std::string licence;
    std::size_t text = 0;
};

std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, at);) {
        parts.push_back(part);
    }
    return parts;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Debian's short licence names in SPDX's words; the rest are the same in both.
std::string spdx_word(const std::string& word) {
    static const std::map<std::string, std::string> words{
        {"or", "OR"},
        {"and", "AND"},
        {"expat", "MIT"},
        {"gpl-2", "GPL-2.0-only"},
        {"gpl-2+", "GPL-2.0-or-later"},
        {"gpl-3", "GPL-3.0-only"},
        {"gpl-3+", "GPL-3.0-or-later"},
        {"lgpl-2", "LGPL-2.0-only"},
        {"lgpl-2+", "LGPL-2.0-or-later"},
        {"lgpl-2.1", "LGPL-2.1-only"},
        {"lgpl-2.1+", "LGPL-2.1-or-later"},
        {"lgpl-3", "LGPL-3.0-only"},
        {"lgpl-3+", "LGPL-3.0-or-later"},
        {"bsd-2-clause", "BSD-2-Clause"},
        {"bsd-3-clause", "BSD-3-Clause"},
        {"bsd-4-clause", "BSD-4-Clause"},
        {"apache-2.0", "Apache-2.0"},
        {"mpl-2.0", "MPL-2.0"},
        {"isc", "ISC"},
        {"zlib", "Zlib"},
        {"bsl-1.0", "BSL-1.0"},
        {"boost-1.0", "BSL-1.0"},
        {"public-domain", "LicenseRef-public-domain"},
    };
    const auto found = words.find(lower(word));
    return found != words.end() ? found->second : word;
}

std::string spdx(std::string_view debian) {
    std::string out;
    std::istringstream words{std::string(debian)};
    for (std::string word; words >> word;) {
        const bool comma = word.ends_with(',');
        if (comma) {
            word.pop_back();
        }
        out += (out.empty() ? "" : " ") + spdx_word(word);
    }
    return out.empty() ? "NOASSERTION" : out;
}

// The licence of a machine-readable copyright file: that of its "Files: *" paragraph, else the first one
// named; NOASSERTION for a file in free form.
std::string licence_of(const std::string& copyright) {
    if (!copyright.starts_with("Format:")) {
        return "NOASSERTION";
    }
    std::string first;
    bool all_files = false;
    for (const std::string& line : split(copyright, '\n')) {
        if (varnel::text::trim(line).empty()) {
            all_files = false;
        } else if (line.starts_with("Files:")) {
            all_files = varnel::text::trim(std::string_view(line).substr(6)) == "*";
        } else if (line.starts_with("License:")) {
            const std::string named(varnel::text::trim(std::string_view(line).substr(8)));
            if (all_files) {
                return spdx(named);
            }
            if (first.empty()) {
                first = named;
            }
        }
    }
    return spdx(first);
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    // A copyright file in another encoding still makes a valid document.
    out = varnel::text::from_bytes_lossy(whole.str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make-licences MANIFEST OUT\n";
        return 2;
    }
    std::string manifest;
    if (!read_file(argv[1], manifest)) {
        std::cerr << "make-licences: can't read " << argv[1] << "\n";
        return 1;
    }
    std::vector<std::string> texts;
    std::map<std::string, std::size_t> text_index;
    std::vector<Package> packages;
    for (const std::string& line : split(manifest, '\n')) {
        const auto fields = split(line, '\t');
        if (fields.size() != 4) {
            continue;
        }
        std::string text;
        if (!read_file(fields[3], text)) {
            std::cerr << "make-licences: can't read " << fields[3] << "\n";
            return 1;
        }
        const auto [at, added] = text_index.emplace(text, texts.size());
        if (added) {
            texts.push_back(text);
        }
        packages.push_back(
            {fields[0], fields[1], fields[2].empty() ? licence_of(text) : fields[2], at->second});
    }
    std::ranges::sort(packages, [](const Package& a, const Package& b) {
        const std::string left = lower(a.name);
        const std::string right = lower(b.name);
        return left != right ? left < right : a.version < b.version;
    });
    nlohmann::json document{{"packages", nlohmann::json::array()}, {"texts", texts}};
    for (const Package& package : packages) {
        document["packages"].push_back({{"licence", package.licence},
                                        {"name", package.name},
                                        {"texts", {package.text}},
                                        {"version", package.version}});
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << document.dump();
    if (!out.flush()) {
        std::cerr << "make-licences: can't write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
