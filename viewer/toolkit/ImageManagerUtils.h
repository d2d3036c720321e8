#pragma once
// Images for the viewer's windows: image lists, loading pictures of several formats, moving
// image-list entries to and from streams and texts, a value drawn into an icon, captures of
// windows (and of the screen where the window system allows it), thumbnails, and the
// obfuscation of PNG files.
//
// Pictures are QImage values; a null QImage stands for "no picture". An image list either
// keeps entries of its one cell size (masked bitmaps) or, as a PNG image list, PNG pictures
// of any size.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "StreamUtils.h"

class QPainter;
class QWidget;

class TImageList {
 public:
  explicit TImageList(int width = 16, int height = 16) : TImageList(width, height, false) {}
  virtual ~TImageList() = default;

  bool IsPngList() const { return png_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);
  int Count() const { return static_cast<int>(entries_.size()); }
  void Clear() { entries_.clear(); }

  // Appends the picture with maskColor's pixels made transparent; returns its index. A
  // bitmap list keeps the picture's top-left cell; a PNG list the whole picture.
  int AddMasked(const QImage& picture, QColor maskColor);
  // Appends a picture as it is (PNG lists) or cut to the cell (bitmap lists).
  int Add(const QImage& picture);
  // The entry's picture; null for an empty entry or an index outside the list.
  QImage Image(int index) const;
  void Replace(int index, const QImage& picture);  // nothing for an index outside the list
  void Draw(QPainter& painter, int x, int y, int index) const;

 protected:
  TImageList(int width, int height, bool png) : png_(png), width_(width), height_(height) {}

 private:
  QImage Fitted(const QImage& picture) const;
  bool png_;
  int width_;
  int height_;
  std::vector<QImage> entries_;
};

class TPngImageList : public TImageList {
 public:
  explicit TPngImageList(int width = 16, int height = 16) : TImageList(width, height, true) {}
};

// A multi-resolution image list: source pictures by name and destination entries built of
// layers that each show a rectangle of a source. Destination indexes are the image indexes.
class TFMXImageList {
 public:
  struct TSource {
    QString Name;
    QImage Bitmap;
  };
  struct TLayer {
    QString Name;
    QRect SourceRect;
  };
  struct TDestination {
    std::vector<TLayer> Layers;
  };
  std::vector<TSource> Source;
  std::vector<TDestination> Destination;

  // A new source with a name of its own ("Item <n>"); returns its index.
  int AddSource(const QImage& bitmap);
  // The destination's layers drawn one over the other; null when there is none.
  QImage Bitmap(int index) const;
};

// Adds the bitmap file as a 16 × 16 image (its top-left corner); the new image index, or -1
// when the file is missing or unreadable (reported).
int AddBitmapFileToImageList(TFMXImageList& ImageList, const std::string& FileName);

// The picture with every pixel of the mask colour (alpha included) made transparent.
QImage MaskedImage(const QImage& picture, QColor mask);

// The 40-byte header that describes a device-independent bitmap, in the file layout.
struct TBitmapInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // 0: uncompressed
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

inline constexpr uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

class QScreen;

class TImageManager {
 public:
  // Shows a message to the user; unbound, a modal message box.
  std::function<void(const std::string& text)> OnShowMessage;

  bool LoadBitmapInImageList(const std::string& FileName, TImageList* ImageList,
                             int32_t& ImageIndex, QColor MaskColor, int32_t ReplaceIndex);
  bool LoadBitmapInImageListEx(const std::string& FileName, TImageList* ImageList,
                               int32_t& ImageIndex, bool Load, int32_t& Counter);
  bool LoadAllBitmapsFromFolderInImageList(const std::string& Path, TPngImageList* ImageList);

  void LoadImageAndDrawToBitmap(const std::string& aFileName, QImage* aBitmap);
  // Null when the file does not exist.
  QImage LoadImageAndTakeToBitmap(const std::string& aFileName);
  void LoadImageAndAssignToPNGObject(const std::string& aFileName, QImage* aPNGObject);
  void ConvertBMPToPNG(const QImage& Bitmap, QImage* PNGObject);

  void LoadBitmatFromStreamAndPutToImageList(TReadStream& F, TImageList* ImageList,
                                             int32_t& ItemIndex, int32_t aWidth, int32_t aHeigth,
                                             bool InvertEmpty);
  void LoadBitmatFromImageListAndPutToStream(TMemoryStream& F, const TImageList* ImageList,
                                             int32_t ImageIndex, bool InvertEmpty);
  void AssignBitmapFromImageList(QImage* aBitmap, const TImageList* aImageList,
                                 int32_t aImageIndex);
  // The entry four times side by side: the cells of a bitmap button's glyph strip.
  void DrawImageListBitmapToBitBtn(QImage* aBitmap, const TImageList* aImageList,
                                   int32_t aImageIndex);
  // "Bitmaps/Foto.Bmp" in the images folder; null when it does not exist.
  QImage LoadDefaultFoto();
  int32_t AddImageFromListToList(const TImageList* FromImageList, TImageList* ToImageList,
                                 int32_t Index);

