/*
 * Renders widget entries to PNG and inspects the result: size, background, highlight colour, line
 * limit, glyphs, refused targets and font fallback. In a typical test realEntry builds the data,
 * lay turns it into an EntryLayout, renderPng draws that for a RenderTarget, and Picture decodes
 * the bytes so that at, count and bands can look at pixels. lay takes its colours from themes_, so
 * a test that needs other themes stores them before calling it. Pixel colours are compared through
 * near, while tests that expect two equal drawings compare the PNG bytes themselves. The glyph and
 * font tests depend on the fonts installed on the machine.
 */
#include "widget/renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "widget/widget_defaults.h"

namespace lexora::widget {
namespace {

using namespace std::chrono_literals;
using platform::widgethost::WidgetFamily;
using Style = UserInterfaceStyle;

// A fixed clock, noon UTC, so that neither layouts nor pictures change with the day the tests run.
const Date kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15} + 12h;

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// Scales each fraction to 0..255 and rounds to the nearest integer: 0.992 * 255 + 0.5 = 253.46,
// which the cast cuts to 253. Alpha is dropped, so the result suits opaque colours.
Rgb rgb(const Color& color) {
  auto byte = [](double fraction) { return static_cast<int>(fraction * 255.0 + 0.5); };
  return {byte(color.red), byte(color.green), byte(color.blue)};
}

// One step of difference per channel is accepted, because the renderer may round a fraction
// differently from rgb. A channel that is off by two makes the colours differ.
bool near(const Rgb& a, const Rgb& b) {
  return std::abs(a.red - b.red) <= 1 && std::abs(a.green - b.green) <= 1 && std::abs(a.blue - b.blue) <= 1;
}

// A PNG read back with cairo.
class Picture {
 public:
  // Cairo pulls the bytes through the callback while this constructor runs, so `png` and `reader`
  // need to live no longer than the call. A failed decode still yields a surface object, one in an
  // error state, which valid() reports; check that before reading pixels.
  explicit Picture(const std::string& png) {
    struct Reader {
      const std::string* bytes;
      std::size_t at = 0;
    } reader{&png};
    surface_.reset(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          // `at` never passes the end, so the unsigned subtraction cannot wrap. A request for more
          // bytes than remain is an error, which makes a truncated PNG an invalid picture instead
          // of a read past the string.
          if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::copy_n(r->bytes->data() + r->at, length, data);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader));
  }
  bool valid() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }

  // The colour of an opaque pixel.
  Rgb at(int x, int y) const {
    // Rows are `stride` bytes apart, which may be more than 4 * width. No bounds are checked: x
    // and y must lie inside the picture.
    const unsigned char* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t pixel = 0;
    // Cairo keeps a pixel as one 32-bit number in native byte order, with red in bits 16 to 23,
    // green in 8 to 15 and blue in 0 to 7. Copying into an integer and shifting therefore works on
    // either endianness, where picking single bytes would not.
    std::memcpy(&pixel, row + 4 * x, 4);
    return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
            static_cast<int>(pixel & 0xff)};
  }
  // Visits each pixel of the picture, so the result grows with the square of the scale; limits
  // such as 2000 hold for the scale they are used with.
  int count(const Rgb& colour) const {
    int found = 0;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) found += near(at(x, y), colour) ? 1 : 0;
    }
    return found;
  }

 private:
  // Lets unique_ptr release the surface through cairo, which counts references; a plain delete
  // would be wrong for it.
  struct Destroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
  };
  std::unique_ptr<cairo_surface_t, Destroy> surface_;
};

// The annotation is 26 hours old, so the date row takes its relative form. Tests replace the text
// through the argument and change other fields on the returned entry.
HighlightEntry realEntry(std::string text = "Clutter is the disease of American writing.") {
  Content content;
  content.id = 812;
  content.title = "On Writing Well";
  Annotation annotation;
  annotation.id = 4077;
  annotation.text = std::move(text);
  annotation.created_date = kNow - 26h;
  return {kNow, content, annotation};
}

