#include "common/form.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"

namespace varnel::form {
namespace {

std::string decoded(std::string_view piece) {
    std::string bytes;
    bytes.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < piece.size() && varnel::encoding::hex_digit(piece[i + 1]) >= 0 &&
                   varnel::encoding::hex_digit(piece[i + 2]) >= 0) {
            bytes += static_cast<char>(varnel::encoding::hex_digit(piece[i + 1]) * 16 +
                                       varnel::encoding::hex_digit(piece[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return text::from_bytes_lossy(bytes);
}

} // namespace

std::vector<Pair> parse(std::string_view text) {
    std::vector<Pair> pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const auto piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        const auto eq = piece.find('=');
        pairs.push_back(Pair{decoded(piece.substr(0, eq)),
                             eq == std::string_view::npos ? std::string{} : decoded(piece.substr(eq + 1))});
    }
    return pairs;
}

} // namespace varnel::form
