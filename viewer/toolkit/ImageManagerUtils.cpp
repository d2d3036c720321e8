/*
 * Moves pictures between files, byte streams, strings, image lists, the clipboard and the screen,
 * with QImage as the common form. The helpers at the top decode, encode and measure a single
 * picture and throw on bad data; methods that run their work through Guarded hand such an
 * exception to ReportCurrentException and answer with a fallback value. Stream readers take
 * exactly the bytes of one picture, so that several can lie back to back behind a count or a flag
 * byte. Transparency travels as alpha in PNG data and as a key colour in BMP data, which is why
 * bitmaps are flattened before writing and masked after reading. A null image is a legal list
 * entry that holds its index, and most writers put a blank cell in its place.
 */
#include "ImageManagerUtils.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "CryptUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "FormatUtils.h"
#include "ProtocolUtils.h"

TImageManager* GlobalImageManager = nullptr;

namespace {

// Marks transparency in bitmaps that have no alpha: Flattened paints it, and AddMasked turns it
// back into alpha 0 when given it as the mask.
const QColor Fuchsia(0xFF, 0x00, 0xFF);
// The obfuscation key of scrambled PNG files.
constexpr std::string_view PngKey = "Ein Bogen";
constexpr size_t BmpFileHeaderSize = 14;
// 26 bytes, the least that ReadBitmap accepts. The entry counts read from streams are also checked
// against it.
constexpr size_t BmpMinimalSize = BmpFileHeaderSize + 12;  // file header and core header

// A bitmap's own transparent colour is that of its bottom-left pixel.
QColor OwnTransparentColor(const QImage& bitmap) {
  // A null bitmap has height 0, so the lookup below would ask for row -1.
  if (bitmap.isNull()) return Fuchsia;
  // fromRgba keeps the alpha byte, which matters because MaskedImage compares all 32 bits.
  return QColor::fromRgba(bitmap.pixel(0, bitmap.height() - 1));
}

// A picture as an opaque bitmap whose transparent pixels show fuchsia.
QImage Flattened(const QImage& picture) {
  QImage flat(picture.size(), QImage::Format_RGB32);
  // The fill must come before the drawing, since the picture is blended over it. Alpha 0 leaves
  // pure fuchsia, but a half-transparent black pixel becomes about (127, 0, 127), which no longer
  // equals the key colour and so stays visible after masking.
  flat.fill(Fuchsia);
  QPainter painter(&flat);
  painter.drawImage(0, 0, picture);
  return flat;
}

// Negative sizes count as 0, and a width or height of 0 yields a null image.
QImage Blank(int width, int height) {
  QImage blank(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32);
  blank.fill(Qt::transparent);
  return blank;
}

// Throws for a null image, so callers that may hold empty list entries substitute a blank cell
// first. Quality -1 leaves the choice to Qt.
std::string Encode(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (image.isNull() || !image.save(&buffer, format, quality))
    throw std::runtime_error(std::string("Bild kann nicht als ") + format + " geschrieben werden");
  return bytes.toStdString();
}

// Throws rather than returning a null image, so the readers that call it need no check of their
// own.
QImage Decode(std::string_view bytes, const char* format) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                          static_cast<int>(bytes.size()), format))
    throw std::runtime_error(std::string("Ungültige ") + format + "-Daten");
  return image;
}