class RendererTest : public WidgetDefaultsTest {
 protected:
  // Reads the themes through themes_, and fixes the clock, locale and time zone. A test that needs
  // another locale builds its own ViewEnvironment.
  EntryLayout lay(const HighlightEntry& entry, WidgetFamily family, Style style) {
    ViewEnvironment environment{family, style, kNow, {"en_US", "UTC"}};
    return LexoraWidgetEntryView{entry}.body(environment, WidgetColors::themed(themes_));
  }
  // displaySize is dereferenced without a check, so `family` must be one that has a display size,
  // as systemMedium and systemLarge do.
  static RenderTarget target(WidgetFamily family, int scale) {
    return {*platform::widgethost::displaySize(family), platform::widgethost::contentMargin(family), scale};
  }
};

// Pixels are points times scale: the medium widget is 338 x 158 points, giving 676 x 316 at scale
// 2 and 1014 x 474 at scale 3. The large one is 338 x 354 points, giving 676 x 708 and 1014 x
// 1062.
TEST_F(RendererTest, ThePictureHasTheFamilysSizeAtItsScale) {
  struct Case {
    WidgetFamily family;
    int scale;
    int width;
    int height;
  };
  for (Case c : {Case{WidgetFamily::systemMedium, 2, 676, 316}, Case{WidgetFamily::systemMedium, 3, 1014, 474},
                 Case{WidgetFamily::systemLarge, 2, 676, 708}, Case{WidgetFamily::systemLarge, 3, 1014, 1062}}) {
    SCOPED_TRACE(std::string(platform::widgethost::familyName(c.family)) + " @" + std::to_string(c.scale));
    auto png = renderPng(lay(realEntry(), c.family, Style::light), target(c.family, c.scale));
    ASSERT_TRUE(png.has_value());
    // The fixed eight-byte signature that starts a PNG. It holds no zero byte, so comparing with a
    // C string covers all eight.
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    Picture picture(*png);
    ASSERT_TRUE(picture.valid());
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
  }
}

