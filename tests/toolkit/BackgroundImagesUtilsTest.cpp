/*
 * Checks the list of background images: lookup by file name, and access by index with its bounds.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "BackgroundImagesUtils.h"

namespace {

TEST(BackgroundImagesUtilsTest, LookupIgnoresCaseAndFindsTheFirst) {
  TBackgroundImages images;
  EXPECT_EQ(images.BackgroundImageOfFileName("a.png"), nullptr);
  TBackgroundImage* first = images.Add();
  first->FileName = "Wolken.PNG";
  images.Add()->FileName = "wolken.png";
  images.Add()->FileName = "Ärger.png";
  EXPECT_EQ(images.BackgroundImageOfFileName("wolken.png"), first);
  EXPECT_EQ(images.BackgroundImageOfFileName("WOLKEN.PNG"), first);
  // Case is ignored beyond ASCII as well: "ärger.PNG" finds "Ärger.png". The extension is part of
  // the name, so "wolken" alone finds nothing.
  EXPECT_EQ(images.BackgroundImageOfFileName("ärger.PNG"), images.GetItem(2));
  EXPECT_EQ(images.BackgroundImageOfFileName("wolken"), nullptr);
}

TEST(BackgroundImagesUtilsTest, EntriesAndIndexes) {
  TBackgroundImages images;
  TBackgroundImage* entry = images.Add();
  EXPECT_TRUE(entry->Bitmap.isNull());
  EXPECT_TRUE(entry->FileName.empty());
  TBackgroundImage value;
  value.FileName = "b.bmp";
  value.Bitmap = QImage(4, 3, QImage::Format_RGB32);
  // SetItem copies the value into the existing entry, so pointers obtained from Add stay good.
  images.SetItem(0, value);
  EXPECT_EQ(images.GetItem(0), entry);
  EXPECT_EQ(entry->FileName, "b.bmp");
  EXPECT_EQ(entry->Bitmap.size(), QSize(4, 3));
  EXPECT_THROW(images.GetItem(1), std::out_of_range);
  EXPECT_THROW(images.SetItem(-1, value), std::out_of_range);
}

}  // namespace