// Assembles the number byte by byte, so the machine's own byte order does not matter: 00 00 01 02
// gives 258. The caller must make sure that four bytes exist from at onwards.
uint32_t BigEndian32(std::string_view bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Only peeks: the stream position stays put, so the caller can still choose another reader. Fewer
// than 8 remaining bytes count as no PNG.
bool NextIsPng(const TReadStream& stream) {
  const std::string_view rest = stream.Whole().substr(stream.Position(), stream.Remaining());
  return rest.size() >= 8 && std::memcmp(rest.data(), PngSignature, 8) == 0;
}

// A PNG file's length is known only by walking its chunks to IEND; every chunk length is
// checked against the bytes that remain.
QImage ReadPng(TReadStream& stream) {
  // The walk works on a view, and nothing is taken from the stream until IEND has been found.
  const std::string_view rest = stream.Whole().substr(stream.Position(), stream.Remaining());
  // Starts behind the 8-byte signature. The caller must have confirmed it with NextIsPng, because
  // the subtraction below relies on at least 8 bytes being there.
  size_t at = 8;
  for (;;) {
    // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. A first chunk
    // with 13 data bytes moves at from 8 to 33.
    if (rest.size() - at < 12) throw std::runtime_error("PNG-Daten abgeschnitten");
    const uint32_t length = BigEndian32(rest, at);
    // Comparing with the remainder, instead of adding length to at first, cannot overflow and
    // keeps at within the data for the next round.
    if (length > rest.size() - at - 12) throw std::runtime_error("PNG-Daten abgeschnitten");
    const bool end = rest.substr(at + 4, 4) == "IEND";
    at += 12 + length;
    // Leaves only after at has moved on, so that the IEND chunk itself belongs to the bytes taken.
    if (end) break;
  }
  return Decode(stream.Take(at), "PNG");
}

// A BMP file carries its length in its file header.
QImage ReadBitmap(TReadStream& stream) {
  const std::string_view rest = stream.Whole().substr(stream.Position(), stream.Remaining());
  if (rest.size() < BmpMinimalSize || rest.substr(0, 2) != "BM")
    throw std::runtime_error("Keine BMP-Daten");
  uint32_t length;
  // Copied instead of read through a cast pointer, because the view gives no alignment guarantee.
  std::memcpy(&length, rest.data() + 2, 4);
  // With 200 bytes left, a stated length of 150 is accepted and leaves 50 for whatever follows;
  // 201 or 25 is refused before anything is taken.
  if (length < BmpMinimalSize || length > rest.size())
    throw std::runtime_error("BMP-Daten abgeschnitten");
  return Decode(stream.Take(length), "BMP");
}

// An announced count of entries must fit into the bytes that remain.
int32_t ReadEntryCount(TReadStream& stream) {
  const int32_t count = ReadIntegerFromStream(stream);
  // Dividing the remainder cannot overflow as multiplying the count could. 260 remaining bytes
  // allow at most 260 / 26 = 10 entries, so a damaged count fails here instead of driving a long
  // loop.
  if (count < 0 || static_cast<size_t>(count) > stream.Remaining() / BmpMinimalSize)
    throw std::runtime_error("Ungültige Anzahl " + std::to_string(count));
  return count;
}

void Append(TMemoryStream& stream, const std::string& bytes) {
  stream.Write(bytes.data(), bytes.size());
}

const char* FormatOfExtension(const std::string& fileName) {
  // Only the part after the last dot counts, in any letter case: "foto.old.Jpeg" gives "JPG".
  const QString ext = QFileInfo(QString::fromStdString(fileName)).suffix().toUpper();
  if (ext == "JPG" || ext == "JPEG") return "JPG";
  if (ext == "BMP") return "BMP";
  if (ext == "PNG") return "PNG";
  return nullptr;  // whatever format the registered readers recognise
}

bool IsPngFile(const std::string& fileName) { return HasFileExtension(fileName, "PNG"); }

// Runs work and returns its value, or reports the exception under the name where and returns
// fallback. Changes that work made before it threw remain. Result is deduced from fallback, so
// callers with nothing to return pass 0 and let the lambda return 0 too.
template <class Result, class Work>
Result Guarded(std::string_view where, Result fallback, Work&& work) {
  try {
    return work();
  } catch (...) {
    // Must be called inside the handler, as only there is an exception current.
    ReportCurrentException(where);
    return fallback;
  }
}

// Call this before GrabScreen or ScreenRect: both use the primary screen without checking it for
// null. On a platform other than xcb the refusal is protocolled under the caller's name.
bool ScreenCaptureAvailable(std::string_view where) {
  if (QGuiApplication::platformName() == QLatin1String("xcb") &&
      QGuiApplication::primaryScreen() != nullptr)
    return true;
  SendProtocol(ptError, std::string(where) + "... Bildschirmaufnahme ist auf der Plattform \"" +
                            QGuiApplication::platformName().toStdString() + "\" nicht verfügbar");
  return false;
}

QImage GrabScreen(const QRect& rect) {
  // Window 0 means the whole screen, from which the rectangle is cut.
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
      .toImage();
}

// Qt stacks override cursors, so each set needs one restore. The destructor provides it even when
// an exception leaves the scope.
struct TWaitCursor {
  TWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

QRect ScreenRect() { return QGuiApplication::primaryScreen()->geometry(); }

void PutImageToClipboard(const QImage& image) {
  // A null image leaves the present clipboard content alone.
  if (!image.isNull()) QGuiApplication::clipboard()->setImage(image);
}

// Scrambling applies the cipher's encipher direction and restoring its decipher direction,
// so every file restores whole. The file changes only when the content is as expected.
std::unique_ptr<TMemoryStream> TransformPngFile(const std::string& fileName, bool scramble) {
  // The result is never a null pointer: a missing file or another extension gives an empty stream,
  // and a file in the wrong state gives its bytes as they were read.
  auto stream = std::make_unique<TMemoryStream>();
  if (!FileExists(fileName) || !IsPngFile(fileName)) return stream;
  *stream = TMemoryStream(File2Str(fileName));
  if (stream->Size() < 8) return stream;
  const bool plain = std::memcmp(stream->Bytes().data(), PngSignature, 8) == 0;
  // Scrambling needs the PNG signature to be present, restoring needs it to be absent. A second
  // scrambling call on the same file therefore ends here and does not encipher it twice.
  if (plain != scramble) return stream;
  // The cipher works on the stream in place, so this copy is what brings the read content back
  // when the cipher throws or the file cannot be written.
  const std::string original = stream->Bytes();
  try {
    CryptStreamDES(*stream, PngKey, scramble);
    if (!Str2File(stream->Bytes(), fileName)) *stream = TMemoryStream(original);
  } catch (...) {
    ReportCurrentException(scramble ? "TImageManager.CryptPngFile"
                                    : "TImageManager.UnCryptPngFile");
    *stream = TMemoryStream(original);
  }
  // Rewound so that the caller reads from the first byte.
  stream->SetPosition(0);
  return stream;
}

}  // namespace

// Makes every pixel that equals mask fully transparent in a copy; picture itself stays as it is.
// The comparison includes alpha: with opaque fuchsia as mask, 0xFFFF00FF becomes 0, while
// 0x80FF00FF stays.
QImage MaskedImage(const QImage& picture, QColor mask) {
  // This format gives one QRgb per pixel, which the cast of the scan lines below depends on.
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = mask.rgba();
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] == key) line[x] = 0;
    }
  }
  return image;
}

// ---- Image lists ----

void TImageList::SetSize(int width, int height) {
  // Entries already in the list are not refitted; only later Add and Replace calls use the new
  // size.
  width_ = width;
  height_ = height;
}

// Brings a picture to the cell size without scaling, anchored at the top left. In a 16x16 list a
// 20x10 picture loses its 4 right columns and gets 6 transparent rows below. PNG lists keep each
// picture's own size.
QImage TImageList::Fitted(const QImage& picture) const {
  if (png_ || picture.size() == QSize(width_, height_)) return picture;
  QImage cell = Blank(width_, height_);
  QPainter painter(&cell);
  // Copies the pixels together with their alpha instead of blending them.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, picture);
  return cell;
}

int TImageList::AddMasked(const QImage& picture, QColor maskColor) {
  // Masking comes before fitting, so the mask is matched against the original pixels and not
  // against padding.
  return Add(MaskedImage(picture, maskColor));
}

