// Compiled by a test that expects it to fail: the one call below drops a fallible result.
#include <expected>
#include <string>

namespace {

[[nodiscard]] std::expected<int, std::string> parse_count(const std::string& text) {
    if (text.empty()) {
        return std::unexpected(std::string("The count is empty."));
    }
    return static_cast<int>(text.size());
}

} // namespace

int main() {
    parse_count("three");
    return 0;
}
