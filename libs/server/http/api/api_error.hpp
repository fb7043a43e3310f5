#pragma once
// Every refusal and failure of the HTTP API: one value with a status chosen by its kind and the sentence the
// client shows, answered as {"error": text}.

#include "server/http/api/api_decode.hpp"
#include "server/http/api/message.hpp"

#include <string>

namespace varnel_server::captures {
class Error;
}
namespace varnel_server::store {
struct StoreError;
}

namespace varnel_server::http::api {

class ApiError {
public:
    enum class Kind {
        unauthorized,
        not_found,
        invalid,
        bad_request,
        odd_pcm,
        too_large,
        not_json,
        body_timeout,
        cut_short,
        captures,
        store,
    };

    static ApiError unauthorized() { return {Kind::unauthorized, 401, "unauthorized"}; }
    static ApiError not_found(std::string text) { return {Kind::not_found, 404, std::move(text)}; }
    static ApiError invalid(const api::Invalid& invalid) { return {Kind::invalid, 400, invalid.to_string()}; }
    static ApiError bad_request(std::string text) { return {Kind::bad_request, 400, std::move(text)}; }
    static ApiError odd_pcm() { return {Kind::odd_pcm, 400, "PCM16 body must have even length"}; }
    static ApiError too_large() { return {Kind::too_large, 413, "body too large"}; }
    static ApiError not_json() {
        return {Kind::not_json, 415, "the body must be JSON: content-type: application/json"};
    }
    static ApiError body_timeout() { return {Kind::body_timeout, 408, "the request body stopped coming in"}; }
    static ApiError body_too_slow() {
        return {Kind::body_timeout, 408, "the request body came in too slowly"};
    }
    static ApiError cut_short() { return {Kind::cut_short, 400, "the request body was cut short"}; }
    static ApiError from(BodyFailure failure);
    // A pipeline failure keeps its own text, with the status of its kind.
    static ApiError captures(const captures::Error& error);
    // A store failure met by a handler that reads the store itself: 500 "the store: " and the store's text.
    static ApiError store(const store::StoreError& error);

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const std::string& text() const { return text_; }

private:
    ApiError(Kind kind, int status, std::string text)
        : kind_(kind), status_(status), text_(std::move(text)) {}

    Kind kind_;
    int status_;
    std::string text_;
};

// The status, the JSON body {"error": text} and, for a 5xx status, the server failure mark.
Response to_response(const ApiError& error);

} // namespace varnel_server::http::api