int TImageList::Add(const QImage& picture) {
  // A null picture still takes a place, so the returned index is valid and Replace can fill it
  // later.
  entries_.push_back(picture.isNull() ? QImage() : Fitted(picture));
  return Count() - 1;
}

QImage TImageList::Image(int index) const {
  // A bad index and an empty entry both give a null image; callers that must tell them apart
  // compare the index with Count first.
  return index >= 0 && index < Count() ? entries_[index] : QImage();
}

void TImageList::Replace(int index, const QImage& picture) {
  // An index outside the list is ignored silently; Replace never extends the list.
  if (index >= 0 && index < Count())
    entries_[index] = picture.isNull() ? QImage() : Fitted(picture);
}

void TImageList::Draw(QPainter& painter, int x, int y, int index) const {
  const QImage image = Image(index);
  if (!image.isNull()) painter.drawImage(x, y, image);
}

int TFMXImageList::AddSource(const QImage& bitmap) {
  // The number is the count before the insertion, so the first source is "Item 0". Layers refer to
  // their source by this name, not by its position.
  Source.push_back({QStringLiteral("Item %1").arg(Source.size()), bitmap});
  return static_cast<int>(Source.size()) - 1;
}

// Composes one destination entry by painting its layers on top of each other in order, all from
// the top left corner. An index out of range gives a null image.
QImage TFMXImageList::Bitmap(int index) const {
  if (index < 0 || index >= static_cast<int>(Destination.size())) return {};
  QRect bounds;
  // The image must hold the largest extent in each direction: layers of 16x16 and 8x20 give 16x20.
  for (const TLayer& layer : Destination[index].Layers)
    bounds |= QRect(QPoint(0, 0), layer.SourceRect.size());
  QImage image = Blank(bounds.width(), bounds.height());
  QPainter painter(&image);
  for (const TLayer& layer : Destination[index].Layers) {
    for (const TSource& source : Source) {
      // A layer whose name matches no source paints nothing.
      if (source.Name == layer.Name)
        painter.drawImage(QPoint(0, 0), source.Bitmap, layer.SourceRect);
    }
  }
  return image;
}

