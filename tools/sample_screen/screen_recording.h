#pragma once
// A short synthetic screen recording of the sample app screen, for the demo's video half: the "Today" screen
// scrolls down to a water card, a finger taps its "+" (drawn as the system's touch indicator, since a screen
// recording shows no finger) and a sixth glass fills, then the screen scrolls back to the top. Written as an
// H.264 MP4 through our own video writer. Header-only so the developer command and the tests share it.
//
// Timeline in seconds of the recording (the demo's zoom cue and speed-up range are chosen from it):
//   0.0-0.8 still at the top, 0.8-2.3 scroll down, 3.0-3.25 finger on "+", 3.25-3.6 the glass fills,
//   4.6-6.4 scroll back up, still to 7.0.
#include "platform/image/image.h"
#include "platform/image/yuv_conversion.h"
#include "platform/video/video_file_writer.h"
#include "tools/sample_screen/app_screen.h"

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tarnwick::sample_screen {

// What the screen shows at one moment.
struct ScreenMoment {
  double scroll = 0;        // points the content has moved up
  int filledGlasses = 5;    // glasses drawn full
  double nextGlassFill = 0; // 0...1, the glass after them filling up
  bool plusPressed = false;
  double touchOpacity = 0;  // the touch indicator on "+", 0 when no finger is down
};

// Points of the 402 x 874 point layout the recording uses.
inline constexpr double kRecordingScroll = 340;     // how far the screen scrolls down
inline constexpr double kPlusCenterX = 352;         // the water card's "+", in content points
inline constexpr double kPlusCenterY = 886;
inline constexpr double kRecordingDuration = 7.0;

namespace detail {

inline double smoothStep(double from, double to, double t) {
  const double x = std::clamp((t - from) / (to - from), 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

inline void waterCard(Painter& p, const ScreenMoment& m) {
  p.text("Water", 20, 822, 22, true, kLabel);
  p.fillRoundedRect(16, 836, 370, 100, 18, kCard);
  cairo_t* cr = p.cr();
  for (int i = 0; i < 8; ++i) {
    const double x = 32 + i * 29, top = 852, w = 19, h = 28;
    p.fillRoundedRect(x, top, w, h, 5, kBlue, 0.12);
    const double fill = i < m.filledGlasses ? 1 : (i == m.filledGlasses ? m.nextGlassFill : 0);
    if (fill > 0) {
      cairo_save(cr);
      cairo_rectangle(cr, x, top + h * (1 - fill), w, h * fill);
      cairo_clip(cr);
      p.fillRoundedRect(x, top, w, h, 5, kBlue);
      cairo_restore(cr);
    }
  }
  const int glasses = m.filledGlasses + (m.nextGlassFill >= 1 ? 1 : 0);
  const std::string count = std::to_string(glasses) + " of 8 glasses";
  const double advance = p.text(count, 32, 912, 16, true, kLabel);
  char litres[32];
  std::snprintf(litres, sizeof litres, "%.2f L", glasses * 0.25);
  p.text(litres, 32 + advance + 8, 912, 14, false, kSecondary);
  p.fillCircle(kPlusCenterX, kPlusCenterY, 22, m.plusPressed ? hex(0x0060CC) : kBlue);
  p.line(kPlusCenterX - 9, kPlusCenterY, kPlusCenterX + 9, kPlusCenterY, 3, kCard);
  p.line(kPlusCenterX, kPlusCenterY - 9, kPlusCenterX, kPlusCenterY + 9, 3, kCard);
}

inline void workoutsCard(Painter& p) {
  p.text("Recent Workouts", 20, 976, 22, true, kLabel);
  const double top = 990, rowHeight = 66;
  p.fillRoundedRect(16, top, 370, rowHeight * 2, 18, kCard);
  const struct {
    const char* title;
    const char* detail;
    const char* calories;
    RGB color;
  } rows[] = {{"Outdoor Run", "5.2 km, 32 min", "312 kcal", kRed}, {"Yoga", "25 min, yesterday", "96 kcal", kPurple}};
  for (int i = 0; i < 2; ++i) {
    const double y = top + i * rowHeight;
    p.fillRoundedRect(30, y + 13, 40, 40, 10, rows[i].color);
    p.fillCircle(50, y + 33, 9, kCard, 0.9);
    p.text(rows[i].title, 84, y + 30, 17, true, kLabel);
    p.text(rows[i].detail, 84, y + 50, 13.5, false, kSecondary);
    p.text(rows[i].calories, 366, y + 38, 15, false, kSecondary, Painter::Align::right);
    if (i == 0) p.line(84, y + rowHeight, 386, y + rowHeight, 0.5, kSeparator);
  }
}

// A navigation bar grows under the status bar as the content scrolls (the content is cut at its edge, never shown
// through it: a large title fading under a half-shown bar looks like a fault, not like the system's blur); once
// the large title has gone, the small title shows in it.
inline double navigationBarBottom(double scroll) { return 54 + std::clamp(scroll, 0.0, 44.0); }

inline void inlineTitle(Painter& p, double scroll) {
  const double shown = smoothStep(30, 60, scroll);
  if (shown <= 0) return;
  p.line(0, 98, 402, 98, 0.5, kSeparator, shown);
  p.text("Today", 201, 82, 17, true, kLabel, Painter::Align::center, shown);
}

}  // namespace detail

// Draws the screen at one moment into an image of any size (the layout is scaled as drawAppScreen's).
inline void drawScreenMoment(Image& image, const ScreenMoment& m) {
  const detail::LayoutCanvas canvas(image);
  cairo_t* cr = canvas.cr();
  detail::Painter p(cr);
  // The content scrolls between the navigation bar and the tab bar.
  cairo_save(cr);
  const double top = detail::navigationBarBottom(m.scroll);
  cairo_rectangle(cr, 0, top, 402, 792 - top);
  cairo_clip(cr);
  cairo_translate(cr, 0, -m.scroll);
  detail::header(p);
  detail::activityCard(p);
  detail::mealsList(p);
  detail::weekChart(p);
  detail::waterCard(p, m);
  detail::workoutsCard(p);
  if (m.touchOpacity > 0) {
    // The system's touch indicator: a pale disc with a soft grey rim.
    cairo_new_sub_path(cr);
    cairo_arc(cr, kPlusCenterX, kPlusCenterY, 21, 0, 2 * M_PI);
    p.color(detail::hex(0xFFFFFF), 0.55 * m.touchOpacity);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 2);
    p.color(detail::hex(0x3A3A3C), 0.35 * m.touchOpacity);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  detail::inlineTitle(p, m.scroll);
  detail::statusBar(p);
  detail::tabBar(p);
}

// The moment `t` seconds into the recording.
inline ScreenMoment recordingMomentAt(double t) {
  using detail::smoothStep;
  ScreenMoment m;
  m.scroll = kRecordingScroll * (smoothStep(0.8, 2.3, t) - smoothStep(4.6, 6.4, t));
  const bool down = t >= 3.0 && t < 3.25;
  m.plusPressed = down;
  m.touchOpacity = down ? 1 : (t >= 3.25 && t < 3.45 ? 1 - (t - 3.25) / 0.2 : 0);
  m.nextGlassFill = smoothStep(3.25, 3.6, t);
  return m;
}

struct RecordingSettings {
  int width = 804;    // two thirds of an iPhone 17 Pro screen (1206 x 2622), even sides for H.264
  int height = 1748;
  int frameRate = 30;
  double duration = kRecordingDuration;
};

inline int recordingFrameCount(const RecordingSettings& s) {
  return static_cast<int>(std::lround(s.duration * s.frameRate));
}

// Writes the recording as an H.264 MP4 at `path`. The file appears only when complete: it is written beside the
// destination and moved into place. Throws std::runtime_error on any failure.
inline void writeSampleRecording(const std::filesystem::path& path, const RecordingSettings& s) {
  using namespace std::chrono_literals;
  const std::filesystem::path partial = path.string() + ".partial";
  struct RemoveUnlessKept {
    const std::filesystem::path& file;
    bool keep = false;
    ~RemoveUnlessKept() {
      std::error_code ignored;
      if (!keep) std::filesystem::remove(file, ignored);
    }
  } cleanup{partial};

  VideoWriterSettings settings;
  settings.width = s.width;
  settings.height = s.height;
  settings.frameRate = s.frameRate;
  VideoFileWriter writer(partial.string(), settings);
  auto failure = [&](const std::string& what) {
    writer.cancelWriting();
    return std::runtime_error(what + ": " + writer.errorText().value_or("no reason given"));
  };
  if (!writer.startWriting()) throw failure("the encoder did not start");
  // Generous: the whole recording encodes in a few seconds.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  const int frames = recordingFrameCount(s);
  Image screen(s.width, s.height);
  for (int index = 0; index < frames; ++index) {
    while (!writer.isReadyForMoreMediaData()) {
      if (writer.status() != VideoWriterStatus::writing) throw failure("the encoder stopped");
      if (std::chrono::steady_clock::now() > deadline) throw failure("the encoder stalled");
      std::this_thread::sleep_for(1ms);
    }
    const image::YUV420View buffer = writer.dequeueBuffer();
    if (!buffer.planes[0]) throw failure("no frame buffer");
    drawScreenMoment(screen, recordingMomentAt(static_cast<double>(index) / s.frameRate));
    image::convertToYUV420(image::viewOf(screen), buffer);
    if (!writer.appendBuffer(index)) throw failure("the encoder refused a frame");
  }
  writer.markAsFinished();
  writer.finishWriting();
  while (writer.status() == VideoWriterStatus::writing) {
    if (std::chrono::steady_clock::now() > deadline) throw failure("the encoder did not finish");
    std::this_thread::sleep_for(2ms);
  }
  if (writer.status() != VideoWriterStatus::completed) throw failure("the recording was not completed");
  std::filesystem::rename(partial, path);
  cleanup.keep = true;
}

}  // namespace tarnwick::sample_screen