  // Image-list stream: int32 count, then each entry as a BMP file.
  void ImageListLoadFromStream(TImageList* aImageList, TReadStream* aStream);
  void ImageListSaveToStream(const TImageList* aImageList, TMemoryStream* aStream);
  // PNG image-list text: int32 count, width, height, then each entry as a PNG file.
  void StringBitmapsToImageList(std::string_view S, TImageList* ImageList);
  std::string ImageListBitmapsToString(const TImageList* ImageList);
  // Bitmap text: the BMP file bytes.
  std::string BitmapToString(const QImage& aBitmap);
  bool StringToBitmap(std::string_view S, QImage* aBitmap);

  // Obfuscation of a PNG file in place with a built-in key (not a protection: the key is
  // in the program). The result holds the file's content afterwards.
  std::unique_ptr<TMemoryStream> CryptPngFile(const std::string& FileName);
  std::unique_ptr<TMemoryStream> UnCryptPngFile(const std::string& FileName);

  void DrawDialogIcon(const TImageList* aImageList, QPainter* aPaintBox, int32_t aImageIndex);
  std::string GetBitmapPixelFormatStr(const QImage& aBitmap);
  // A bitmap's transparent colour is always taken from its bottom-left pixel: "tmAuto".
  std::string GetBitmapTransparentModeStr(const QImage& aBitmap);
  // The image shown for true and for false: none (-1) in this program.
  int32_t GetBoolImageIndex(bool aBool);
  void FillDefaultColorsInImageList(TImageList* ImageList);  // nothing to fill
  // False for a null bitmap; otherwise the header of its pixels (bits per pixel as stored,
  // one plane, the image size of 32-bit aligned rows).
  bool GetBitmapInfoHeader(const QImage& Bitmap, TBitmapInfoHeader& BitmapInfoHeader);
  bool CopyBitmapPixelToPngPixel(const QImage& aBitmap, QImage* aPngObject, QRgb TransparentColor);
  void DrawValueInPng(QImage* aPngObject, const std::string& Value, QColor ValueColor,
                      int32_t FontSize);
  void DrawValueInPngImageList(TImageList* aPngImageList, int32_t aPngIndex,
                               const std::string& Value, QColor ValueColor, int32_t FontSize);
  void DoBitmapTransparent(QImage* aBitmap, QColor aColor);

  // Captures of the program's own windows.
  void PutFormImageToClipboad(QWidget* aForm);
  void PutControlImageToClipboad(QWidget* aForm);
  bool SaveFormRectToFile(QWidget* aForm, const QRect& aRect, const std::string& aFileName);
  bool SaveActiveFormImageToFile(const std::string& FileName);
  // The drawing of DC (the form itself, or a window drawn in its place) from (0, 0), the
  // form's width x height, translucent windows included; false without DC or form.
  bool SaveFormToBitmap(QWidget* aForm, QImage* aBitmap, QWidget* DC);
  // The client area of the window AHandle as drawn by aDC from (0, 0), 24 bits per pixel;
  // false without either or when the window has no client area.
  bool SaveScreenToBitmap(QImage* aBitmap, QWidget* AHandle, QWidget* aDC);
  // Screen captures: only where the window system lets a program read the screen (X11);
  // elsewhere they report that and give nothing.
  bool SaveScreenRectToFile(const QRect& aRect, const std::string& aFileName);
  QImage SaveScreenToBitmap();
  bool SaveScreenToBitmap(QImage* aBitmap);
  std::string SaveScreenToJPeg();  // JPEG file bytes, quality 100; empty when unavailable
  std::string SaveScreenRectToJPeg(const QRect& Rect);
  QImage SaveScreen(int X1, int Y1, int X2, int Y2);
  // Monitor MonitorNumber (counted from 0 in the system's order) read from the screen DC;
  // false for a number outside the monitors or without DC, reported when Debug is set.
  bool SaveMonitorToBitmap(QImage* aBitmap, QScreen* DC, int32_t MonitorNumber, bool Debug);

  void CalcThumbNailBitmap(const QImage& SourceBitmap, QImage* TargetBitmap, QRgb ClearColor,
                           Qt::TransformationMode StretchFilter);
  // ThumbBitmap: the cell's cached thumbnail, made when null.
  void DrawBitmapToCell(QColor Color, QPainter& TargetCanvas, const QRect& CellRect,
                        const QImage* OriginalBitmap, QImage& ThumbBitmap, bool Refresh);

 private:
  void ShowMessage(const std::string& text);
  bool LoadPictureFile(const std::string& fileName, QImage& target);
};

// The size the thumbnail of a source takes in a target: shrunk, keeping the source's
// proportions, until at least 3 pixels are left on every side.
QSize ThumbnailSize(QSize source, QSize target);

extern TImageManager* GlobalImageManager;