// Returns the index in Destination, not in Source, or -1. A missing file is passed over silently,
// while an unreadable one is reported; in both cases the list stays unchanged.
int AddBitmapFileToImageList(TFMXImageList& ImageList, const std::string& FileName) {
  if (!FileExists(FileName)) return -1;
  return Guarded("AddBitmapFileToImageList", -1, [&] {
    QImageReader reader(QString::fromStdString(FileName));
    const QImage bitmap = reader.read();
    if (bitmap.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    const int source = ImageList.AddSource(bitmap);
    // The single layer shows the top left 16x16 pixels of the picture, whatever its size.
    ImageList.Destination.push_back({{{ImageList.Source[source].Name, QRect(0, 0, 16, 16)}}});
    return static_cast<int>(ImageList.Destination.size()) - 1;
  });
}

// ---- The manager ----

void TImageManager::ShowMessage(const std::string& text) {
  // An installed handler replaces the message box, which would otherwise block until the user
  // closes it.
  if (OnShowMessage) {
    OnShowMessage(text);
  } else {
    QMessageBox::information(nullptr, QGuiApplication::applicationDisplayName(),
                             QString::fromStdString(text));
  }
}

// Loads a picture file by its extension; an error is shown and leaves target as it was.
bool TImageManager::LoadPictureFile(const std::string& fileName, QImage& target) {
  QImageReader reader(QString::fromStdString(fileName), FormatOfExtension(fileName));
  QImage image = reader.read();
  if (image.isNull()) {
    ShowMessage(reader.errorString().toStdString());
    return false;
  }
  target = std::move(image);
  return true;
}

// Appends a picture file to the list, or replaces an entry if ReplaceIndex is not negative. The
// result tells whether the file was loaded, not whether an entry exists: a missing PNG or an
// unreadable BMP gets a blank entry, so ImageIndex can be valid although the result is false.
bool TImageManager::LoadBitmapInImageList(const std::string& FileName, TImageList* ImageList,
                                          int32_t& ImageIndex, QColor MaskColor,
                                          int32_t ReplaceIndex) {
  if (ImageList == nullptr) return false;
  ImageIndex = -1;
  // Its report reads "TImageManager.LoadBitmapInImageList.... <message>", four dots.
  return Guarded("TImageManager.LoadBitmapInImageList.", false, [&] {
    if (IsPngFile(FileName)) {
      // Tested before the kind of list, so a missing PNG file yields a blank entry in a standard
      // list as well.
      if (!FileExists(FileName)) {
        ImageIndex =
            ImageList->AddMasked(Blank(ImageList->Width(), ImageList->Height()), MaskColor);
        return false;
      }
      if (!ImageList->IsPngList()) {
        ShowMessage("Bilddatei " + FileName + " kann nicht in Standard-ImageList geladen werden!");
        return false;
      }
      // Only the upper bound needs a check, because a negative index means append. The exception
      // ends in Guarded, with ImageIndex still -1.
      if (ReplaceIndex >= ImageList->Count()) throw std::out_of_range("List index out of bounds");
      // The place is reserved before the file is read. If loading then fails, an appended entry
      // stays empty and a replaced one keeps its old picture.
      ImageIndex = ReplaceIndex < 0 ? ImageList->Add(QImage()) : ReplaceIndex;
      QImage png;
      if (!png.load(QString::fromStdString(FileName), "PNG")) return false;
      ImageList->Replace(ImageIndex, png.convertToFormat(QImage::Format_ARGB32));
      return true;
    }
    // Unlike a missing PNG, a missing BMP adds no entry and leaves ImageIndex at -1.
    if (!HasFileExtension(FileName, "BMP") || !FileExists(FileName)) return false;
    QImageReader reader(QString::fromStdString(FileName), "BMP");
    QImage bitmap = reader.read();
    const bool loaded = !bitmap.isNull();
    if (!loaded) {
      ShowMessage("Bilddatei " + FileName + " verursacht einen Fehler!\n" +
                  reader.errorString().toStdString());
      // The blank cell goes through the same steps as a loaded bitmap, so the indices of later
      // pictures do not shift.
      bitmap = Blank(ImageList->Width(), ImageList->Height());
    }
    // Only PNG lists replace in place; a standard list appends even if ReplaceIndex is given.
    if (ImageList->IsPngList() && ReplaceIndex >= 0) {
      if (ReplaceIndex >= ImageList->Count()) throw std::out_of_range("List index out of bounds");
      ImageList->Replace(ReplaceIndex, MaskedImage(bitmap, MaskColor));
      ImageIndex = ReplaceIndex;
    } else {
      ImageIndex = ImageList->AddMasked(bitmap, MaskColor);
    }
    return loaded;
  });
}

bool TImageManager::LoadBitmapInImageListEx(const std::string& FileName, TImageList* ImageList,
                                            int32_t& ImageIndex, bool Load, int32_t& Counter) {
  if (Load) return LoadBitmapInImageList(FileName, ImageList, ImageIndex, Fuchsia, -1);
  // Without loading, only a number is handed out: a Counter of 5 gives ImageIndex 5 and becomes 6.
  // When loading, Counter is not touched.
  ImageIndex = Counter++;
  return false;
}

bool TImageManager::LoadAllBitmapsFromFolderInImageList(const std::string& Path,
                                                        TPngImageList* ImageList) {
  if (ImageList == nullptr || Path.empty()) return false;
  return Guarded("TImageManager.LoadAllBitmapsFromFolderInImageList", false, [&] {
    const TWaitCursor waiting;
    // Sorting by name makes the order of the entries repeatable, since each file is appended in
    // turn.
    const QFileInfoList files = QDir(QString::fromStdString(Path))
                                    .entryInfoList({"*.png", "*.bmp"}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
      int32_t index = -1;
      // The result is ignored on purpose of the loop: a bad file is dealt with inside the call and
      // the remaining files still load. The method therefore returns true even if no picture was
      // found.
      LoadBitmapInImageList(file.filePath().toStdString(), ImageList, index, Fuchsia, -1);
    }
    return true;
  });
}

void TImageManager::LoadImageAndDrawToBitmap(const std::string& aFileName, QImage* aBitmap) {
  // A missing file is passed over without a message and leaves aBitmap unchanged; only an
  // unreadable one is shown to the user.
  if (aBitmap == nullptr || !FileExists(aFileName)) return;
  LoadPictureFile(aFileName, *aBitmap);
}

QImage TImageManager::LoadImageAndTakeToBitmap(const std::string& aFileName) {
  QImage bitmap;
  if (FileExists(aFileName)) LoadPictureFile(aFileName, bitmap);
  return bitmap;
}

void TImageManager::LoadImageAndAssignToPNGObject(const std::string& aFileName,
                                                  QImage* aPNGObject) {
  QImage picture;
  // There is no test for the file's existence here, so a missing file reaches LoadPictureFile and
  // its message is shown. The target changes only after a successful load.
  if (aPNGObject != nullptr && LoadPictureFile(aFileName, picture))
    ConvertBMPToPNG(picture, aPNGObject);
}

void TImageManager::ConvertBMPToPNG(const QImage& Bitmap, QImage* PNGObject) {
  // Changes the pixel format only: no colour is made transparent, so an opaque picture stays
  // opaque.
  if (PNGObject != nullptr) *PNGObject = Bitmap.convertToFormat(QImage::Format_ARGB32);
}

void TImageManager::LoadBitmatFromStreamAndPutToImageList(TReadStream& F, TImageList* ImageList,
                                                          int32_t& ItemIndex, int32_t aWidth,
                                                          int32_t aHeigth, bool InvertEmpty) {
  // Also the value left behind after an error or without a list, so 0 does not prove that an entry
  // was added.
  ItemIndex = 0;
  Guarded("TImageManager.LoadBitmatFromStreamAndPutToImageList", 0, [&] {
    // Must be tested before the flag byte is read, because entries of PNG lists are written as
    // bare PNG data without a flag.
    if (ImageList != nullptr && ImageList->IsPngList() && NextIsPng(F)) {
      ItemIndex = ImageList->Add(ReadPng(F).convertToFormat(QImage::Format_ARGB32));
      return 0;
    }
    const uint8_t flag = ReadByteFromStream(F);
    // Normally flag 0 announces a bitmap, with InvertEmpty flag 1 does. Any other value means that
    // no bitmap follows and a blank one is used.
    const bool imageFollows = InvertEmpty ? flag == 1 : flag == 0;
    const QImage bitmap = imageFollows ? ReadBitmap(F) : Blank(aWidth, aHeigth);
    // Checked only after the bitmap was read, so that the stream stands behind this entry even
    // when there is no list to receive it.
    if (ImageList == nullptr) return 0;
    ItemIndex = ImageList->AddMasked(
        bitmap, ImageList->IsPngList() ? Fuchsia : OwnTransparentColor(bitmap));
    return 0;
  });
}

// The counterpart of LoadBitmatFromStreamAndPutToImageList; both sides must use the same kind of
// list and the same InvertEmpty.
void TImageManager::LoadBitmatFromImageListAndPutToStream(TMemoryStream& F,
                                                          const TImageList* ImageList,
                                                          int32_t ImageIndex, bool InvertEmpty) {
  // Errors leave the stream as far as it was written.
  try {
    // A bad index writes nothing at all, not even the flag byte.
    if (ImageList == nullptr || ImageIndex < 0 || ImageIndex >= ImageList->Count()) return;
    const QImage entry = ImageList->Image(ImageIndex);
    if (ImageList->IsPngList()) {
      Append(F, Encode(entry, "PNG"));
      return;
    }
    const bool empty = entry.isNull();
    // A present picture gives 0 and an empty one 1; InvertEmpty swaps the two. An empty entry
    // consists of this byte alone.
    WriteByteToStream(F, empty != InvertEmpty ? 1 : 0);
    if (!empty) Append(F, Encode(Flattened(entry), "BMP"));
  } catch (...) {
  }
}

void TImageManager::AssignBitmapFromImageList(QImage* aBitmap, const TImageList* aImageList,
                                              int32_t aImageIndex) {
  if (aBitmap == nullptr || aImageList == nullptr || aImageIndex < 0 ||
      aImageIndex >= aImageList->Count())
    return;
  // The result has the list's cell size. An empty entry leaves it transparent, and a larger PNG
  // entry is cut off at the cell's edge.
  QImage bitmap = Blank(aImageList->Width(), aImageList->Height());
  QPainter painter(&bitmap);
  aImageList->Draw(painter, 0, 0, aImageIndex);
  // The painter must let go of the image before it is shared with the target.
  painter.end();
  *aBitmap = bitmap;
}

void TImageManager::DrawImageListBitmapToBitBtn(QImage* aBitmap, const TImageList* aImageList,
                                                int32_t aImageIndex) {
  if (aBitmap == nullptr || aImageList == nullptr || aImageIndex < 0 ||
      aImageIndex >= aImageList->Count())
    return;
  const int width = aImageList->Width();
  // Four copies side by side: with 16 pixel cells the strip is 64 wide and the copies start at 0,
  // 16, 32 and 48.
  QImage strip = Blank(4 * width, aImageList->Height());
  QPainter painter(&strip);
  for (int cell = 0; cell < 4; ++cell) aImageList->Draw(painter, cell * width, 0, aImageIndex);
  painter.end();
  *aBitmap = strip;
}

QImage TImageManager::LoadDefaultFoto() {
  const std::string fileName = ImagesFolder + "/Bitmaps/Foto.Bmp";
  QImage foto;
  // A missing or unreadable file gives a null image without any message, so callers must be ready
  // for one.
  if (FileExists(fileName)) foto.load(QString::fromStdString(fileName), "BMP");
  return foto;
}

int32_t TImageManager::AddImageFromListToList(const TImageList* FromImageList,
                                              TImageList* ToImageList, int32_t Index) {
  // A negative index is answered silently, whereas a missing list or an index past the end is
  // reported.
  if (Index < 0) return -1;
  return Guarded("TImageManager.AddImageFromListToList", -1, [&]() -> int32_t {
    if (FromImageList == nullptr || ToImageList == nullptr || Index >= FromImageList->Count())
      throw std::out_of_range("List index out of bounds");
    const QImage entry = FromImageList->Image(Index);
    // Between PNG lists the entry is passed on unchanged, with its alpha and even if it is empty.
    if (FromImageList->IsPngList() && ToImageList->IsPngList()) return ToImageList->Add(entry);
    // Through an opaque bitmap whose transparent colour is fuchsia, as between bitmap lists.
    const QImage& picture =
        entry.isNull() ? Blank(FromImageList->Width(), FromImageList->Height()) : entry;
    return ToImageList->AddMasked(Flattened(picture), Fuchsia);
  });
}

void TImageManager::ImageListLoadFromStream(TImageList* aImageList, TReadStream* aStream) {
  if (aStream == nullptr) return;
  Guarded("TImageManager.ImageListLoadFromStream", 0, [&] {
    const int32_t count = ReadEntryCount(*aStream);
    // Without a list only the count has been consumed; the bitmaps stay unread in the stream.
    if (aImageList == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
      const QImage bitmap = ReadBitmap(*aStream);
      // Appends to what the list already holds. If a later bitmap is damaged, those added before
      // it remain.
      aImageList->AddMasked(bitmap, OwnTransparentColor(bitmap));
    }
    return 0;
  });
}

void TImageManager::ImageListSaveToStream(const TImageList* aImageList, TMemoryStream* aStream) {
  if (aStream == nullptr) return;
  Guarded("TImageManager.ImageListSaveToStream", 0, [&] {
    // A missing list is written as count 0, which reads back as a valid empty list.
    const int32_t count = aImageList == nullptr ? 0 : aImageList->Count();
    WriteIntegerToStream(*aStream, count);
    for (int32_t i = 0; i < count; ++i) {
      const QImage entry = aImageList->Image(i);
      Append(*aStream,
             Encode(Flattened(entry.isNull() ? Blank(aImageList->Width(), aImageList->Height())
                                             : entry),
                    "BMP"));
    }
    return 0;
  });
}

void TImageManager::StringBitmapsToImageList(std::string_view S, TImageList* ImageList) {
  if (S.empty() || ImageList == nullptr) return;
  Guarded("TImageManager.StringBitmapsToImageList", 0, [&] {
    TReadStream stream(S);
    // An empty string returned earlier and left the list alone; from here on the old entries are
    // gone, even if the data proves invalid.
    ImageList->Clear();
    const int32_t count = ReadIntegerFromStream(stream);
    const int32_t width = ReadIntegerFromStream(stream);
    const int32_t height = ReadIntegerFromStream(stream);
    if (width < 0 || height < 0) throw std::runtime_error("Ungültige Bildgröße");
    // Measured after the three header numbers have been read, so their 12 bytes do not count as
    // room for entries.
    if (count < 0 || static_cast<size_t>(count) > stream.Remaining() / BmpMinimalSize)
      throw std::runtime_error("Ungültige Anzahl " + std::to_string(count));
    // The size must be set before the first Add, which fits standard entries to it.
    ImageList->SetSize(width, height);
    for (int32_t i = 0; i < count; ++i) {
      // Decided for each entry separately, so one string may mix PNG and BMP pictures.
      if (NextIsPng(stream)) {
        ImageList->Add(ReadPng(stream).convertToFormat(QImage::Format_ARGB32));
      } else {
        const QImage bitmap = ReadBitmap(stream);
        if (bitmap.width() >= 1 && bitmap.height() >= 1)
          ImageList->AddMasked(bitmap, OwnTransparentColor(bitmap));
      }
    }
    return 0;
  });
}

std::string TImageManager::ImageListBitmapsToString(const TImageList* ImageList) {
  if (ImageList == nullptr) return {};
  TMemoryStream stream;
  // Count, width and height in exactly this order are the header that StringBitmapsToImageList
  // expects.
  WriteIntegerToStream(stream, ImageList->Count());
  WriteIntegerToStream(stream, ImageList->Width());
  WriteIntegerToStream(stream, ImageList->Height());
  Guarded("TImageManager.ImageListBitmapsToString", 0, [&] {
    for (int i = 0; i < ImageList->Count(); ++i) {
      const QImage entry = ImageList->Image(i);
      // PNG keeps the alpha of standard lists too, so no key colour is needed when reading back.
      // Encode would throw on an empty entry, hence the blank cell.
      Append(stream, Encode(entry.isNull() ? Blank(ImageList->Width(), ImageList->Height()) : entry,
                            "PNG"));
    }
    return 0;
  });
  return stream.TakeBytes();
}

std::string TImageManager::BitmapToString(const QImage& aBitmap) {
  // The conversion drops the alpha channel. A null bitmap makes Encode throw, which is reported
  // and gives an empty string.
  return Guarded("TImageManager.BitmapToString", std::string(),
                 [&] { return Encode(aBitmap.convertToFormat(QImage::Format_RGB32), "BMP"); });
}

bool TImageManager::StringToBitmap(std::string_view S, QImage* aBitmap) {
  if (aBitmap == nullptr || S.empty()) return false;
  QImage bitmap;
  // Loads into a local image, so aBitmap keeps its content when the data is no valid BMP.
  if (!bitmap.loadFromData(reinterpret_cast<const uchar*>(S.data()), static_cast<int>(S.size()),
                           "BMP"))
    return false;
  *aBitmap = bitmap;
  return true;
}

std::unique_ptr<TMemoryStream> TImageManager::CryptPngFile(const std::string& FileName) {
  return TransformPngFile(FileName, true);
}

std::unique_ptr<TMemoryStream> TImageManager::UnCryptPngFile(const std::string& FileName) {
  return TransformPngFile(FileName, false);
}

void TImageManager::DrawDialogIcon(const TImageList* aImageList, QPainter* aPaintBox,
                                   int32_t aImageIndex) {
  if (aImageList == nullptr || aPaintBox == nullptr || aImageIndex < 0 ||
      aImageIndex >= aImageList->Count())
    return;
  aImageList->Draw(*aPaintBox, 0, 0, aImageIndex);
}

// Goes by the memory layout alone: RGB32 and ARGB32 share "pf32bit" although only one has alpha,
// and a null image, whose format is invalid, gives "pfDevice".
std::string TImageManager::GetBitmapPixelFormatStr(const QImage& aBitmap) {
  switch (aBitmap.format()) {
    case QImage::Format_Invalid:
      return "pfDevice";
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      return "pf1bit";
    case QImage::Format_Indexed8:
      return "pf8bit";
    case QImage::Format_RGB555:
      return "pf15bit";
    case QImage::Format_RGB16:
      return "pf16bit";
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
      return "pf24bit";
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return "pf32bit";
    default:
      return "pfCustom";
  }
}

// The entry's alpha stays: only colours are painted, white first, then every pixel of the
// bitmap that is not its transparent colour.
bool TImageManager::CopyBitmapPixelToPngPixel(const QImage& aBitmap, QImage* aPngObject,
                                              QRgb TransparentColor) {
  // The loops use one pair of coordinates for both images, so their sizes must agree.
  if (aPngObject == nullptr || aPngObject->size() != aBitmap.size()) return false;
  QImage png = aPngObject->convertToFormat(QImage::Format_ARGB32);
  const QImage bitmap = aBitmap.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < png.height(); ++y) {
    auto* target = reinterpret_cast<QRgb*>(png.scanLine(y));
    const auto* source = reinterpret_cast<const QRgb*>(bitmap.constScanLine(y));
    for (int x = 0; x < png.width(); ++x) {
      // Alpha is left out of the comparison, so only the colour of TransparentColor matters.
      const QRgb colour =
          (source[x] & 0xFFFFFF) != (TransparentColor & 0xFFFFFF) ? source[x] : 0xFFFFFF;
      // A target of 0x80123456 under a blue pixel 0xFF0000FF becomes 0x800000FF, and under a
      // transparent one 0x80FFFFFF. Pixels with alpha 0 thus stay invisible whatever is drawn on
      // them.
      target[x] = (target[x] & 0xFF000000) | (colour & 0xFFFFFF);
    }
  }
  *aPngObject = png;
  return true;
}

