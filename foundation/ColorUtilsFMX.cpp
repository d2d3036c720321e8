/*
 * Packs colour parts into 32-bit ARGB values, takes them apart again, changes their brightness and
 * fills a palette made of rows of colour items. Colours are put together in MakeAlphaColor, and
 * while the default palette is built each brightness result becomes the starting colour of the
 * next step. A palette row owns its list of colours, and single colours are appended to the last
 * row until it holds ColorsPerRow items.
 */
#include "ColorUtilsFMX.h"

#include <cmath>
#include <vector>

TColorRows* GlobalColorRows = nullptr;

namespace {

uint8_t Red(TAlphaColor c) { return static_cast<uint8_t>(c >> 16); }
uint8_t Green(TAlphaColor c) { return static_cast<uint8_t>(c >> 8); }
uint8_t Blue(TAlphaColor c) { return static_cast<uint8_t>(c); }

// Round to nearest, exact halves to the even neighbour, whatever the FPU rounding mode.
double RoundHalfEven(double x) {
  // Works on the distance to the floor, so negative values fit in too: 2.5 gives 2, 3.5 gives 4
  // and -0.5 gives 0.
  double lower = std::floor(x);
  double diff = x - lower;
  if (diff > 0.5) return lower + 1;
  if (diff < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

struct TRun {
  uint8_t R, G, B;
  int Count;
  // Percent handed to ChangeColorBrightness. A run of Count colours applies it Count - 1 times,
  // since the base colour itself comes first.
  int32_t Step;
  bool Clamp;
};

}  // namespace

TAlphaColor MakeAlphaColor(uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  return static_cast<TAlphaColor>(A) << 24 | static_cast<TAlphaColor>(R) << 16 |
         static_cast<TAlphaColor>(G) << 8 | B;
}

TAlphaColor MakeAlphaColorRGBA(uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
  return MakeAlphaColor(R, G, B, A);
}

TAlphaColor ChangeColorBrightness(TAlphaColor Color, int32_t Percent, bool Refuse, bool Clamp) {
  const int32_t components[3] = {Red(Color), Green(Color), Blue(Color)};
  uint8_t result[3];
  for (int i = 0; i < 3; ++i) {
    int32_t v = components[i];
    // The product is formed in 64 bits, so a large Percent cannot overflow. The change is
    // relative: 42 at 12 percent gives 47.04, and a component of 0 stays 0 whatever the Percent.
    double value = v + static_cast<double>(int64_t{v} * Percent) / 100.0;
    // Tested before rounding, so 255.36 (228 at 12 percent) already counts as outside, although it
    // would round to 255.
    if (value < 0 || value > 255) {
      if (Refuse) return Color;
      if (Clamp) value = value < 0 ? 0 : 255;
    }
    // Unclamped values outside a byte keep their low 8 bits, as a byte parameter would.
    result[i] = static_cast<uint8_t>(static_cast<int64_t>(RoundHalfEven(value)) & 0xFF);
  }
  return MakeAlphaColor(result[0], result[1], result[2], 255);
}

int32_t AlphaColorToVclColor(TAlphaColor color) {
  // Alpha is dropped: 0xFF123456 becomes 0x00563412, and opaque black becomes 0.
  return static_cast<int32_t>(static_cast<uint32_t>(Blue(color)) << 16 |
                              static_cast<uint32_t>(Green(color)) << 8 | Red(color));
}

TAlphaColor VclColorToAlphaColor(int32_t color, uint8_t alpha) {
  auto c = static_cast<uint32_t>(color);
  return MakeAlphaColor(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                        static_cast<uint8_t>(c >> 16), alpha);
}

// ---- TColorItem / TColorItems ----

STORED_TABLE(TColorItem, TVisibleCollectionItem, STORED(Integer, Color))

TColorItem::TColorItem(TStreamableCollection* collection) : TVisibleCollectionItem(collection) {
  SetChanged(false);
}

STORED_TABLE(TColorItems, TVisibleCollection)

TColorItem* TColorItems::AddColorItem(TAlphaColor aColor) {
  TColorItem* item = Add();
  item->SetColor(aColor);
  return item;
}

void TColorItems::SetItem(int index, const TColorItem* value) {
  // An index without an item is passed over silently.
  if (TColorItem* item = Items(index)) item->Assign(value);
}

// ---- TColorRow / TColorRows ----

STORED_TABLE(TColorRow, TVisibleCollectionItem, STORED(List, ColorItems))

TColorRow::TColorRow(TStreamableCollection* collection)
    : TVisibleCollectionItem(collection), FColorItems(std::make_unique<TColorItems>()) {
  Watch(*FColorItems);
  // Cleared last, so that setting up the colour list leaves no change mark on a new row.
  SetChanged(false);
}

STORED_TABLE(TColorRows, TVisibleCollection)

TColorItem* TColorRows::AddColorItem() {
  TColorRow* row = Count() > 0 ? Items(Count() - 1) : nullptr;
  if (!row || row->ColorItems()->Count() >= ColorsPerRow) row = Add();
  return row->ColorItems()->Add();
}

TColorItem* TColorRows::ColorItemOfColor(TAlphaColor aColor) const {
  for (int r = 0; r < Count(); ++r) {
    const TColorItems& items = *Items(r)->ColorItems();
    for (int i = 0; i < items.Count(); ++i) {
      if (items.Items(i)->Color() == aColor) return items.Items(i);
    }
  }
  return nullptr;
}

void TColorRows::Initialisize() {
  Clear();
  static const TAlphaColor fixedRow[ColorsPerRow] = {
      MakeAlphaColor(0, 0, 0, 255),       MakeAlphaColor(255, 255, 255, 255),
      MakeAlphaColor(64, 64, 64, 255),    MakeAlphaColor(128, 128, 128, 255),
      MakeAlphaColor(224, 224, 224, 255), MakeAlphaColor(255, 0, 0, 255),
      MakeAlphaColor(0, 255, 0, 255),     MakeAlphaColor(0, 0, 255, 255),
      MakeAlphaColor(255, 255, 0, 255),   MakeAlphaColor(0, 255, 255, 255),
      MakeAlphaColor(255, 0, 255, 255),   MakeAlphaColor(76, 104, 0, 255)};
  // Rows 2 to 8: one or two runs, each a base colour and its brightness steps.
  static const std::vector<std::vector<TRun>> runRows = {
      {{18, 42, 72, 12, 12, false}},
      {{115, 0, 37, 6, 16, true}, {100, 0, 0, 6, 25, true}},
      {{120, 107, 84, 6, 16, true}, {100, 100, 0, 6, 25, true}},
      {{40, 40, 40, 12, 16, true}},
      {{138, 78, 0, 6, 25, true}, {0, 99, 99, 6, 18, true}},
      {{92, 0, 92, 6, 25, true}, {125, 0, 45, 6, 25, true}},
      {{56, 86, 36, 6, 25, true}, {47, 0, 141, 6, 25, true}}};

  TColorItems& first = *Add()->ColorItems();
  for (TAlphaColor color : fixedRow) first.AddColorItem(color);
  // The counts of a row's runs must add up to ColorsPerRow; nothing here starts a new row in the
  // middle of a run.
  for (const auto& runs : runRows) {
    TColorItems& items = *Add()->ColorItems();
    for (const TRun& run : runs) {
      TAlphaColor color = MakeAlphaColor(run.R, run.G, run.B, 255);
      for (int i = 0; i < run.Count; ++i) {
        // Steps from the rounded previous colour, not from the base. Red 100 at 25 percent runs
        // 100, 125, 156, 195, 244 and then 305, clamped to 255. The unclamped run takes blue from
        // 72 to 251 in its eleven steps and so stays inside a byte.
        if (i > 0) color = ChangeColorBrightness(color, run.Step, false, run.Clamp);
        items.AddColorItem(color);
      }
    }
  }
}

void TColorRows::SetItem(int index, const TColorRow* value) {
  if (TColorRow* row = Items(index)) row->Assign(value);
}
