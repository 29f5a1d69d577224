/*
 * Checks and extends web URLs and posts JSON through libcurl, handing back only the response
 * status. The URL functions and the post share one parser, so they accept the same URLs. Owning
 * pointers hold the libcurl objects, so early returns and throws free them too.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnwick::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Text allocated by libcurl has to go back through curl_free, not delete.
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Global setup has to finish before other libcurl work; threads arriving together wait here for
// the first one.
void initialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's default writes the response body to standard output, which carries the protocol.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

// The parsed URL when it is an absolute http or https URL with a host.
Url parsedWebURL(std::string_view text) {
  // c_str() below would end at an embedded NUL, so only the text before it would be checked.
  if (text.find('\0') != std::string_view::npos) return nullptr;
  initialiseOnce();
  Url url(curl_url());
  if (!url) return nullptr;
  const std::string input(text);
  // With no flags libcurl guesses no scheme, so "example.com/x" is refused.
  if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) return nullptr;
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return nullptr;
  return url;
}

}  // namespace

std::optional<std::string> parseWebURL(std::string_view text) {
  Url url = parsedWebURL(text);
  if (!url) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

std::optional<std::string> appendingPathComponent(std::string_view text, std::string_view component) {
  Url url = parsedWebURL(text);
  if (!url) return std::nullopt;
  std::string path = part(url.get(), CURLUPART_PATH).value_or("/");
  // Exactly one slash joins the two: "/api" and "/v1" give "/api/v1". Only the path is replaced,
  // so a query stays. An empty component still leaves the trailing slash.
  if (path.empty() || path.back() != '/') path += '/';
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  path += component;
  if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

long postJSON(const std::string& url, std::string_view body, std::chrono::milliseconds timeout) {
  if (!parseWebURL(url)) throw HttpError(HttpError::Kind::invalidURL, "The URL is not an http or https URL.");
  initialiseOnce();
  Easy easy(curl_easy_init());
  if (!easy) throw HttpError(HttpError::Kind::failed, "Could not create an HTTP request.");

  HeaderList headers;
  // "Expect:" without a value removes that header, so libcurl does not wait for a 100 Continue
  // before sending a larger body.
  for (const char* line : {"Content-Type: application/json", "Expect:"}) {
    // Append returns the list's head, usually the pointer already held, so ownership is released
    // before the reset; otherwise reset would free the live list. On failure the old list is still
    // owned and gets freed.
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) throw HttpError(HttpError::Kind::failed, "Could not create an HTTP request.");
    (void)headers.release();
    headers.reset(grown);
  }

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; a 302 reaches the caller as 302.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which matters in a threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Zero means no limit to libcurl, so zero or negative timeouts become 1 ms.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() > 0 ? timeout.count() : 1));
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so the body must stay valid until the transfer
  // ends. The explicit size is needed because a string_view need not end in NUL.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discardBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OPERATION_TIMEDOUT)
    throw HttpError(HttpError::Kind::timedOut, "The HTTP request timed out.");
  // Only transport failures throw; a 404 or 500 is a completed request and is returned as its
  // status.
  if (code != CURLE_OK)
    throw HttpError(HttpError::Kind::failed, std::string("The HTTP request failed: ") + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tarnwick::http