void TImageManager::DrawValueInPng(QImage* aPngObject, const std::string& Value, QColor ValueColor,
                                   int32_t FontSize) {
  if (aPngObject == nullptr || aPngObject->isNull()) {
    PlayMessageBeep();
    return;
  }
  // Red is the background that CopyBitmapPixelToPngPixel turns to white, so ValueColor must differ
  // from it.
  const QRgb red = qRgb(0xFF, 0, 0);
  QImage bitmap(aPngObject->size(), QImage::Format_RGB32);
  bitmap.fill(red);
  QPainter painter(&bitmap);
  QFont font(QStringLiteral("Tahoma"), FontSize);
  // Every pixel must be either the text colour or the transparent red.
  font.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(font);
  painter.setPen(ValueColor);
  const QString text = QString::fromStdString(Value);
  // One or two characters are centred; longer text starts at the left edge, so that its beginning
  // stays visible if it is too wide.
  if (text.size() < 3) {
    painter.drawText(QRect(QPoint(2, 0), QPoint(bitmap.width() - 2, bitmap.height() - 2)),
                     Qt::AlignCenter | Qt::TextSingleLine, text);
  } else {
    painter.drawText(bitmap.rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }
  painter.end();
  if (!CopyBitmapPixelToPngPixel(bitmap, aPngObject, red)) PlayMessageBeep();
}

void TImageManager::DrawValueInPngImageList(TImageList* aPngImageList, int32_t aPngIndex,
                                            const std::string& Value, QColor ValueColor,
                                            int32_t FontSize) {
  if (aPngImageList == nullptr) return;
  // A bad index gives a null image: DrawValueInPng then only beeps, and Replace ignores the index.
  QImage png = aPngImageList->Image(aPngIndex);
  DrawValueInPng(&png, Value, ValueColor, FontSize);
  aPngImageList->Replace(aPngIndex, png);
}

void TImageManager::DoBitmapTransparent(QImage* aBitmap, QColor aColor) {
  if (aBitmap == nullptr || aBitmap->width() < 1 || aBitmap->height() < 1) return;
  QImage image = aBitmap->convertToFormat(QImage::Format_ARGB32);
  // The key is the bottom right pixel, unlike OwnTransparentColor, which takes the bottom left
  // one. It is read before the loop, as the loop may overwrite that very pixel.
  const QRgb key = image.pixel(image.width() - 1, image.height() - 1);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] == key) line[x] = aColor.rgba();
    }
  }
  *aBitmap = image;
}

