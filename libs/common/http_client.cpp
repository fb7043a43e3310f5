/*
 * Runs HTTP exchanges on libcurl, one blocking call at a time. Both entry points of the agent end
 * in run(), which sets up an easy handle, attaches it to a multi handle (the session's, or one of
 * its own) and drives it in a loop. While curl works, the callbacks pass the answer to the reader
 * and note times and flags in an Exchange on the stack; between the steps the loop reads those
 * notes to see whether a limit has run out. A reader stops the exchange by answering false, which
 * curl sees as a write error and run() turns back into a `stopped` error. Collecting a whole body
 * is streaming with a reader that appends to a string.
 */
#include "common/http_client.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace varnel::http_client {
namespace {

using Clock = std::chrono::steady_clock;

// Both the session's constructor and run() call this, since either may be the first to touch curl.
// Threads that arrive together wait until the one setup has finished.
void init_library_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

} // namespace

// Defined here so that the header needs no curl types.
struct Session::Pool {
    Multi multi;
};

namespace {

// What the callbacks learn while one exchange runs; the loop reads it to enforce the limits.
struct Exchange {
    // Borrowed from the caller of run(), which keeps it alive until the exchange is over.
    const BodyReader* reader = nullptr;
    CURL* easy = nullptr;
    Clock::time_point started = Clock::now();
    // Set again for each request curl sends, so after a followed redirect the response limit
    // starts afresh.
    std::optional<Clock::time_point> sent;
    // Set for the final head alone, not for interim or followed ones. It ends the response limit
    // and starts the per-read limit.
    std::optional<Clock::time_point> head_arrived;
    // Has no meaning until head_arrived is set; both then start from the same instant.
    Clock::time_point last_bytes;
    int status = 0;
    // Tells a reader's refusal from a failure of curl's own, as both end the transfer with an
    // error code.
    bool stopped = false;
    bool follows_redirects = false;
    bool head_has_location = false; // of the head being read
    std::vector<Header> fields;     // of the head being read, when the reader wants them
};

// Folds ASCII letters of the line only, so the prefix must be given in lower case: "Location:"
// matches "location:", but a prefix with a capital would match nothing.
bool starts_without_case(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

// "Name: value\r\n" as a field; none for a line that is no field (a continuation line, a broken one).
std::optional<Header> field_of(std::string_view line) {
    // An empty line has no colon and leaves through the first test, so front() is not reached on
    // it. "Accept: a/b\r\n" gives the name "Accept" and the value "a/b".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') {
        return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    // An empty value must not keep the line's own ending.
    const auto first = value.find_first_not_of(" \t\r\n");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string_view::npos || last < first ? std::string_view()
                                                            : value.substr(first, last - first + 1);
    return Header{std::string(line.substr(0, colon)), std::string(value)};
}

// Whether the head just read is a redirect the library goes on to follow, so it is not the answer.
bool followed(const Exchange& exchange, long code) {
    // A 302 without a Location, or one that arrives when redirects aren't followed, is the answer
    // itself and goes to the reader.
    return exchange.follows_redirects && exchange.head_has_location && code >= 300 && code < 400;
}

// Curl calls this once for each complete header line, and the blank line ends a head. Any return
// other than n makes curl end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line != "\r\n" && line != "\n") {
        // A status line opens a new head, so what an earlier one left is dropped. After a 302 with
        // a Location and then a 200, only the fields of the 200 reach the reader, and the 200
        // isn't taken for a redirect.
        if (starts_without_case(line, "http/")) {
            exchange.head_has_location = false;
            exchange.fields.clear();
            return n;
        }
        // Noted apart from the fields, which are collected only for a reader that wants them,
        // while followed() needs this in every case.
        if (starts_without_case(line, "location:")) {
            exchange.head_has_location = true;
        }
        if (exchange.reader->fields) {
            if (auto field = field_of(line)) {
                exchange.fields.push_back(std::move(*field));
            }
        }
        return n;
    }
    // By the blank line curl has parsed the status line, so the code belongs to the head that just
    // ended.
    long code = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &code);
    if ((code >= 100 && code < 200) || followed(exchange, code)) {
        return n; // an interim head; the real one follows
    }
    exchange.status = static_cast<int>(code);
    // The per-read limit counts from here, so it also covers the wait for the first bytes of the
    // body.
    exchange.head_arrived = exchange.last_bytes = Clock::now();
    if (exchange.reader->fields) {
        exchange.reader->fields(exchange.fields);
    }
    if (exchange.reader->head && !exchange.reader->head(exchange.status)) {
        // Zero differs from the length of the blank line, so curl gives up; the flag tells run()
        // that the reader wanted it.
        exchange.stopped = true;
        return 0;
    }
    return n;
}

