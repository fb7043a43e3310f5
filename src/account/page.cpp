/*
 * Builds whole HTTP responses, head and HTML body, as strings ready to be sent. Both public
 * functions end in answer(), which puts title and text into the page as they are. Fixed texts go
 * in directly, while failure_page first passes its sentence through escaped().
 */
#include "account/page.hpp"

#include <fmt/format.h>

namespace varnel_desktop::account {
namespace {

constexpr std::string_view not_a_sign_in = "This isn't the sign-in Varnel is waiting for. In Varnel, open "
                                           "Settings → Secure Relay and click Sign in again.";

// Goes into the page as a format argument; inside the format string its braces would be taken for
// replacement fields.
constexpr std::string_view style =
    "body{font:16px/1.5 -apple-system,system-ui,sans-serif;max-width:32rem;margin:18vh auto;padding:0 1.5rem;"
    "color:#1c1a17;background:#faf7f2}h1{font-size:1.4rem}"
    "@media(prefers-color-scheme:dark){body{color:#f1ece4;background:#191714}}";

// One pass over the input, so the & of an added entity is not escaped again: "a<b & c" becomes
// "a&lt;b &amp; c". The bytes of multi-byte UTF-8 characters pass unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Title and text must already be fit for HTML, since nothing is escaped here.
std::string answer(std::string_view status, std::string_view title, std::string_view text) {
    const std::string body = fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>Varnel</title>"
        "<style>{}</style></head><body><h1>{}</h1><p>{}</p></body></html>\n",
        style, title, text);
    // The body is made first because Content-Length needs its size in bytes, not characters: the →
    // in a text counts as 3. The policy blocks everything the page might load, and the inline
    // style element works only through the style-src exception.
    return fmt::format("HTTP/1.1 {}\r\n"
                       "Content-Type: text/html; charset=utf-8\r\n"
                       "Content-Length: {}\r\n"
                       "Cache-Control: no-store\r\n"
                       "Connection: close\r\n"
                       "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
                       "frame-ancestors 'none'\r\n"
                       "Referrer-Policy: no-referrer\r\n"
                       "X-Content-Type-Options: nosniff\r\n"
                       "\r\n{}",
                       status, body.size(), body);
}

} // namespace

std::string page(PageKind kind) {
    switch (kind) {
    case PageKind::bad_request:
        return answer("400 Bad Request", "Not a sign-in", not_a_sign_in);
    case PageKind::not_found:
        return answer("404 Not Found", "Not a sign-in", not_a_sign_in);
    case PageKind::cancelled:
        return answer("200 OK", "Cancelled", "Nothing was added to your account. You can close this tab.");
    case PageKind::success:
        return answer("200 OK", "Go back to Varnel",
                      "Varnel is finishing signing in. You can close this tab.");
    }
    // Reached only by a value that has no case above; it gets the same page as a bad request.
    return answer("400 Bad Request", "Not a sign-in", not_a_sign_in);
}

std::string failure_page(std::string_view sentence) {
    // The sentence can hold text from elsewhere, such as an error text, so it is escaped before it
    // enters the page.
    return answer("200 OK", "Not signed in", escaped(sentence));
}

} // namespace varnel_desktop::account