std::string TImageManager::GetBitmapTransparentModeStr(const QImage&) { return "tmAuto"; }

int32_t TImageManager::GetBoolImageIndex(bool) { return -1; }

void TImageManager::FillDefaultColorsInImageList(TImageList*) {}

bool TImageManager::GetBitmapInfoHeader(const QImage& Bitmap, TBitmapInfoHeader& BitmapInfoHeader) {
  // Cleared first, so a null bitmap returns false with a header of zeros rather than old values.
  BitmapInfoHeader = {};
  if (Bitmap.isNull()) return false;
  TBitmapInfoHeader& h = BitmapInfoHeader;
  h.biSize = sizeof(TBitmapInfoHeader);
  h.biWidth = Bitmap.width();
  h.biHeight = Bitmap.height();
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(Bitmap.depth());
  h.biXPelsPerMeter = Bitmap.dotsPerMeterX();
  h.biYPelsPerMeter = Bitmap.dotsPerMeterY();
  h.biClrUsed = static_cast<uint32_t>(Bitmap.colorCount());
  h.biClrImportant = std::min(h.biClrImportant, h.biClrUsed);
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // units, so 16 bytes.
  const uint32_t rowBytes = (static_cast<uint32_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  if (h.biSizeImage == 0) h.biSizeImage = rowBytes * static_cast<uint32_t>(std::abs(h.biHeight));
  return true;
}

// ---- Captures ----

void TImageManager::PutFormImageToClipboad(QWidget* aForm) {
  // Takes the top-level window, so passing a child control still captures the whole form.
  if (aForm != nullptr) PutImageToClipboard(aForm->window()->grab().toImage());
}

void TImageManager::PutControlImageToClipboad(QWidget* aForm) {
  // The mouse position decides, not aForm. Outside this application's own widgets there is no hit
  // and the clipboard stays as it is.
  QWidget* under = QApplication::widgetAt(QCursor::pos());
  if (under != nullptr) PutImageToClipboard(under->window()->grab().toImage());
}

bool TImageManager::SaveFormRectToFile(QWidget* aForm, const QRect& aRect,
                                       const std::string& aFileName) {
  if (aForm == nullptr) return false;
  // The rectangle is in the widget's own coordinates, and PNG is written whatever extension the
  // name has.
  return aForm->grab(aRect).save(QString::fromStdString(aFileName), "PNG");
}

bool TImageManager::SaveActiveFormImageToFile(const std::string& FileName) {
  // There is no active window while another application has the focus; the result is then false
  // and no file is written.
  QWidget* form = QApplication::activeWindow();
  return form != nullptr && form->grab().save(QString::fromStdString(FileName), "BMP");
}

bool TImageManager::SaveFormToBitmap(QWidget* aForm, QImage* aBitmap, QWidget* DC) {
  // aForm supplies only the size; the pixels come from DC.
  if (aForm == nullptr || aBitmap == nullptr || DC == nullptr) return false;
  *aBitmap = DC->grab(QRect(0, 0, aForm->width(), aForm->height())).toImage();
  return true;
}

bool TImageManager::SaveScreenToBitmap(QImage* aBitmap, QWidget* AHandle, QWidget* aDC) {
  if (aBitmap == nullptr || AHandle == nullptr || aDC == nullptr) return false;
  const QRect client = AHandle->contentsRect();
  if (client.isEmpty()) return false;
  *aBitmap = aDC->grab(QRect(0, 0, client.width(), client.height()))
                 .toImage()
                 .convertToFormat(QImage::Format_RGB888);
  return true;
}

bool TImageManager::SaveScreenRectToFile(const QRect& aRect, const std::string& aFileName) {
  if (!ScreenCaptureAvailable("TImageManager.SaveScreenRectToFile")) return false;
  return GrabScreen(aRect).save(QString::fromStdString(aFileName), "PNG");
}

QImage TImageManager::SaveScreenToBitmap() {
  QImage bitmap;
  // A refused capture leaves bitmap null, which is how the caller recognises the failure.
  SaveScreenToBitmap(&bitmap);
  return bitmap;
}

bool TImageManager::SaveScreenToBitmap(QImage* aBitmap) {
  if (aBitmap == nullptr || !ScreenCaptureAvailable("TImageManager.SaveScreenToBitmap"))
    return false;
  *aBitmap = GrabScreen(ScreenRect()).convertToFormat(QImage::Format_RGB888);
  // A failed grab has already overwritten aBitmap with a null image by the time false is returned.
  return !aBitmap->isNull();
}

std::string TImageManager::SaveScreenToJPeg() {
  // Checked here as well as in the call below, because ScreenRect already needs the primary
  // screen.
  if (!ScreenCaptureAvailable("TImageManager.SaveScreenToJPeg")) return {};
  return SaveScreenRectToJPeg(ScreenRect());
}

std::string TImageManager::SaveScreenRectToJPeg(const QRect& Rect) {
  if (!ScreenCaptureAvailable("TImageManager.SaveScreenRectToJPeg")) return {};
  // A grab that yields no image makes Encode throw, which is reported and gives an empty string.
  return Guarded("TImageManager.SaveScreenRectToJPeg", std::string(),
                 [&] { return Encode(GrabScreen(Rect), "JPG", 100); });
}

QImage TImageManager::SaveScreen(int X1, int Y1, int X2, int Y2) {
  if (!ScreenCaptureAvailable("TImageManager.SaveScreen")) return {};
  // X2 and Y2 lie just outside the area: (10, 20, 110, 70) captures 100x50 pixels.
  return GrabScreen(QRect(X1, Y1, X2 - X1, Y2 - Y1));
}

bool TImageManager::SaveMonitorToBitmap(QImage* aBitmap, QScreen* DC, int32_t MonitorNumber,
                                        bool Debug) {
  const QList<QScreen*> monitors = QGuiApplication::screens();
  // Debug decides only whether a bad number or a missing DC is protocolled; the result is false
  // either way.
  if (MonitorNumber < 0 || MonitorNumber >= monitors.size()) {
    if (Debug) {
      const std::string count = std::to_string(monitors.size());
      SendProtocol(ptError, "(MonitorNumber < 0) or (MonitorNumber >= Screen.MonitorCount)! " +
                                count + " " + count);
    }
    return false;
  }
  if (DC == nullptr) {
    if (Debug) SendProtocol(ptError, "DC = 0");
    return false;
  }
  if (aBitmap == nullptr || !ScreenCaptureAvailable("TImageManager.SaveMonitorToBitmap"))
    return false;
  // MonitorNumber supplies just the rectangle; the grab itself goes through DC.
  const QRect monitor = monitors[MonitorNumber]->geometry();
  *aBitmap =
      DC->grabWindow(0, monitor.x(), monitor.y(), monitor.width(), monitor.height()).toImage();
  return !aBitmap->isNull();
}

// ---- Thumbnails ----

QSize ThumbnailSize(QSize source, QSize target) {
  if (source.width() <= 0 || source.height() <= 0) return {};
  int width = source.width();
  int height = source.height();
  // Narrows the width pixel by pixel until both sides fit with 6 pixels to spare, and never
  // enlarges. A 200x100 source in a 106x106 target ends at 100x50. Targets of 6 pixels or less
  // bring the width down to 0, which ends the loop with an empty size.
  while (width > 0 && (width > target.width() - 6 || height > target.height() - 6)) {
    --width;
    // Computed from the source's proportions each time, not from the previous height, so rounding
    // errors do not add up.
    height = static_cast<int>(std::nearbyint(double(width) * source.height() / source.width()));
  }
  return {width, height};
}

void TImageManager::CalcThumbNailBitmap(const QImage& SourceBitmap, QImage* TargetBitmap,
                                        QRgb ClearColor, Qt::TransformationMode StretchFilter) {
  // The caller must allocate the target, since its size determines that of the thumbnail.
  if (TargetBitmap == nullptr || TargetBitmap->isNull()) return;
  // Filled before the size is checked, so a source that cannot be shown still leaves a plain
  // background.
  TargetBitmap->fill(QColor::fromRgba(ClearColor));
  const QSize size = ThumbnailSize(SourceBitmap.size(), TargetBitmap->size());
  if (size.isEmpty()) return;
  // Centres the thumbnail: 100x50 in 106x106 starts at (3, 28).
  const QPoint at((TargetBitmap->width() - size.width()) / 2,
                  (TargetBitmap->height() - size.height()) / 2);
  QPainter painter(TargetBitmap);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, StretchFilter == Qt::SmoothTransformation);
  painter.drawImage(QRect(at, size), SourceBitmap);
}