// The time is taken before the reader runs, so a slow reader uses up part of its own per-read
// limit. An empty piece isn't handed on: for it a return of 0 would mean success and could not
// stop anything.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    exchange.last_bytes = Clock::now();
    if (n > 0 && exchange.reader->body && !exchange.reader->body(std::string_view(data, n))) {
        exchange.stopped = true;
        return 0;
    }
    return n;
}

// Curl calls this once the connection stands and just before the request goes out. Name lookup,
// connecting and the TLS handshake therefore don't count against the response limit.
int on_request_going_out(void* user, char*, char*, int, int) {
    static_cast<Exchange*>(user)->sent = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// The close-on-exec flag is set as the socket is created. Setting it afterwards would leave a
// moment in which another thread could start a program that inherits the socket.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// The limit that has run out at `now`, if any; the overall limit is named first when several have.
[[nodiscard]] std::optional<Error::Kind> limit_run_out(const Limits& limits, const Exchange& exchange,
                                                       Clock::time_point now) {
    // The overall limit counts from the creation of the Exchange, so it includes connecting and
    // all redirects. A limit has run out when the time reaches it exactly: 500 ms passed of 500 is
    // over.
    if (limits.overall && now - exchange.started >= *limits.overall) {
        return Error::Kind::overall_limit;
    }
    // This limit and the next take turns: one applies between the request and the final head, the
    // other from that head on.
    if (limits.receive_response && exchange.sent && !exchange.head_arrived &&
        now - *exchange.sent >= *limits.receive_response) {
        return Error::Kind::response_limit;
    }
    if (limits.per_read && exchange.head_arrived && now - exchange.last_bytes >= *limits.per_read) {
        return Error::Kind::read_limit;
    }
    return std::nullopt;
}

// How long the loop may sleep before a limit needs looking at again.
int wait_ms(const Limits& limits, const Exchange& exchange, Clock::time_point now) {
    auto wait = Duration(1000);
    const auto consider = [&](Clock::time_point deadline) {
        // Rounding up keeps the loop from waking just short of the deadline. The floor of 1 ms
        // keeps a deadline already passed from giving zero or a negative wait, which
        // curl_multi_poll would refuse.
        const auto left = std::chrono::ceil<Duration>(deadline - now);
        wait = std::min(wait, std::max(left, Duration(1)));
    };
    if (limits.overall) {
        consider(exchange.started + *limits.overall);
    }
    if (limits.receive_response && exchange.sent && !exchange.head_arrived) {
        consider(*exchange.sent + *limits.receive_response);
    }
    if (limits.per_read && exchange.head_arrived) {
        consider(exchange.last_bytes + *limits.per_read);
    }
    return static_cast<int>(wait.count());
}

// The length of 3 keeps the NUL in the set; without it the view would end after "\r\n". A NUL
// matters because the lines go to curl as C strings and would be cut off there.
bool has_line_break(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Builds the list that run() must keep until the transfer is over, since curl holds on to the
// pointer and doesn't copy the list.
[[nodiscard]] std::expected<HeaderList, Error> header_list(const Request& request) {
    HeaderList list;
    const auto add = [&](const std::string& line) {
        // Curl copies the line and returns the head of the list, or null on failure, when the old
        // list is untouched and still owned here.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return false;
        }
        // The grown list usually has the same head as before. Without the release, reset() would
        // free the very nodes it is about to hold.
        static_cast<void>(list.release());
        list.reset(grown);
        return true;
    };
    for (const auto& header : request.headers) {
        // A line break in a header would let its value write further headers of its own.
        if (has_line_break(header.name) || has_line_break(header.value) || header.name.empty()) {
            return std::unexpected(
                Error{Error::Kind::transport,
                      fmt::format("the header {} can't be sent as it stands", header.name)});
        }
        // The library leaves out a header written with nothing after its colon; "Name;" sends it empty.
        const bool empty = header.value.empty() && header.sent_empty;
        // For "Accept" with an empty value this adds "Accept: ", which drops curl's own header, or
        // "Accept;" when it is to be sent empty.
        if (!add(empty ? header.name + ";" : header.name + ": " + header.value)) {
            return std::unexpected(Error{Error::Kind::transport, "out of memory"});
        }
    }
    // The peer need not know the "100 Continue" step: the body goes out at once.
    if (!add("Expect:")) {
        return std::unexpected(Error{Error::Kind::transport, "out of memory"});
    }
    return list;
}

// The first chain settles the body, the second the method word. A PUT with a body becomes a post
// with its word replaced, a DELETE without one a plain request with its word replaced, and a POST
// needs nothing more.
void set_method(CURL* easy, const Request& request) {
    if (request.body) {
        // Curl keeps the pointer without copying, so the request's body must stay unchanged until
        // the transfer ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.method == "POST") {
        // Without fields the library would send a GET.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells curl to expect no body. A mere custom word "HEAD" would leave it waiting for the
        // bytes that Content-Length announces.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// The flag and the curl option must change together, because followed() uses the flag to foresee
// what curl will do with a 3xx head. With zero redirects curl keeps its default, which is not to
// follow.
void set_redirects(CURL* easy, const Request& request, Exchange& exchange) {
    if (request.redirects == 0) {
        return;
    }
    exchange.follows_redirects = true;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // One redirect more than this ends the transfer with a curl error, so the caller gets a
    // `transport` error and not the last 3xx.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(request.redirects));
}

// Curl's error buffer is more specific than the general text for the code, but it stays empty for
// some failures.
Error transport_error(CURLcode code, const char* detail) {
    return Error{Error::Kind::transport, detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code)};
}

// Sets up, drives and takes down one exchange. An answer of any status is a success; the error
// side is for setup failures, limits, a reader's stop and curl's own errors.
[[nodiscard]] std::expected<int, Error> run(const AgentSettings& settings, const Request& request,
                                            const BodyReader& reader, Session* session) {
    init_library_once();
    Easy easy(curl_easy_init());
    Multi own;
    if (session == nullptr) {
        own.reset(curl_multi_init());
    }
    // The connection pool is the multi handle's: a session's outlives this exchange.
    CURLM* const pool = session != nullptr ? session->pool().multi.get() : own.get();
    // A session whose multi handle could not be made shows up here, as its constructor doesn't
    // report it.
    if (!easy || pool == nullptr) {
        return std::unexpected(Error{Error::Kind::transport, "the HTTP client could not be set up"});
    }
    auto headers = header_list(request);
    if (!headers) {
        return std::unexpected(headers.error());
    }

    // The overall limit starts with this object, after the handles and the header list are made.
    Exchange exchange;
    exchange.reader = &reader;
    exchange.easy = easy.get();
    // Zeroed, so that transport_error() finds an empty string when curl writes nothing.
    char detail[CURL_ERROR_SIZE] = {};

    CURL* const e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Proxy settings of the environment never apply.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this curl would shorten "/a/../b" to "/b" before sending it.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect to another scheme, such as ftp, ends the transfer with an error.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set_redirects(e, request, exchange);
    // Curl enforces this limit itself, so its expiry arrives as a `transport` error and not as one
    // of the limit kinds. Curl takes 0 ms as its default, not as no time at all.
    if (settings.connect_limit) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit->count()));
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
    set_method(e, request);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_request_going_out);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);

    // From here on every way out must first remove the handle from the pool, before `easy` frees
    // it.
    if (curl_multi_add_handle(pool, e) != CURLM_OK) {
        return std::unexpected(Error{Error::Kind::transport, "the HTTP client could not start the request"});
    }
    // The library knows no per-read or time-to-headers limit; this loop enforces all three with its own
    // clock.
    std::optional<CURLcode> done;
    std::optional<Error::Kind> run_out;
    for (;;) {
        int running = 0;
        // The callbacks, and through them the caller's reader, run inside this call on the same
        // thread.
        if (const CURLMcode failed = curl_multi_perform(pool, &running); failed != CURLM_OK) {
            curl_multi_remove_handle(pool, e);
            return std::unexpected(Error{Error::Kind::transport, curl_multi_strerror(failed)});
        }
        int left = 0;
        // Any finished message is taken as this exchange's own. That relies on the pool having one
        // handle at a time, so a session must not be shared by exchanges that overlap.
        while (CURLMsg* message = curl_multi_info_read(pool, &left)) {
            if (message->msg == CURLMSG_DONE) {
                done = message->data.result;
            }
        }
        if (done || running == 0) {
            break;
        }
        // Limits are looked at only when the transfer isn't done, so an answer that completes just
        // as a limit runs out still counts. One reading of the clock serves both calls, so the
        // sleep is reckoned from the moment that was checked.
        const auto now = Clock::now();
        run_out = limit_run_out(request.limits, exchange, now);
        if (run_out) {
            break;
        }
        // Returns early when a socket becomes ready or curl has a timer of its own due, so the
        // wait is only an upper bound.
        curl_multi_poll(pool, nullptr, 0, wait_ms(request.limits, exchange, now), nullptr);
    }
    // When a limit has run out this also breaks off the unfinished transfer.
    curl_multi_remove_handle(pool, e);

    if (run_out) {
        return std::unexpected(Error{*run_out, {}});
    }
    // Must come before the curl code is looked at: the reader's stop has made that code a write
    // error, which would pass for a transport failure.
    if (exchange.stopped) {
        return std::unexpected(Error{Error::Kind::stopped, {}});
    }
    // With no transfer running and no result reported, the exchange counts as a failure to
    // receive.
    const CURLcode code = done.value_or(CURLE_RECV_ERROR);
    if (code != CURLE_OK) {
        return std::unexpected(transport_error(code, detail));
    }
    return exchange.status;
}

} // namespace

