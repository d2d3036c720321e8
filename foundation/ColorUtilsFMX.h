#pragma once
// Colour arithmetic and the colour palette the user picks row and control colours from.
// Colours are 32-bit ARGB: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.

#include <cstdint>
#include <memory>

#include "StreamClasses.h"

using TAlphaColor = uint32_t;

TAlphaColor MakeAlphaColor(uint8_t R, uint8_t G, uint8_t B, uint8_t A);
TAlphaColor MakeAlphaColorRGBA(uint8_t R, uint8_t G, uint8_t B, uint8_t A);

// Each of red, green and blue becomes v + (v * Percent) / 100, rounded half to even.
// Refuse: a component outside 0..255 returns Color unchanged. Clamp: such a component is cut
// to 0 or 255. With neither, only the low 8 bits of a component are kept. The result's alpha
// is always 255.
TAlphaColor ChangeColorBrightness(TAlphaColor Color, int32_t Percent, bool Refuse, bool Clamp);

// The old 00BBGGRR colour form (0 meaning no colour where rows use it) and back.
int32_t AlphaColorToVclColor(TAlphaColor color);
TAlphaColor VclColorToAlphaColor(int32_t color, uint8_t alpha = 255);

class TColorItem : public TVisibleCollectionItem {
  STORED_CLASS(TColorItem)
 public:
  explicit TColorItem(TStreamableCollection* collection = nullptr);

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor value) { SetField(FColor, value); }

 private:
  TAlphaColor FColor = 0;
};

class TColorItems : public TCollectionOf<TColorItem> {
  STORED_CLASS(TColorItems)
 public:
  TColorItem* AddColorItem(TAlphaColor aColor);
  TColorItem* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TColorItem* value);  // copies value's stored properties
};

// One palette row: a list of colours. A changed colour marks the row and its palette.
class TColorRow : public TVisibleCollectionItem {
  STORED_CLASS(TColorRow)
 public:
  explicit TColorRow(TStreamableCollection* collection = nullptr);

  TColorItems* ColorItems() const { return FColorItems.get(); }

 private:
  std::unique_ptr<TColorItems> FColorItems;
};

class TColorRows : public TCollectionOf<TColorRow> {
  STORED_CLASS(TColorRows)
 public:
  static constexpr int ColorsPerRow = 12;

  // A colour-0 item in the last row; a new row is started when there is none or the last
  // row is full.
  TColorItem* AddColorItem();
  // The first item, row by row, whose colour (alpha included) equals aColor; nullptr if none.
  TColorItem* ColorItemOfColor(TAlphaColor aColor) const;
  // Replaces everything by the default palette: 8 rows of 12 colours.
  void Initialisize();

  TColorRow* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TColorRow* value);
};

// The program's palette; created and filled with the default palette with the foundation's
// globals (TFoundationGlobals).
extern TColorRows* GlobalColorRows;