void TImageManager::DrawBitmapToCell(QColor Color, QPainter& TargetCanvas, const QRect& CellRect,
                                     const QImage* OriginalBitmap, QImage& ThumbBitmap,
                                     bool Refresh) {
  // Without a picture the cell is not painted at all, not even its background.
  if (OriginalBitmap == nullptr || OriginalBitmap->isNull()) return;
  // ThumbBitmap is the caller's cache. It is rebuilt only when null or on request, so the caller
  // must pass Refresh after the picture, the cell size or the colour has changed.
  if (ThumbBitmap.isNull()) Refresh = true;
  TargetCanvas.fillRect(CellRect.adjusted(1, 1, -1, -1), Color);
  if (Refresh) {
    // One pixel on each side stays free for the cell's border, so a 100x80 cell gets a 98x78
    // thumbnail. The minimum of 1 prevents a null image, which CalcThumbNailBitmap would ignore.
    ThumbBitmap = QImage(std::max(CellRect.width() - 2, 1), std::max(CellRect.height() - 2, 1),
                         QImage::Format_ARGB32);
    CalcThumbNailBitmap(*OriginalBitmap, &ThumbBitmap, Color.rgba(), Qt::SmoothTransformation);
  }
  TargetCanvas.drawImage(CellRect.left() + 1, CellRect.top() + 1, ThumbBitmap);
}
