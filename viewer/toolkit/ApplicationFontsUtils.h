#pragma once
// The eight fonts the toolkit's windows use, as one stored object.

#include <cstdint>
#include <memory>
#include <string>

#include "FontsUtils.h"

// The platform's default font: a name and a negative pixel height, which sets a font of
// the default size (8) where Initialisize takes it.
constexpr char DefaultFontName[] = "Tahoma";
constexpr int32_t DefaultFontHeight = -11;

class TApplicationFonts : public TStreamableClass {
  STORED_CLASS(TApplicationFonts)
 public:
  TApplicationFonts();

  TFontItem* FormularLabelControlsFont() const { return FFormularLabelControlsFont.get(); }
  TFontItem* FormularEditControlsFont() const { return FFormularEditControlsFont.get(); }
  TFontItem* ToolBarFont() const { return FToolBarFont.get(); }
  TFontItem* MultiBarButtonFont() const { return FMultiBarButtonFont.get(); }
  TFontItem* MultiBarCaptionFont() const { return FMultiBarCaptionFont.get(); }
  TFontItem* TvHeaderFont() const { return FTvHeaderFont.get(); }
  TFontItem* TvRowFont() const { return FTvRowFont.get(); }
  TFontItem* ButtonFont() const { return FButtonFont.get(); }

  // Empty names and zero sizes take "Calibri" 13 (lists), "Verdana" 10 (labels and edits).
  void Initialisize(const std::string& ListFontName, int32_t ListFontSize,
                    const std::string& FormularLabelFontName, int32_t FormularLabelFontSize,
                    const std::string& FormularEditControlsFontName,
                    int32_t FormularEditControlsFontSize);
  // The tree-list fonts become "Calibri" 12, plain black on white.
  void OverwriteWithNewDesign();

 private:
  std::unique_ptr<TFontItem> FFormularLabelControlsFont;
  std::unique_ptr<TFontItem> FFormularEditControlsFont;
  std::unique_ptr<TFontItem> FToolBarFont;
  std::unique_ptr<TFontItem> FMultiBarButtonFont;
  std::unique_ptr<TFontItem> FMultiBarCaptionFont;
  std::unique_ptr<TFontItem> FTvHeaderFont;
  std::unique_ptr<TFontItem> FTvRowFont;
  std::unique_ptr<TFontItem> FButtonFont;
};

extern TApplicationFonts* GlobalApplicationFonts;
