#pragma once
// A small HTTP client over libcurl for sending JSON to web services.
//
// Only http and https URLs are accepted (also across redirects, which are never followed); certificates and host
// names are checked; no signal is ever raised (safe on any thread); the response body is read and discarded, so
// nothing reaches standard output. Every exchange has a deadline.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick::http {

class HttpError : public std::runtime_error {
 public:
  enum class Kind { invalidURL, timedOut, failed };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
  Kind kind;
};

// POSTs `body` with "Content-Type: application/json" and waits at most `timeout` for the whole exchange.
// Returns the HTTP status code, whatever it is. Throws HttpError for a refused URL, a network failure or the
// time-out.
long postJSON(const std::string& url, std::string_view body, std::chrono::milliseconds timeout);

// The URL in normalised form when `text` is an absolute http or https URL with a host; nothing otherwise.
std::optional<std::string> parseWebURL(std::string_view text);

// The web URL with `component` added to its path after one slash ("https://h" + "capture/" gives
// "https://h/capture/"); query and fragment are kept. Nothing when `url` is not a web URL.
std::optional<std::string> appendingPathComponent(std::string_view url, std::string_view component);

}  // namespace tarnwick::http
