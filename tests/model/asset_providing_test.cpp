/*
 * Checks how the directory provider turns a bare name into an image: it tries the name with .png,
 * then .jpg, then .jpeg, and returns the first file that decodes. Each fixture has its own width,
 * so the width tells which file was used.
 */
#include "TarnwickCore/model/asset_providing.h"

#include "helpers/image_fixtures.h"
#include "helpers/scratch_folder.h"
#include "platform/image/image_io.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::fixtures::ScratchFolder;

TEST(DirectoryAssetProvider, TriesPngThenJpgThenJpeg) {
  ScratchFolder folder;
  writePNG(fixtures::makePatternImage(3, 3), folder / "both.png");
  fixtures::writeFile(folder / "both.jpg", fixtures::encodeJPEG(fixtures::makePatternImage(5, 5)));
  fixtures::writeFile(folder / "broken.png", "not a png");
  fixtures::writeFile(folder / "broken.jpg", fixtures::encodeJPEG(fixtures::makePatternImage(7, 7)));
  fixtures::writeFile(folder / "late.jpeg", fixtures::encodeJPEG(fixtures::makePatternImage(9, 9)));
  fixtures::writeFile(folder / "sub/inner.png", encodePNG(fixtures::makePatternImage(2, 2)));

  const DirectoryAssetProvider provider(folder.path());
  struct Case {
    const char* name;
    int width;  // 0: nothing
  };
  // broken gives 7 because its .png does not decode and the .jpg is tried next. Names with an
  // extension, a path or different letter case find nothing, even though sub/inner.png exists.
  const Case cases[] = {
      {"both", 3}, {"broken", 7}, {"late", 9}, {"absent", 0}, {"BOTH", 0}, {"both.png", 0},
      {"", 0},     {"sub/inner", 0}, {"../sub/inner", 0},
  };
  for (const auto& c : cases) {
    const auto image = provider.image(c.name);
    if (c.width == 0) {
      EXPECT_FALSE(image) << c.name;
    } else {
      ASSERT_TRUE(image) << c.name;
      EXPECT_EQ(image->width(), c.width) << c.name;
    }
  }
}
