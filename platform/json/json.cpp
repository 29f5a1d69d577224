/*
 * Writes a JSON value as text by walking it recursively and appending to one string. prettyText
 * and compactText share write and differ only in its flag; strings and keys pass through one
 * escaper, and floating-point numbers through numberText. Whatever has no JSON text, such as a
 * non-finite number or bytes that are not UTF-8, ends the walk with EncodingError, and the partly
 * built string is lost with it.
 */
#include "platform/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarnwick::json {
namespace {

// Appends the escaped body of a string literal; false when the text is not valid UTF-8.
bool appendEscaped(std::string& out, std::string_view text) {
  // Checking the whole text first means nothing is appended on failure, and lets the loop below
  // copy bytes from 0x80 up unchanged.
  if (!isValidUTF8(text)) return false;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return true;
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  if (!appendEscaped(out, text)) throw EncodingError("A string is not valid UTF-8 and cannot be written as JSON.");
  out += '"';
}

// Far beyond any value this system builds; keeps the recursion off the end of the stack whatever arrives.
constexpr int kMaxWriteDepth = 512;

void write(std::string& out, const Json& value, int indent, bool pretty) {
  // indent is the nesting level and grows in compact mode too, so this limit holds for both forms.
  if (indent > kMaxWriteDepth) throw EncodingError("A value is nested too deeply to be written as JSON.");
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    // Kept apart from the signed case because values above the int64 maximum would come out
    // negative there.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: out += numberText(value.get<double>()); break;
    case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array: {
      out += '[';
      if (value.empty()) {
        // Two line breaks, the second followed by the indentation: an empty array at level 1
        // becomes a bracket, an empty line, then two spaces and the closing bracket.
        if (pretty) { out += '\n'; newline(indent); }
        out += ']';
        break;
      }
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        write(out, element, indent + 1, pretty);
      }
      newline(indent);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      if (value.empty()) {
        if (pretty) { out += '\n'; newline(indent); }
        out += '}';
        break;
      }
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {  // std::map order: sorted by bytes
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        appendString(out, it.key());
        out += pretty ? " : " : ":";
        write(out, it.value(), indent + 1, pretty);
      }
      newline(indent);
      out += '}';
      break;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: throw EncodingError("A value cannot be written as JSON.");
  }
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) { ++i; continue; }
    int extra;
    std::uint32_t cp;
    // The lead byte gives the number of continuation bytes and the top bits of the code point:
    // 0xC3 0xA9 starts with 3, and (3 << 6) | 0x29 gives 0xE9.
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= n) return false;
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

std::string numberText(double value) {
  if (!std::isfinite(value)) throw EncodingError("Unable to encode the non-finite number " + std::to_string(value) + " as JSON.");
  char buf[64];
  // Without a precision, to_chars picks the shortest text that reads back exactly, at most 24
  // characters for a double, so the buffer cannot run out and the error code needs no check.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

std::string prettyText(const Json& value) {
  std::string out;
  write(out, value, 0, true);
  return out;
}

std::string compactText(const Json& value) {
  std::string out;
  write(out, value, 0, false);
  return out;
}

std::string stringLiteral(std::string_view text) {
  std::string out = "\"";
  if (!appendEscaped(out, text)) return "\"\"";
  out += '"';
  return out;
}

}  // namespace tarnwick::json
