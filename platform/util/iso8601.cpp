/*
 * Formats and parses UTC date-time texts by calendar arithmetic alone, with no locale or time zone
 * database. Formatting splits an instant into a day and a time of day and pads each field. Parsing
 * reads digits at fixed positions, checks separators and ranges, then subtracts the zone offset.
 */
#include "platform/util/iso8601.h"

namespace tarnwick::iso8601 {
namespace {

using namespace std::chrono;

// The sign is not counted in the width: 7 at width 2 gives "07", and -5 at width 4 gives "-0005".
void appendPadded(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::string format(Date date, bool withMilliseconds) {
  // Rounding down, not toward zero, keeps the time of day from going negative before 1970: 1 ms
  // before the epoch is day -1 at 23:59:59.999.
  const auto ms = floor<milliseconds>(date);
  const auto day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  std::string out;
  out.reserve(24);
  appendPadded(out, static_cast<int>(ymd.year()), 4);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.month()), 2);
  out += '-';
  appendPadded(out, static_cast<unsigned>(ymd.day()), 2);
  out += 'T';
  appendPadded(out, time.hours().count(), 2);
  out += ':';
  appendPadded(out, time.minutes().count(), 2);
  out += ':';
  appendPadded(out, time.seconds().count(), 2);
  if (withMilliseconds) {
    out += '.';
    appendPadded(out, time.subseconds().count(), 3);
  }
  out += 'Z';
  return out;
}

// The number of `count` decimal digits at `pos`, or -1.
int digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string text(Date date) { return format(date, false); }

std::string textWithFractionalSeconds(Date date) { return format(date, true); }

std::optional<Date> parse(std::string_view text) {
  // Nineteen characters of date and time plus at least a one-character zone; this also makes the
  // fixed indexes below valid.
  if (text.size() < 20) return std::nullopt;
  const int y = digitsAt(text, 0, 4), mo = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
  const int h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
  // A leap second written as 60 is refused too.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;

  std::string_view zone = text.substr(19);
  int offsetMinutes = 0;
  if (zone == "Z") {
    offsetMinutes = 0;
  } else if (zone.size() == 6 || zone.size() == 5) {
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    const bool colon = zone.size() == 6;
    if (colon && zone[3] != ':') return std::nullopt;
    const int zh = digitsAt(zone, 1, 2), zm = digitsAt(zone, colon ? 4 : 3, 2);
    if (zh < 0 || zm < 0 || zh > 23 || zm > 59) return std::nullopt;
    // "+02:00" gives 120 and "-0530" gives -330.
    offsetMinutes = (zh * 60 + zm) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // The offset is how far local time is ahead of UTC, so it is subtracted: 09:30 at +02:00 becomes
  // 07:30Z.
  const sys_seconds instant = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} - minutes{offsetMinutes};
  // Date counts nanoseconds in 64 bits (1677...2262): a four-digit year outside that would overflow.
  constexpr seconds kEarliest = duration_cast<seconds>(Date::duration::min());
  constexpr seconds kLatest = duration_cast<seconds>(Date::duration::max());
  // Compared as whole seconds, before the conversion to Date could overflow. The limits were cut
  // toward zero, so both lie inside the range.
  if (instant.time_since_epoch() < kEarliest || instant.time_since_epoch() > kLatest) return std::nullopt;
  return Date{instant};
}

}  // namespace tarnwick::iso8601
