#pragma once
// The small pages the sign-in's listener answers the browser with: a whole HTTP/1.1 answer each, closing
// the connection, stored by no cache and allowed to load nothing.

#include <string>
#include <string_view>

namespace varnel_desktop::account {

enum class PageKind {
    bad_request, // "400 Bad Request", not the awaited sign-in
    not_found,   // "404 Not Found", the same text
    cancelled,   // the browser said no
    success,     // the code was exchanged
};

// The head and body of a page.
std::string page(PageKind kind);
// The answer after a failed code exchange: the sentence the app shows, as text (HTML is escaped).
std::string failure_page(std::string_view sentence);

} // namespace varnel_desktop::account
