/*
 * Builds a small icon theme and MIME database in a temporary folder and checks which type and icon
 * file the lookup gives for a set of file names. The type comes from the glob list, and the icon
 * is then searched under the type's own name, its listed replacement and finally a general text
 * icon. A second lookup over a folder that doesn't exist shows the empty answers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DesktopIcons.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the text is flushed and the file closed before the next statement
// can read it.
void Write(const std::string& file, const std::string& text) {
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << text;
}

TEST(DesktopIconsTest, FileTypesAndTheirThemeIcons) {
  TTestFolder data("velmaris-icons");
  // Both *.gz and *.tar.gz match "a.tar.gz" at weight 50, and the longer pattern has to win. The
  // "cs" flag makes Makefile case-sensitive, while *.txt still matches "Brief.TXT".
  Write(data / "mime/globs2",
        "# comment\n"
        "50:text/plain:*.txt\n"
        "50:application/gzip:*.gz\n"
        "50:application/x-compressed-tar:*.tar.gz\n"
        "60:text/x-makefile:Makefile:cs\n"
        "50:image/png:*.png\n");
  Write(data / "mime/generic-icons", "application/x-compressed-tar:package-x-generic\n");
  Write(data / "mime/icons", "text/x-makefile:text-x-script\n");
  const std::string hicolor = data / "icons/hicolor";
  // text-plain exists in two sizes, and the cases below expect the 32x32 one. There is no icon for
  // gzip, so "x.gz" keeps its type but gets text-x-generic.
  for (const char* icon :
       {"32x32/mimetypes/text-plain.png", "48x48/mimetypes/text-plain.png",
        "16x16/mimetypes/package-x-generic.png", "scalable/mimetypes/image-png.svg",
        "32x32/mimetypes/text-x-generic.png", "32x32/mimetypes/text-x-script.png"})
    Write(hicolor + "/" + icon, "icon");

  platform::TDesktopIcons icons({data.Path()});
  ASSERT_TRUE(icons.Available());
  const struct {
    const char* File;
    const char* Type;
    std::string Icon;
  } cases[] = {
      {"/tmp/Brief.TXT", "text/plain", hicolor + "/32x32/mimetypes/text-plain.png"},
      {"a.tar.gz", "application/x-compressed-tar",
       hicolor + "/16x16/mimetypes/package-x-generic.png"},  // the generic icon
      {"bild.png", "image/png", hicolor + "/scalable/mimetypes/image-png.svg"},
      {"Makefile", "text/x-makefile", hicolor + "/32x32/mimetypes/text-x-script.png"},
      {"makefile", "", hicolor + "/32x32/mimetypes/text-x-generic.png"},  // case counts there
      {"ohne-endung", "", hicolor + "/32x32/mimetypes/text-x-generic.png"},
      {"x.gz", "application/gzip", hicolor + "/32x32/mimetypes/text-x-generic.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(icons.MimeTypeOf(c.File), c.Type) << c.File;
    EXPECT_EQ(icons.IconFileOf(c.File), c.Icon) << c.File;
  }
  // A name with path parts must not lead out of the theme folders.
  EXPECT_EQ(icons.FindIcon("../../etc/passwd"), "");

  // Without any theme even the general text icon is missing, so the result is empty instead of a
  // path to nothing.
  platform::TDesktopIcons none({data / "nothing-here"});
  EXPECT_FALSE(none.Available());
  EXPECT_EQ(none.IconFileOf("a.txt"), "");
}

}  // namespace
