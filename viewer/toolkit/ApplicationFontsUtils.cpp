/*
 * Creates the toolkit's eight fonts and gives them their standard look. The constructor passes
 * itself to each TFontItem and hands the item to Watch. Initialisize replaces empty names and zero
 * sizes by defaults, then sends the fonts one by one through SetPlainFont. OverwriteWithNewDesign
 * restyles just the two tree-list fonts, so it has to follow Initialisize, which would write them
 * again.
 */
#include "ApplicationFontsUtils.h"

TApplicationFonts* GlobalApplicationFonts = nullptr;

// The table names the same eight fonts as the constructor; a font added to the class needs an
// entry here as well as in the constructor's creation and Watch lists.
STORED_TABLE(TApplicationFonts, TStreamableClass, STORED(Object, FormularLabelControlsFont),
             STORED(Object, FormularEditControlsFont), STORED(Object, ToolBarFont),
             STORED(Object, MultiBarButtonFont), STORED(Object, MultiBarCaptionFont),
             STORED(Object, TvHeaderFont), STORED(Object, TvRowFont), STORED(Object, ButtonFont))

namespace {

// Plain black on white, upright, no lines; a size below 0 becomes 8.
void SetPlainFont(TFontItem& font, const std::string& name, int32_t size, int32_t weight) {
  font.SetForeColor(clBlack);
  font.SetBackColor(clWhite);
  font.SetEscapement(0);
  font.SetItalic(0);
  font.SetUnderLine(0);
  font.SetStrikeOut(0);
  font.SetFontName(name);
  // DefaultFontHeight (-11) thus gives size 8, while a size of 0 would pass through unchanged.
  font.SetSize(size < 0 ? 8 : size);
  font.SetWeight(weight);
}

}  // namespace

TApplicationFonts::TApplicationFonts()
    : FFormularLabelControlsFont(std::make_unique<TFontItem>(this)),
      FFormularEditControlsFont(std::make_unique<TFontItem>(this)),
      FToolBarFont(std::make_unique<TFontItem>(this)),
      FMultiBarButtonFont(std::make_unique<TFontItem>(this)),
      FMultiBarCaptionFont(std::make_unique<TFontItem>(this)),
      FTvHeaderFont(std::make_unique<TFontItem>(this)),
      FTvRowFont(std::make_unique<TFontItem>(this)),
      FButtonFont(std::make_unique<TFontItem>(this)) {
  for (TFontItem* font : {FFormularLabelControlsFont.get(), FFormularEditControlsFont.get(),
                          FToolBarFont.get(), FMultiBarButtonFont.get(), FMultiBarCaptionFont.get(),
                          FTvHeaderFont.get(), FTvRowFont.get(), FButtonFont.get()})
    Watch(*font);
}

void TApplicationFonts::Initialisize(const std::string& ListFontName, int32_t ListFontSize,
                                     const std::string& FormularLabelFontName,
                                     int32_t FormularLabelFontSize,
                                     const std::string& FormularEditControlsFontName,
                                     int32_t FormularEditControlsFontSize) {
  const std::string listName = ListFontName.empty() ? "Calibri" : ListFontName;
  // Only 0 selects the default: a list size of 0 gives 13, whereas -11 passes this test and
  // becomes 8 in SetPlainFont.
  const int32_t listSize = ListFontSize == 0 ? 13 : ListFontSize;
  const std::string labelName = FormularLabelFontName.empty() ? "Verdana" : FormularLabelFontName;
  const int32_t labelSize = FormularLabelFontSize == 0 ? 10 : FormularLabelFontSize;
  const std::string editName =
      FormularEditControlsFontName.empty() ? "Verdana" : FormularEditControlsFontName;
  const int32_t editSize = FormularEditControlsFontSize == 0 ? 10 : FormularEditControlsFontSize;

  SetPlainFont(*FFormularLabelControlsFont, labelName, labelSize, 50);
  SetPlainFont(*FFormularEditControlsFont, editName, editSize, 50);
  SetPlainFont(*FToolBarFont, DefaultFontName, DefaultFontHeight, 50);
  SetPlainFont(*FMultiBarButtonFont, DefaultFontName, DefaultFontHeight, 50);
  // The bar caption differs from the bar button only in its weight, 700 against 50.
  SetPlainFont(*FMultiBarCaptionFont, DefaultFontName, DefaultFontHeight, 700);
  SetPlainFont(*FTvHeaderFont, listName, listSize, 50);
  SetPlainFont(*FTvRowFont, listName, listSize, 50);
  // Weight 0 is passed here, which the item refuses: the button font keeps its weight.
  SetPlainFont(*FButtonFont, DefaultFontName, DefaultFontHeight, 0);
}

void TApplicationFonts::OverwriteWithNewDesign() {
  SetPlainFont(*FTvRowFont, "Calibri", 12, 50);
  SetPlainFont(*FTvHeaderFont, "Calibri", 12, 50);
}
