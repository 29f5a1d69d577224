/*
 * Posts JSON to a receiver on the loopback address and checks what arrives there and what the
 * caller gets back: a status for an answer of any kind, an error with its kind for a time-out or
 * an unusable URL. Standard output is redirected during one request to show that the response body
 * does not leak into it. The two table tests at the end cover URL parsing and joining, and need no
 * receiver.
 */
#include "platform/http/http_client.h"

#include "helpers/loopback_http_receiver.h"
#include "helpers/scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace http = tarnwick::http;
using tarnwick::testing::LoopbackHttpReceiver;
using namespace std::chrono_literals;

namespace {

// Points fd 1 at a file for one scope, to catch anything written to standard output.
class CapturedStandardOutput {
 public:
  explicit CapturedStandardOutput(const std::filesystem::path& file) {
    // Text buffered earlier must reach the real output before the descriptor is switched, or it
    // would land in the file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CapturedStandardOutput() {
    // Flushing comes before the switch back, so that text still buffered goes to the file being
    // checked.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

}  // namespace

TEST(HttpClient, PostsJsonAndDiscardsTheResponseBody) {
  LoopbackHttpReceiver receiver(LoopbackHttpReceiver::Mode::answer, 202, std::string(5000, 'r'));
  tarnwick::fixtures::ScratchFolder scratch;
  const std::string body = "{\"event\":\"x\",\"padding\":\"" + std::string(3000, 'p') + "\"}";
  long status = 0;
  {
    // Limited to this scope because the file is complete only after the destructor has flushed.
    CapturedStandardOutput captured(scratch / "stdout");
    status = http::postJSON(receiver.baseURL() + "/capture/", body, 5s);
  }
  EXPECT_EQ(status, 202);
  EXPECT_EQ(tarnwick::fixtures::readFile(scratch / "stdout"), "");

  const auto requests = receiver.waitForRequests(1, 5s);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/capture/");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // With an Expect header a client may hold the body back until the server sends an interim
  // answer.
  EXPECT_FALSE(requests[0].headers.contains("expect"));
  EXPECT_EQ(requests[0].body, body);
}

TEST(HttpClient, AnyStatusIsAnAnswer) {
  LoopbackHttpReceiver receiver(LoopbackHttpReceiver::Mode::answer, 500, "oops");
  EXPECT_EQ(http::postJSON(receiver.baseURL(), "{}", 5s), 500);
}

TEST(HttpClient, APeerThatNeverAnswersEndsInTheTimeOut) {
  LoopbackHttpReceiver receiver(LoopbackHttpReceiver::Mode::neverAnswer);
  try {
    http::postJSON(receiver.baseURL() + "/capture/", "{}", 300ms);
    FAIL() << "expected a time-out";
  } catch (const http::HttpError& error) {
    EXPECT_EQ(error.kind, http::HttpError::Kind::timedOut);
  }
  // The request did arrive, so the time ran out waiting for the answer, not while connecting.
  EXPECT_EQ(receiver.waitForRequests(1, 5s).size(), 1u);
}

TEST(HttpClient, RefusesUrlsThatAreNotWebUrls) {
  // The first two are well-formed but have the wrong scheme; the others have none. All four fail
  // with the same kind.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not a url", ""}) {
    try {
      http::postJSON(url, "{}", 1s);
      FAIL() << url;
    } catch (const http::HttpError& error) {
      EXPECT_EQ(error.kind, http::HttpError::Kind::invalidURL) << url;
    }
  }
}

TEST(HttpClient, ParsesOnlyAbsoluteWebUrlsWithAHost) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://eu.example.com", "https://eu.example.com/"},
      {"http://127.0.0.1:8080/ingest?x=1", "http://127.0.0.1:8080/ingest?x=1"},
      {"HTTPS://Example.com/", "https://Example.com/"},
      {"not a url", std::nullopt},
      {"example.com", std::nullopt},
      {"localhost:1234", std::nullopt},
      {"https://", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"", std::nullopt},
  };
  // Accepted URLs come back normalised: a bare host gains its slash and the scheme is lowercased,
  // while the host keeps its case.
  for (const auto& c : cases) EXPECT_EQ(http::parseWebURL(c.text), c.url) << c.text;
}

TEST(HttpClient, AppendsAPathComponentAfterOneSlash) {
  struct Case {
    const char* base;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://h.example", "https://h.example/capture/"},
      {"https://h.example/", "https://h.example/capture/"},
      {"http://127.0.0.1:9/ingest", "http://127.0.0.1:9/ingest/capture/"},
      {"http://127.0.0.1:9/ingest/?k=v", "http://127.0.0.1:9/ingest/capture/?k=v"},
      {"not a url", std::nullopt},
  };
  // The component joins the path, not the end of the text, so a query stays behind it:
  // /ingest/?k=v becomes /ingest/capture/?k=v.
  for (const auto& c : cases) EXPECT_EQ(http::appendingPathComponent(c.base, "capture/"), c.url) << c.base;
}
