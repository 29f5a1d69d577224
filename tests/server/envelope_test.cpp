/*
 * Pins the JSON text that a tool call returns, on success and on failure. A success wraps a
 * payload with its artifacts and warnings; if that can't be encoded it throws, and the exception
 * is mapped to a failure that is rendered in its place. A failure that can't be encoded either
 * drops to a compact fallback text, so the caller still gets valid JSON. Some tests compare exact
 * bytes, so a change in spacing, key order or escaping shows up here.
 */
#include "tarnwick_mcp/server/envelope.h"
#include "tarnwick_mcp/server/failure_mapping.h"
#include "tarnwick_mcp/server/dispatcher.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick {
namespace {

// Wraps arbitrary JSON as a tool's result data. toJSON stands in the same namespace so that
// argument-dependent lookup can find it for this type.
struct Payload {
  Json value;
};
Json toJSON(const Payload& p) { return p.value; }

// The layout is part of the contract: keys in alphabetical order, a space before each colon,
// slashes escaped, and an empty array spread over lines with a blank one inside. A failure has no
// data key.
TEST(Envelope, UnknownToolEnvelopeBytes) {
  CallToolResult result = unknownToolResult("a/b");
  EXPECT_TRUE(result.isError);
  EXPECT_EQ(result.text,
            "{\n"
            "  \"artifacts\" : [\n"
            "\n"
            "  ],\n"
            "  \"error\" : {\n"
            "    \"code\" : \"unknown_tool\",\n"
            "    \"message\" : \"Unknown tool: a\\/b\",\n"
            "    \"retryable\" : false,\n"
            "    \"suggestions\" : [\n"
            "      \"Call list_tools and use one of Tarnwick's registered tool names.\"\n"
            "    ]\n"
            "  },\n"
            "  \"ok\" : false,\n"
            "  \"warnings\" : [\n"
            "\n"
            "  ]\n"
            "}");
}

TEST(Envelope, SuccessCarriesDataArtifactsAndWarnings) {
  CallToolResult result = makeSuccessToolResult(
      Payload{Json{{"path", "/tmp/x.png"}, {"scale", 0.1}}},
      {Artifact{"styled_screenshot", "/tmp/x.png", "image/png"}}, {"Note."});
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(result.text,
            "{\n"
            "  \"artifacts\" : [\n"
            "    {\n"
            "      \"kind\" : \"styled_screenshot\",\n"
            "      \"mimeType\" : \"image\\/png\",\n"
            "      \"path\" : \"\\/tmp\\/x.png\"\n"
            "    }\n"
            "  ],\n"
            "  \"data\" : {\n"
            "    \"path\" : \"\\/tmp\\/x.png\",\n"
            "    \"scale\" : 0.1\n"
            "  },\n"
            "  \"ok\" : true,\n"
            "  \"warnings\" : [\n"
            "    \"Note.\"\n"
            "  ]\n"
            "}");
  // Artifacts and warnings left out of the call still appear as empty arrays, so clients can read
  // both without checking for them.
  Json parsed = Json::parse(makeSuccessToolResult(Payload{Json::object()}).text);
  EXPECT_EQ(parsed["artifacts"], Json::array());
  EXPECT_EQ(parsed["warnings"], Json::array());
  EXPECT_FALSE(parsed.contains("error"));
}

// A success that cannot be written honestly becomes a failure, never "{}" or a partial success.
TEST(Envelope, UnencodableSuccessBecomesUnexpectedError) {
  // Neither value has a JSON form: NaN is not a JSON number, and the byte 0xFF can't occur in
  // UTF-8.
  const Payload cases[] = {Payload{Json{{"x", std::nan("")}}}, Payload{Json{{"name", "bad \xff utf8"}}}};
  for (const auto& payload : cases) {
    CallToolResult result;
    try {
      result = makeSuccessToolResult(payload, {Artifact{"k", "/p", "m"}}, {"dropped"});
      FAIL() << "expected a throw";
    } catch (...) {
      // The mapping must run inside the handler, since std::current_exception returns null once no
      // exception is being handled.
      result = makeFailureToolResult(makeToolFailure(std::current_exception()));
    }
    EXPECT_TRUE(result.isError);
    Json envelope = Json::parse(result.text);
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"]["code"], "unexpected_error");
    EXPECT_EQ(envelope["error"]["retryable"], true);
    // The artifact and the warning passed with the success must not leak into the failure that
    // replaces it.
    EXPECT_EQ(envelope["artifacts"], Json::array());
    EXPECT_EQ(envelope["warnings"], Json::array());
    EXPECT_FALSE(envelope.contains("data"));
  }
}

// The result includes its surrounding quotes, so an empty string gives two characters, and slashes
// are escaped as in the envelopes.
TEST(Envelope, JsonStringLiteral) {
  EXPECT_EQ(jsonStringLiteral("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(jsonStringLiteral(""), "\"\"");
  EXPECT_EQ(jsonStringLiteral("a/b"), "\"a\\/b\"");
}

TEST(Envelope, FallbackFailureTextIsCompactAndOrdered) {
  // Unlike the indented envelope, this text puts ok first and code before message.
  EXPECT_EQ(fallbackFailureText("some_code", "It \"broke\"/badly."),
            R"({"ok":false,"error":{"code":"some_code","message":"It \"broke\"\/badly."}})");
  // A message that cannot be encoded still leaves a well-formed object.
  EXPECT_EQ(fallbackFailureText("c", "\xff"), R"({"ok":false,"error":{"code":"c","message":""}})");
  // The failure envelope itself falls back when it cannot be rendered.
  CallToolResult result = makeFailureToolResult(ToolFailure{"c", "bad \xfe", {"s"}, true});
  EXPECT_TRUE(result.isError);
  // The code survives, but the unencodable message becomes empty, and the suggestions and the
  // retryable flag are lost.
  EXPECT_EQ(result.text, R"({"ok":false,"error":{"code":"c","message":""}})");
}

// Reading back is strict: a missing mimeType throws, and so does a path that is a number, with no
// default filled in.
TEST(Envelope, ArtifactReadsBackWithRequiredKeys) {
  Artifact a{"raw_video", "/a/b.mp4", "video/mp4"};
  EXPECT_EQ(artifactFromJSON(toJSON(a)), a);
  EXPECT_THROW(artifactFromJSON(Json{{"kind", "x"}, {"path", "/p"}}), std::runtime_error);
  EXPECT_THROW(artifactFromJSON(Json{{"kind", "x"}, {"path", 1}, {"mimeType", "m"}}), std::runtime_error);
}

}  // namespace
}  // namespace tarnwick