// Curl's global setup has to come before the multi handle. A null handle is kept as it is and
// makes each exchange through this session fail in run().
Session::Session() : pool_(std::make_unique<Pool>()) {
    init_library_once();
    pool_->multi.reset(curl_multi_init());
}

// Defined here, where Pool is complete; in the header the unique_ptr could not delete it.
Session::~Session() = default;

// The limits and a stop come from run() with an empty message, so their wording lives here. The
// return after the switch serves a kind outside the enumeration.
std::string Error::text() const {
    switch (kind) {
    case Kind::overall_limit:
        return "the request took longer than its time limit";
    case Kind::read_limit:
        return "no data arrived within the read time limit";
    case Kind::response_limit:
        return "no answer arrived within the response time limit";
    case Kind::too_large:
        return message.empty() ? "the answer was larger than allowed" : message;
    case Kind::stopped:
        return "the answer was not read to its end";
    case Kind::transport:
        return message;
    }
    return message;
}

Agent::Agent(AgentSettings settings) : settings_(settings) {}

// Collects the body through a reader whose captures live in this call. On failure the part
// collected so far is dropped with the local response.
std::expected<Response, Error> Agent::fetch(const Request& request, std::size_t max_body,
                                            Session* session) const {
    Response response;
    bool too_large = false;
    const BodyReader collect{
        .head =
            [&](int status) {
                response.status = status;
                return true;
            },
        .body =
            [&](std::string_view bytes) {
                // Subtracting can't wrap, since the body never grows past max_body, whereas adding
                // the sizes could overflow near `unbounded`. With a bound of 10 and 7 bytes held,
                // a piece of 3 fits and one of 4 is refused whole.
                if (bytes.size() > max_body - response.body.size()) {
                    too_large = true;
                    return false;
                }
                response.body.append(bytes);
                return true;
            },
    };
    auto status = run(settings_, request, collect, session);
    if (!status) {
        // run() knows only that the reader stopped; the flag turns that into the reason.
        if (too_large) {
            return std::unexpected(
                Error{Error::Kind::too_large, fmt::format("the answer was longer than {} bytes", max_body)});
        }
        return std::unexpected(status.error());
    }
    response.status = *status;
    return response;
}

// Pieces already handed to the reader stay delivered when the exchange fails later, so the caller
// must not take them for a whole body before the status comes back.
std::expected<int, Error> Agent::stream(const Request& request, const BodyReader& reader,
                                        Session* session) const {
    return run(settings_, request, reader, session);
}

} // namespace varnel::http_client