// Most rows give the two settings different values, so a background taken from the wrong one shows
// up. An unspecified style is expected to look dark, as the last row has it.
TEST_F(RendererTest, CornersShowTheThemeBackgroundAndTheHighlightIsMarked) {
  struct Case {
    std::string light;
    std::string dark;
    Style style;
    Color background;
    Color highlight;
  };
  const Color lightHighlight = colorAsset(kArticleHighlightColorName)->resolve(Style::light);
  const Color darkHighlight = colorAsset(kArticleHighlightColorName)->resolve(Style::dark);
  const std::vector<Case> cases = {
      {"0", "0", Style::light, Color::white(), lightHighlight},
      {"1", "0", Style::light, {0.992, 0.945, 0.902, 1}, lightHighlight},
      {"0", "0", Style::dark, {0.122, 0.125, 0.137, 1}, darkHighlight},
      {"0", "2", Style::dark, {0.094, 0.098, 0.129, 1}, darkHighlight},
      {"3", "3", Style::unspecified, {0.122, 0.11, 0.094, 1}, darkHighlight},
  };
  for (const Case& c : cases) {
    for (WidgetFamily family : {WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
      SCOPED_TRACE(c.light + "/" + c.dark + " " + std::string(platform::widgethost::styleName(c.style)) + " " +
                   std::string(platform::widgethost::familyName(family)));
      // The settings are written before lay runs, so that the layout and the picture belong to
      // this case.
      storeThemes(c.light, c.dark);
      auto png = renderPng(lay(realEntry(), family, c.style), target(family, 2));
      ASSERT_TRUE(png.has_value());
      Picture picture(*png);
      ASSERT_TRUE(picture.valid());
      const Rgb background = rgb(c.background);
      // The corner pixels lie outside the content margin; at 676 x 316 they are (0,0), (675,0),
      // (0,315) and (675,315).
      for (auto [x, y] : {std::pair{0, 0}, std::pair{picture.width() - 1, 0}, std::pair{0, picture.height() - 1},
                          std::pair{picture.width() - 1, picture.height() - 1}}) {
        EXPECT_TRUE(near(picture.at(x, y), background)) << x << "," << y;
      }
      // The highlight's background fills a good part of a line of 17-point text.
      EXPECT_GT(picture.count(rgb(c.highlight)), 2000);
      // The highlight of the opposite appearance must not occur in a single pixel, which catches a
      // colour resolved for the wrong style even if the right one is drawn too.
      const Color other = c.highlight == lightHighlight ? darkHighlight : lightHighlight;
      EXPECT_EQ(picture.count(rgb(other)), 0);
    }
  }
}

TEST_F(RendererTest, LongTextsStayInsideTheWidget) {
  std::string longText;
  // 80 copies of 51 bytes make 4080 bytes of ordinary wrapping text. The title below is the
  // opposite case: 300 wide letters with no blank to break at.
  for (int i = 0; i < 80; ++i) longText += "A highlight that runs on and on across many lines. ";
  HighlightEntry entry = realEntry(longText);
  entry.content.title = std::string(300, 'W');
  for (WidgetFamily family : {WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
    auto png = renderPng(lay(entry, family, Style::light), target(family, 3));
    ASSERT_TRUE(png.has_value());
    Picture picture(*png);
    ASSERT_TRUE(picture.valid());
    // The margins stay the background all round: nothing was drawn over them.
    const int margin = 16 * 3;
    // Samples the innermost row of the top and bottom margins. With a 48-pixel margin the content
    // starts at row 48, so row 47 is the last one above it and height - 48 the first one below.
    // Text that spills over has to cross one of them. No theme is stored, hence the white
    // background.
    for (int x = 0; x < picture.width(); ++x) {
      for (int y : {margin - 1, picture.height() - margin}) {
        ASSERT_TRUE(near(picture.at(x, y), rgb(Color::white()))) << x << "," << y;
      }
    }
    // The same check for the innermost columns: 47 on the left and 1014 - 48 = 966 on the right.
    for (int y = 0; y < picture.height(); ++y) {
      for (int x : {margin - 1, picture.width() - margin}) {
        ASSERT_TRUE(near(picture.at(x, y), rgb(Color::white()))) << x << "," << y;
      }
    }
    EXPECT_GT(picture.count(rgb(colorAsset(kArticleHighlightColorName)->resolve(Style::light))), 2000);
  }
}

// Rows of the picture, top to bottom, that hold `colour`, counted as bands of adjacent rows.
int bands(const Picture& picture, const Rgb& colour) {
  // A band starts where a row with the colour follows one without it, so rows no, yes, yes, no,
  // yes give 2. This counts text lines only while at least one row without the colour separates
  // their backgrounds; touching backgrounds merge into one band.
  int found = 0;
  bool inBand = false;
  for (int y = 0; y < picture.height(); ++y) {
    bool here = false;
    for (int x = 0; x < picture.width() && !here; ++x) here = near(picture.at(x, y), colour);
    if (here && !inBand) ++found;
    inBand = here;
  }
  return found;
}

// Appends whole pieces, so a multi-byte character is never cut, and the result may exceed `bytes`
// by less than one piece: nine-byte pieces up to 1,000,000 give 1,000,008 bytes. `bytes` is a
// length, not a number of repeats, and `piece` must not be empty or the loop would not end.
std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

TEST_F(RendererTest, AVeryLongTextIsDrawnAsItsFirstLines) {
  struct Case {
    std::string name;
    std::string text;
  };
  std::string words;
  // The numbers run from 0 to 96 and start again, so neighbouring words differ and a line that
  // begins at the wrong word changes the picture.
  for (int i = 0; words.size() < 215'000; ++i) words += "word" + std::to_string(i % 97) + " ";
  const std::vector<Case> cases = {
      {"215 KB of words", words},
      {"100,000 words", repeated("tiny ", 500'000)},
      {"1 MB without blanks", std::string(1'000'000, 'x')},
      {"1 MB of CJK without blanks", repeated("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1'000'000)},
      {"50,000 short lines", repeated("line\n", 250'000)},
  };
  const Rgb highlight = rgb(colorAsset(kArticleHighlightColorName)->resolve(Style::light));
  for (const Case& c : cases) {
    for (WidgetFamily family : {WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
      SCOPED_TRACE(c.name + " " + std::string(platform::widgethost::familyName(family)));
      auto png = renderPng(lay(realEntry(c.text), family, Style::light), target(family, 2));
      ASSERT_TRUE(png.has_value());
      Picture picture(*png);
      ASSERT_TRUE(picture.valid());
      // Wrapped lines, each on the highlight colour.
      EXPECT_GE(bands(picture, highlight), family == WidgetFamily::systemMedium ? 3 : 6);
      // Exactly what the text's start draws: what follows changes nothing.
      auto start = renderPng(lay(realEntry(c.text.substr(0, 6000)), family, Style::light), target(family, 2));
      // The first 6,000 bytes hold far more than fits: 1,200 of the short lines, for instance. The
      // cut does not split a CJK character, since 6,000 is a multiple of its three bytes.
      // EXPECT_TRUE keeps the PNG bytes out of a failure message.
      EXPECT_TRUE(png == start) << "the picture differs from that of the text's first 6,000 bytes";
    }
  }
}

TEST_F(RendererTest, TheLineLimitCountsEveryLineAndTheLastShownEndsInAnEllipsis) {
  // A tall picture, so that the limit of 10 lines, not the height, ends the text.
  const RenderTarget tall{{338, 1000}, 16, 2};
  // Lays the text out as the large widget but draws it on the tall target, so two calls differ by
  // nothing but their text.
  auto draw = [&](std::string text) {
    return renderPng(lay(realEntry(std::move(text)), WidgetFamily::systemLarge, Style::light), tall);
  };
  std::string thirty;
  std::string tenWithEllipsis;
  for (int i = 1; i <= 30; ++i) thirty += "line " + std::to_string(i) + (i < 30 ? "\n" : "");
  for (int i = 1; i <= 10; ++i) tenWithEllipsis += "line " + std::to_string(i) + (i < 10 ? "\n" : "\xE2\x80\xA6");
  const auto lines = draw(thirty);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(bands(Picture(*lines), rgb(colorAsset(kArticleHighlightColorName)->resolve(Style::light))), 10);
  // The strongest form of the check: thirty lines must give the same bytes as ten lines whose last
  // one already ends in an ellipsis, which fixes both the cut and the place of the ellipsis.
  EXPECT_TRUE(lines == draw(tenWithEllipsis));
  // The literal is split before the 4 because a hex escape takes every hex digit that follows it.
  // The pair \r\n counts as one break, so both sides have four lines.
  EXPECT_TRUE(draw("1\r\n2\r3\xE2\x80\xA9" "4") == draw("1\n2\n3\n4")) << "every paragraph break is a line break";
  EXPECT_FALSE(draw("1\n2\n3") == draw("1\n2\n3\xE2\x80\xA6")) << "no ellipsis when nothing follows";
}

// Asks for a readable picture and nothing about its looks: these texts have huge clusters or long
// runs without width, where counting characters says little about the space needed.
TEST_F(RendererTest, HostileTextsGiveAPicture) {
  const std::vector<std::string> texts = {
      "e" + repeated("\xCC\x81", 400'000),      // one character with 400,000 accents
      repeated("\xE2\x80\x8B", 300'000) + "end",  // zero-width spaces
      repeated("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ", 200'000),
  };
  for (const std::string& text : texts) {
    auto png = renderPng(lay(realEntry(text), WidgetFamily::systemLarge, Style::light), target(WidgetFamily::systemLarge, 2));
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(Picture(*png).valid());
  }
}

TEST_F(RendererTest, ScriptsAndEmojiHaveTheirGlyphs) {
  struct Case {
    std::string name;
    std::string locale;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"Japanese", "ja_JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0"},
      {"Chinese", "zh_CN", "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9A\x84\xE5\x8F\xA5\xE5\xAD\x90"},
      {"Korean", "ko_KR", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"},
      {"emoji", "en_US", "\xF0\x9F\x93\x9A \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 \xE2\x9D\xA4\xEF\xB8\x8F"},
      {"Thai", "th_TH", "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5"},
      {"Russian", "ru_RU", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"Arabic", "ar_EG", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"},
      {"Hindi", "hi_IN", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The highlight and the title in the script, the date row in the locale's language.
    HighlightEntry entry = realEntry(c.text);
    entry.content.title = c.text;
    // One date lies within a year and one beyond it, so both the relative words and the
    // written-out month are drawn in the locale's language.
    for (Date created : {kNow - 3h, kNow - 400 * 24h}) {
      entry.annotation.created_date = created;
      ViewEnvironment environment{WidgetFamily::systemLarge, Style::light, kNow, {c.locale, "UTC"}};
      const EntryLayout layout = LexoraWidgetEntryView{entry}.body(environment, WidgetColors::themed(themes_));
      // Fresh stats for each picture keep one drawing's count out of the next.
      RenderStats stats;
      ASSERT_TRUE(renderPng(layout, target(WidgetFamily::systemLarge, 2), &stats).has_value());
      EXPECT_EQ(stats.unknownGlyphs, 0) << layout.content.dateRow->text;
    }
  }
  // The count is real: a character that no font has is a box.
  RenderStats stats;
  ASSERT_TRUE(renderPng(lay(realEntry("\xF3\xB0\x80\x80"), WidgetFamily::systemLarge, Style::light),  // U+F0000
                        target(WidgetFamily::systemLarge, 2), &stats));
  // The title and the date row are plain English here, so the single unknown glyph comes from the
  // highlight text.
  EXPECT_EQ(stats.unknownGlyphs, 1);
}

TEST_F(RendererTest, RefusesOtherScalesAndSizes) {
  const EntryLayout layout = lay(realEntry(), WidgetFamily::systemMedium, Style::light);
  for (int scale : {0, 1, 4, -2}) EXPECT_FALSE(renderPng(layout, {{338, 158}, 16, scale}).has_value()) << scale;
  // NaN is a case of its own because ordered comparisons with it are false, so a test like `height
  // <= 0` lets it through. A width of 1e9 points would mean 2,000,000,000 pixels at scale 2.
  for (Size size : {Size{0, 158}, Size{338, -1}, Size{1e9, 158}, Size{338, std::nan("")}}) {
    EXPECT_FALSE(renderPng(layout, {size, 16, 2}).has_value());
  }
  EXPECT_FALSE(renderPng(layout, {{338, 158}, -1, 2}).has_value());
  // Zero is the smallest margin accepted; the line above refuses -1.
  EXPECT_TRUE(renderPng(layout, {{338, 158}, 0, 2}).has_value());
}

// Needs a sans and a serif family that resolve to different names on this machine; otherwise the
// later comparison with `sans` could not tell the two kinds apart.
TEST(FontFallbackTest, BundleFontsFallBackToAnInstalledFamilyOfTheirKind) {
  const std::string sans = resolvedFontFamily(Font::system(17, FontWeight::regular, FontDesign::standard));
  const std::string serif = resolvedFontFamily(Font::system(17, FontWeight::regular, FontDesign::serif));
  ASSERT_FALSE(sans.empty());
  ASSERT_FALSE(serif.empty());
  EXPECT_NE(sans, serif);
  for (std::string_view name : {kDateFontName, kTitleFontName}) {
    const std::string family = resolvedFontFamily(Font::custom(name, 15));
    if (family.starts_with("Camphor")) {
      std::cout << "[  SKIPPED ] the fallback of " << name << ": the font itself is installed here\n";
      // Moves on to the next name; GTEST_SKIP would leave the whole test and the other font
      // unchecked.
      continue;
    }
    EXPECT_EQ(family, sans) << name;
  }
}

}  // namespace
}  // namespace lexora::widget
