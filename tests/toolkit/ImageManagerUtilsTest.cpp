/*
 * Exercises an image manager with real files, streams and pixels: lists saved and reloaded,
 * damaged data, thumbnails, captures and bitmap headers. The tests share one fixture, which
 * gathers two kinds of failure output in separate vectors: reports sent to the global protocol
 * manager and messages passed to OnShowMessage. Their sizes are checked after the calls, so an
 * added or removed failing call in a test shifts the expected counts. Source pictures mostly come
 * from Pattern, where comparing one pixel is enough to expose a shifted or swapped image.
 * googletest builds a new fixture for each test, so the counts start from zero.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstring>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "ImageManagerUtils.h"
#include "ProtocolUtils.h"
#include "RecordBytes.h"
#include "TestFolder.h"

namespace {

// A picture whose every pixel tells where it came from.
QImage Pattern(int width, int height, int seed) {
  QImage image(width, height, QImage::Format_ARGB32);
  // 7 and 11 share no factor with 256, so colours do not repeat within 256 columns or rows. With
  // seed 200, pixel (23, 5) is qRgb(200, 161, 55). Alpha is 255 throughout; tests that need
  // transparency set it themselves.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(seed, x * 7 % 256, y * 11 % 256));
  return image;
}

// Members are built before the constructor body runs, so protocol_ is in place when SetReceiver is
// called. It is declared before manager and therefore also destroyed after it.
class ImageManagerTest : public ::testing::Test {
 protected:
  ImageManagerTest() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
    manager.OnShowMessage = [this](const std::string& text) { messages.push_back(text); };
  }
  // Returns the path even when saving fails, since EXPECT_TRUE records the failure and carries on;
  // an ASSERT would not compile in a function that returns a value.
  std::string Save(const QImage& image, const std::string& name, const char* format) {
    const std::string path = folder / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path), format));
    return path;
  }

  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TTestFolder folder;
  TImageManager manager;
  // Texts of the records handed to the global protocol manager, in order of arrival.
  std::vector<std::string> reports;
  // Texts the manager passes to OnShowMessage; they do not land in reports.
  std::vector<std::string> messages;
};

TEST_F(ImageManagerTest, GlyphStripHasOneCellPerImageWidth) {
  TPngImageList list(24, 16);
  list.Add(Pattern(24, 16, 200));
  QImage strip;
  manager.DrawImageListBitmapToBitBtn(&strip, &list, 0);
  ASSERT_EQ(strip.size(), QSize(96, 16));
  // The 96 pixel strip is four cells of 24, each a copy of the same image. Columns 0 and 23 are
  // the cell edges, where an offset wrong by one pixel would show.
  for (int cell = 0; cell < 4; ++cell) {
    for (int x : {0, 23}) {
      EXPECT_EQ(strip.pixel(cell * 24 + x, 5), list.Image(0).pixel(x, 5)) << cell << " " << x;
    }
  }
  // Index 1 is one past the single entry: the target must keep its own size instead of becoming an
  // empty strip.
  QImage untouched(3, 3, QImage::Format_RGB32);
  manager.DrawImageListBitmapToBitBtn(&untouched, &list, 1);
  EXPECT_EQ(untouched.size(), QSize(3, 3));
}

TEST_F(ImageManagerTest, ImageListStreamRoundTrip) {
  TImageList list(8, 6);
  list.Add(Pattern(8, 6, 10));
  list.Add(Pattern(8, 6, 20));
  TMemoryStream stream;
  manager.ImageListSaveToStream(&list, &stream);
  // The stream begins with a 4-byte count, directly followed by the first picture as a complete
  // BMP file, hence "BM" at offset 4.
  EXPECT_EQ(ReadI32(stream.Bytes(), 0), 2);
  EXPECT_EQ(stream.Bytes().substr(4, 2), "BM");

  TImageList copy(8, 6);
  TReadStream in(stream.Bytes());
  manager.ImageListLoadFromStream(&copy, &in);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(copy.Image(1).pixel(3, 2), list.Image(1).pixel(3, 2));

  // A null list is written as a count of zero. Reading that back adds nothing and does not clear
  // the target either, so copy still holds its two entries.
  TMemoryStream none;
  manager.ImageListSaveToStream(nullptr, &none);
  EXPECT_EQ(none.Bytes(), std::string(4, '\0'));
  TReadStream noneIn(none.Bytes());
  manager.ImageListLoadFromStream(&copy, &noneIn);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ImageManagerTest, DamagedImageListStreamsAreRefused) {
  TImageList list(8, 6);
  list.Add(Pattern(8, 6, 10));
  TMemoryStream good;
  manager.ImageListSaveToStream(&list, &good);
  const std::string bytes = good.Bytes();
  std::string huge = bytes;
  const int32_t many = 0x7FFFFFFF;
  std::memcpy(huge.data(), &many, 4);
  std::string cut = bytes.substr(0, bytes.size() - 5);
  std::string longer = bytes;
  // Offset 6 is the 4-byte count plus the two letters "BM", which is where a BMP header keeps its
  // file size. The whole stream's length is 4 more than the BMP really has, so the claim is just
  // slightly too large.
  const int32_t beyond = static_cast<int32_t>(bytes.size());
  std::memcpy(longer.data() + 6, &beyond, 4);  // the BMP claims more than there is
  for (const std::string& damaged : {huge, cut, longer}) {
    TImageList copy(8, 6);
    TReadStream in(damaged);
    manager.ImageListLoadFromStream(&copy, &in);
    // No partial entry may stay behind, and each of the three damaged streams accounts for one
    // report.
    EXPECT_EQ(copy.Count(), 0);
  }
  EXPECT_EQ(reports.size(), 3u);
}

TEST_F(ImageManagerTest, PngListTextRoundTrip) {
  TPngImageList list(12, 10);
  list.Add(Pattern(12, 10, 1));
  // Smaller than the list's 12 x 10 and with one pixel of alpha 4, to show that an entry keeps its
  // own size and its transparency.
  QImage translucent = Pattern(5, 7, 2);
  translucent.setPixel(1, 1, qRgba(1, 2, 3, 4));
  list.Add(translucent);
  const std::string text = manager.ImageListBitmapsToString(&list);
  RecordWalk walk(text, 0);
  EXPECT_EQ(walk.I32(), 2);
  EXPECT_EQ(walk.I32(), 12);
  EXPECT_EQ(walk.I32(), 10);
  // Count, width and height take 4 bytes each, so the first PNG file starts at offset 12.
  EXPECT_EQ(std::memcmp(text.data() + 12, PngSignature, 8), 0);

  TPngImageList copy(16, 16);
  // Gives the target a size and an entry of its own; loading must replace both rather than append,
  // leaving 2 entries and not 3.
  copy.Add(Pattern(16, 16, 3));
  manager.StringBitmapsToImageList(text, &copy);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Width(), 12);
  EXPECT_EQ(copy.Height(), 10);
  EXPECT_EQ(copy.Image(1).size(), QSize(5, 7));
  EXPECT_EQ(copy.Image(1).pixel(1, 1), qRgba(1, 2, 3, 4));
  EXPECT_EQ(copy.Image(0).pixel(11, 9), list.Image(0).pixel(11, 9));

  EXPECT_EQ(manager.ImageListBitmapsToString(nullptr), "");
  // A count beyond the bytes, and a PNG cut short: the list is emptied, nothing added.
  std::string huge = text;
  const int32_t many = 1 << 30;
  std::memcpy(huge.data(), &many, 4);
  for (const std::string& damaged : {huge, text.substr(0, text.size() - 20)}) {
    TPngImageList again;
    manager.StringBitmapsToImageList(damaged, &again);
    // The bound leaves room for one entry: the 20 missing bytes come off the last picture, while
    // the first one is still complete.
    EXPECT_LE(again.Count(), 1);
  }
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(ImageManagerTest, OneEntryInAStream) {
  TImageList bitmaps(4, 4);
  bitmaps.Add(Pattern(4, 4, 9));
  bitmaps.Add(QImage());
  TPngImageList pngs(4, 4);
  pngs.Add(Pattern(3, 2, 5));

  struct Case {
    const TImageList* list;
    int index;
    bool invert;
    int flag;  // -1: no flag byte, a PNG file follows
  };
  // The flag tells whether the entry is blank, and invert flips its meaning: a picture gives 0, or
  // 1 inverted; a blank entry gives 1, or 0 inverted. Writer and reader must therefore be given
  // the same invert value. PNG lists write no flag at all.
  const Case cases[] = {{&bitmaps, 0, false, 0},
                        {&bitmaps, 0, true, 1},
                        {&bitmaps, 1, false, 1},
                        {&bitmaps, 1, true, 0},
                        {&pngs, 0, false, -1}};
  for (const Case& c : cases) {
    TMemoryStream out;
    manager.LoadBitmatFromImageListAndPutToStream(out, c.list, c.index, c.invert);
    const std::string& bytes = out.Bytes();
    if (c.flag < 0) {
      EXPECT_EQ(std::memcmp(bytes.data(), PngSignature, 8), 0);
    } else {
      EXPECT_EQ(bytes[0], c.flag);
      // Only entry 0 holds a picture; for the blank entry 1 the flag byte is the whole output.
      EXPECT_EQ(bytes.size() > 1, c.index == 0);
    }
    TImageList target(c.list->IsPngList() ? 4 : 4, 4);
    TPngImageList pngTarget(4, 4);
    TImageList& into = c.list->IsPngList() ? static_cast<TImageList&>(pngTarget) : target;
    // Occupies index 0, so the loaded entry must come out as 1. A blank one is appended too, which
    // keeps the index valid for it; the -5 below shows that the index is really written.
    into.Add(QImage());
    int32_t index = -5;
    TReadStream in(bytes);
    manager.LoadBitmatFromStreamAndPutToImageList(in, &into, index, 4, 4, c.invert);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(in.Remaining(), 0u);
    if (c.index == 0) {
      EXPECT_EQ(into.Image(1).pixel(1, 1), c.list->Image(0).pixel(1, 1));
    }
  }
  TMemoryStream nothing;
  // The list has entries 0 and 1, so index 2 writes nothing, not even a flag byte.
  manager.LoadBitmatFromImageListAndPutToStream(nothing, &bitmaps, 2, false);
  EXPECT_EQ(nothing.Size(), 0u);
}

TEST_F(ImageManagerTest, LoadingFilesIntoLists) {
  const std::string png = Save(Pattern(10, 10, 1), "a.png", "PNG");
  const std::string bmp = Save(Pattern(10, 10, 2), "b.bmp", "BMP");
  TPngImageList pngs(10, 10);
  int32_t index = 7;
  // The last argument picks the place: -1 appends, another value replaces that entry. A missing
  // file still yields an index, though the call returns false.
  EXPECT_FALSE(manager.LoadBitmapInImageList(folder / "fehlt.png", &pngs, index, Qt::magenta, -1));
  EXPECT_EQ(index, 0);  // a blank entry of the list's size
  EXPECT_EQ(pngs.Image(0).size(), QSize(10, 10));
  EXPECT_TRUE(manager.LoadBitmapInImageList(png, &pngs, index, Qt::magenta, -1));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(pngs.Image(1).pixel(4, 4), Pattern(10, 10, 1).pixel(4, 4));
  EXPECT_TRUE(manager.LoadBitmapInImageList(bmp, &pngs, index, Qt::magenta, 0));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(pngs.Count(), 2);
  // An unsupported extension is treated differently from a missing PNG: no blank entry is added
  // and the index becomes -1.
  EXPECT_FALSE(manager.LoadBitmapInImageList(folder / "c.gif", &pngs, index, Qt::magenta, -1));
  EXPECT_EQ(index, -1);

  TImageList bitmaps(10, 10);
  // A list of plain bitmaps refuses PNG files with a message and stays empty, whereas the damaged
  // BMP below gives a message and a blank entry.
  EXPECT_FALSE(manager.LoadBitmapInImageList(png, &bitmaps, index, Qt::magenta, -1));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Bilddatei " + png + " kann nicht in Standard-ImageList geladen werden!");
  EXPECT_EQ(bitmaps.Count(), 0);
  Str2File("kein Bild", folder / "kaputt.bmp");
  EXPECT_FALSE(
      manager.LoadBitmapInImageList(folder / "kaputt.bmp", &bitmaps, index, Qt::magenta, -1));
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the text after
  // the line break is left open.
  EXPECT_EQ(
      messages[1].rfind("Bilddatei " + folder / "kaputt.bmp" + " verursacht einen Fehler!\n", 0),
      0u);
  EXPECT_EQ(bitmaps.Count(), 1);

  int32_t counter = 4;
  // With false as fourth argument nothing is loaded: index takes the counter's old value 4, the
  // counter moves on to 5 and the list keeps its 2 entries.
  EXPECT_FALSE(manager.LoadBitmapInImageListEx(png, &pngs, index, false, counter));
  EXPECT_EQ(index, 4);
  EXPECT_EQ(counter, 5);
  EXPECT_EQ(pngs.Count(), 2);

  TPngImageList all(10, 10);
  Str2File("x", folder / "liesmich.txt");
  EXPECT_TRUE(manager.LoadAllBitmapsFromFolderInImageList(folder.Path(), &all));
  EXPECT_EQ(all.Count(), 3);  // a.png, b.bmp and the damaged kaputt.bmp as a blank
}

TEST_F(ImageManagerTest, PictureFilesAndBitmapTexts) {
  const std::string jpg = Save(Pattern(9, 5, 3), "f.JPEG", "JPG");
  QImage bitmap;
  manager.LoadImageAndDrawToBitmap(jpg, &bitmap);
  // JPEG is lossy, so the size is compared and not the pixels. The file name also covers the long
  // extension in capitals.
  EXPECT_EQ(bitmap.size(), QSize(9, 5));
  EXPECT_TRUE(manager.LoadImageAndTakeToBitmap(folder / "fehlt.bmp").isNull());
  Str2File("kein Bild", folder / "kaputt.png");
  QImage png = Pattern(2, 2, 1);
  manager.LoadImageAndAssignToPNGObject(folder / "kaputt.png", &png);
  EXPECT_EQ(png.size(), QSize(2, 2));  // keeps what it had
  EXPECT_EQ(messages.size(), 1u);

  const std::string text = manager.BitmapToString(Pattern(6, 4, 8));
  EXPECT_EQ(text.substr(0, 2), "BM");
  QImage back;
  EXPECT_TRUE(manager.StringToBitmap(text, &back));
  EXPECT_EQ(back.pixel(5, 3), Pattern(6, 4, 8).pixel(5, 3));
  EXPECT_FALSE(manager.StringToBitmap("", &back));
  EXPECT_FALSE(manager.StringToBitmap("BM kein Bild", &back));
  // Both failed conversions leave the earlier picture in place.
  EXPECT_EQ(back.size(), QSize(6, 4));
}

TEST_F(ImageManagerTest, PngObfuscationRestoresTheWholeFile) {
  QByteArray bytes;
  {
    QImage picture = Pattern(13, 7, 4);
    const std::string path = Save(picture, "icon.png", "PNG");
    bytes = QByteArray::fromStdString(File2Str(path));
  }
  const std::string path = folder / "icon.png";
  const std::string plain = bytes.toStdString() + "tail";  // any length, not a multiple of 8
  Str2File(plain, path);

  // Asks for the plain bytes of a file that was not scrambled, which must come back as they are.
  EXPECT_EQ(manager.UnCryptPngFile(path)->Bytes(), plain);  // plain PNG: untouched
  const std::string scrambled = manager.CryptPngFile(path)->Bytes();
  EXPECT_NE(scrambled.substr(0, 8), plain.substr(0, 8));
  // The call changes the file on disk as well as returning the bytes, and both must agree.
  EXPECT_EQ(File2Str(path), scrambled);
  EXPECT_EQ(manager.CryptPngFile(path)->Bytes(), scrambled);  // scrambles once
  EXPECT_EQ(manager.UnCryptPngFile(path)->Bytes(), plain);
  EXPECT_EQ(File2Str(path), plain);

  // Not a PNG by content, not by name, or not there: nothing changes.
  Str2File("12345678 kein PNG", folder / "text.png");
  EXPECT_EQ(manager.CryptPngFile(folder / "text.png")->Bytes(), "12345678 kein PNG");
  EXPECT_EQ(File2Str(folder / "text.png"), "12345678 kein PNG");
  EXPECT_EQ(manager.UnCryptPngFile(folder / "text.png")->Bytes(), "12345678 kein PNG");
  EXPECT_EQ(File2Str(folder / "text.png"), "12345678 kein PNG");
  // Real PNG content under another extension returns no bytes, unlike text.png above, whose
  // content comes back unchanged.
  Str2File(plain, folder / "icon.dat");
  EXPECT_EQ(manager.CryptPngFile(folder / "icon.dat")->Size(), 0u);
  EXPECT_EQ(manager.CryptPngFile(folder / "fehlt.png")->Size(), 0u);
}

TEST_F(ImageManagerTest, ThumbnailLayout) {
  // The results stay within 100 pixels, 6 less than the box of 106.
  EXPECT_EQ(ThumbnailSize({200, 100}, {106, 106}), QSize(100, 50));
  EXPECT_EQ(ThumbnailSize({50, 30}, {106, 106}), QSize(50, 30));  // small sources keep their size
  // Ends at 99 and not 100, which keeps the source's ratio of 1 to 3 exact in whole pixels.
  EXPECT_EQ(ThumbnailSize({100, 300}, {106, 106}), QSize(33, 99));
  // A side of zero gives the invalid default QSize.
  EXPECT_EQ(ThumbnailSize({0, 10}, {106, 106}), QSize());

  QImage target(106, 106, QImage::Format_ARGB32);
  QImage source(200, 100, QImage::Format_ARGB32);
  source.fill(Qt::blue);
  manager.CalcThumbNailBitmap(source, &target, 0xFFFFFFFF, Qt::FastTransformation);
  // The 100 x 50 picture is centred: (106 - 100) / 2 = 3 from the left and (106 - 50) / 2 = 28
  // from the top, so it covers 3 to 102 and 28 to 77. The checks take two opposite corners and
  // their neighbours just outside.
  EXPECT_EQ(target.pixel(3, 28), qRgb(0, 0, 255));
  EXPECT_EQ(target.pixel(102, 77), qRgb(0, 0, 255));
  EXPECT_EQ(target.pixel(2, 28), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(3, 27), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(103, 77), qRgb(255, 255, 255));
  EXPECT_EQ(target.pixel(102, 78), qRgb(255, 255, 255));

  QImage canvas(110, 110, QImage::Format_ARGB32);
  canvas.fill(Qt::black);
  QImage thumb;
  {
    QPainter painter(&canvas);
    // The cell of 108 keeps a border of 1 pixel, which leaves a thumbnail of 106. The blue
    // therefore starts at (1 + 3, 1 + 28) = (4, 29) on the canvas, and (0, 0) stays black.
    manager.DrawBitmapToCell(Qt::white, painter, QRect(0, 0, 108, 108), &source, thumb, false);
  }
  EXPECT_EQ(thumb.size(), QSize(106, 106));
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(255, 255, 255));
  EXPECT_EQ(canvas.pixel(4, 29), qRgb(0, 0, 255));
}

TEST_F(ImageManagerTest, BitmapFileAsSixteenPixelImage) {
  TFMXImageList list;
  EXPECT_EQ(AddBitmapFileToImageList(list, folder / "fehlt.bmp"), -1);
  const QImage picture = Pattern(20, 18, 6);
  EXPECT_EQ(AddBitmapFileToImageList(list, Save(picture, "g.bmp", "BMP")), 0);
  EXPECT_EQ(AddBitmapFileToImageList(list, Save(picture, "h.bmp", "BMP")), 1);
  ASSERT_EQ(list.Source.size(), 2u);
  // A layer refers to its source by name, so the same picture added twice still needs two
  // different names.
  EXPECT_NE(list.Source[0].Name, list.Source[1].Name);
  EXPECT_EQ(list.Destination[1].Layers[0].Name, list.Source[1].Name);
  const QImage image = list.Bitmap(1);
  ASSERT_EQ(image.size(), QSize(16, 16));
  // Pixel (15, 15) equals the same pixel of the 20 x 18 original, so the picture is cropped to 16
  // x 16 and not scaled down.
  EXPECT_EQ(image.pixel(15, 15), picture.pixel(15, 15));
  Str2File("kein Bild", folder / "kaputt.bmp");
  EXPECT_EQ(AddBitmapFileToImageList(list, folder / "kaputt.bmp"), -1);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ImageManagerTest, ListCopiesAndValueIcons) {
  TPngImageList pngs(8, 8);
  QImage translucent(8, 8, QImage::Format_ARGB32);
  translucent.fill(qRgba(10, 20, 30, 255));
  translucent.setPixel(0, 0, 0);
  pngs.Add(translucent);
  TImageList bitmaps(8, 8);
  // Source and target may be the same list; the copy is appended behind the original.
  EXPECT_EQ(manager.AddImageFromListToList(&pngs, &pngs, 0), 1);
  EXPECT_EQ(manager.AddImageFromListToList(&pngs, &bitmaps, 0), 0);
  EXPECT_EQ(qAlpha(bitmaps.Image(0).pixel(0, 0)), 0);  // transparency survives
  EXPECT_EQ(bitmaps.Image(0).pixel(4, 4), qRgb(10, 20, 30));
  EXPECT_EQ(manager.AddImageFromListToList(&pngs, &bitmaps, -1), -1);
  EXPECT_EQ(manager.AddImageFromListToList(&pngs, &bitmaps, 5), -1);

  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(qRgba(0, 128, 0, 255));
  manager.DrawValueInPng(&icon, "7", Qt::black, 10);
  int black = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const QRgb p = icon.pixel(x, y);
      // The green fill must be gone completely, and the digit must be drawn without smoothing,
      // since a grey edge pixel would fail here.
      EXPECT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255)) << x << "," << y;
      black += p == qRgb(0, 0, 0);
    }
  EXPECT_GT(black, 3);

  QImage bitmap(3, 2, QImage::Format_RGB32);
  bitmap.fill(Qt::red);
  bitmap.setPixel(0, 0, qRgb(1, 1, 1));
  manager.DoBitmapTransparent(&bitmap, Qt::transparent);
  EXPECT_EQ(bitmap.pixel(0, 0), qRgb(1, 1, 1));
  // QImage reports alpha 255 for each pixel of an RGB32 image, so a value of 0 also shows that the
  // bitmap now has a format with alpha.
  EXPECT_EQ(bitmap.pixel(1, 1), 0u);
}

TEST_F(ImageManagerTest, CapturesOfWindowsAndOfTheScreen) {
  QWidget form;
  form.resize(60, 40);
  form.setStyleSheet("background: #123456");
  EXPECT_TRUE(manager.SaveFormRectToFile(&form, QRect(5, 5, 20, 10), folder / "form.png"));
  EXPECT_EQ(QImage(QString::fromStdString(folder / "form.png")).size(), QSize(20, 10));
  EXPECT_FALSE(manager.SaveFormRectToFile(nullptr, QRect(0, 0, 1, 1), folder / "none.png"));

  // The offscreen platform cannot read a screen: reported, nothing made.
  EXPECT_FALSE(manager.SaveScreenRectToFile(QRect(0, 0, 10, 10), folder / "screen.png"));
  EXPECT_TRUE(manager.SaveScreenToBitmap().isNull());
  EXPECT_EQ(manager.SaveScreenToJPeg(), "");
  EXPECT_FALSE(FileExists(folder / "screen.png"));
  ASSERT_EQ(reports.size(), 3u);
  // Being first in the list, this report also shows that the null form above was refused without
  // one.
  EXPECT_EQ(reports[0],
            "TImageManager.SaveScreenRectToFile... Bildschirmaufnahme ist auf der Plattform "
            "\"offscreen\" nicht verfügbar");
}

TEST_F(ImageManagerTest, FormAndWindowCapturesTakeTheirDrawing) {
  QWidget form;
  form.resize(60, 40);
  form.setStyleSheet("background: #123456");
  QImage bitmap;
  ASSERT_TRUE(manager.SaveFormToBitmap(&form, &bitmap, &form));
  EXPECT_EQ(bitmap.size(), QSize(60, 40));
  EXPECT_EQ(bitmap.pixelColor(30, 20), QColor(0x12, 0x34, 0x56));
  EXPECT_FALSE(manager.SaveFormToBitmap(&form, &bitmap, nullptr));

  form.setContentsMargins(5, 5, 5, 5);  // the client area is what lies inside
  ASSERT_TRUE(manager.SaveScreenToBitmap(&bitmap, &form, &form));
  // The margins of 5 on each side turn 60 x 40 into 50 x 30.
  EXPECT_EQ(bitmap.size(), QSize(50, 30));
  EXPECT_EQ(bitmap.format(), QImage::Format_RGB888);
  EXPECT_FALSE(manager.SaveScreenToBitmap(&bitmap, nullptr, &form));
  EXPECT_FALSE(manager.SaveScreenToBitmap(&bitmap, &form, nullptr));
  QWidget empty;
  empty.resize(0, 0);
  EXPECT_FALSE(manager.SaveScreenToBitmap(&bitmap, &empty, &empty));
}

TEST_F(ImageManagerTest, MonitorCaptureRefusesBadNumbersAndAMissingContext) {
  QImage bitmap;
  const std::string count = std::to_string(QGuiApplication::screens().size());
  // Numbers count from 0, so -1 and the screen count itself are the nearest invalid ones on either
  // side.
  EXPECT_FALSE(manager.SaveMonitorToBitmap(&bitmap, QGuiApplication::primaryScreen(), -1, true));
  EXPECT_FALSE(manager.SaveMonitorToBitmap(&bitmap, QGuiApplication::primaryScreen(),
                                           QGuiApplication::screens().size(), false));
  EXPECT_FALSE(manager.SaveMonitorToBitmap(&bitmap, nullptr, 0, true));
  EXPECT_FALSE(manager.SaveMonitorToBitmap(&bitmap, nullptr, 0, false));
  const std::vector<std::string> expected = {
      "(MonitorNumber < 0) or (MonitorNumber >= Screen.MonitorCount)! " + count + " " + count,
      "DC = 0"};
  EXPECT_EQ(reports, expected) << "only the calls with Debug report";
}

TEST_F(ImageManagerTest, BitmapInfoHeaderAndTheFixedAnswers) {
  TBitmapInfoHeader header;
  EXPECT_FALSE(manager.GetBitmapInfoHeader(QImage(), header));
  EXPECT_EQ(header.biSize, 0u);
  // 24 bits: rows of 3 x 5 = 15 bytes padded to 16.
  QImage rgb(5, 3, QImage::Format_RGB888);
  ASSERT_TRUE(manager.GetBitmapInfoHeader(rgb, header));
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 5);
  EXPECT_EQ(header.biHeight, 3);
  EXPECT_EQ(header.biPlanes, 1);
  EXPECT_EQ(header.biBitCount, 24);
  // The size counts padded rows: 16 bytes times 3 rows gives 48, not 45.
  EXPECT_EQ(header.biSizeImage, 16u * 3);
  QImage indexed(9, 2, QImage::Format_Indexed8);
  indexed.setColorCount(4);
  ASSERT_TRUE(manager.GetBitmapInfoHeader(indexed, header));
  EXPECT_EQ(header.biBitCount, 8);
  // Rows are padded to multiples of 4 bytes: 9 pixels of one byte become 12, and two rows make 24.
  // The colour table is not part of this size; its 4 entries appear in biClrUsed.
  EXPECT_EQ(header.biSizeImage, 12u * 2);
  EXPECT_EQ(header.biClrUsed, 4u);

  EXPECT_EQ(manager.GetBitmapTransparentModeStr(rgb), "tmAuto");
  EXPECT_EQ(manager.GetBoolImageIndex(true), -1);
  EXPECT_EQ(manager.GetBoolImageIndex(false), -1);
}

}  // namespace
