/*
 * Keeps the bar's layout and its level of navigation as plain numbers. Draw picks the list of the
 * current level, the sub-buttons of FParentMainButton or else the top list, and ArangeButtons
 * writes Shown, Box and LineBox into the buttons, where the widget reads them. ButtonClick and
 * SwitchToFirstLevel move FMenuLevel, FParentMainButton and FParentStack together, so the three
 * must stay in step. BarHeight has to be current before a layout, because the bottom list is
 * measured from it.
 */
#include "MainBarModel.h"

#include "LangUtils.h"
#include "StringsAndCharsUtils.h"

namespace {

bool SameID(const TMainButton& b, std::string_view aID) { return SameAnsiText(b.ID, aID); }

// Clears the flag at every depth, so buttons of a level that is being left disappear as well;
// their boxes keep the old values.
void HideAll(const TMainButtons& list) {
  for (const auto& b : list) {
    b->Shown = false;
    HideAll(b->MainButtons());
  }
}

// A match stops the walk of its own list; a match below does not stop the walk above, so a
// later button of an upper list with the same caption replaces it.
void Search(const TMainButtons& list, std::string_view caption, TMainButton*& found) {
  for (const auto& b : list) {
    if (SameAnsiText(b->Caption, caption)) {
      found = b.get();
      return;
    }
    // Sub-lists are skipped once something is found, while the caption test above still runs for
    // the remaining buttons of this list.
    if (!found) Search(b->MainButtons(), caption, found);
  }
}

// f must not add or remove buttons in the list being walked, since the loop holds iterators into
// its vector.
void Walk(const TMainButtons& list, const std::function<void(TMainButton&)>& f) {
  for (const auto& b : list) {
    f(*b);
    Walk(b->MainButtons(), f);
  }
}

}  // namespace

TMainButton* TMainButtons::Add() {
  // The vector holds pointers, so the returned button keeps its address when the list grows; it
  // dies with Empty or with the list.
  FItems.push_back(std::make_unique<TMainButton>(this));
  return FItems.back().get();
}

bool TMainButtons::ExistID(std::string_view aID) const {
  // Buttons start with an empty ID, so an empty key must not count as a match.
  if (aID.empty()) return false;
  for (const auto& b : FItems)
    if (SameID(*b, aID)) return true;
  return false;
}

// A sub-button of an early button wins over a later button of this list with the same ID.
TMainButton* TMainButtons::ButtonOfID(std::string_view aID) const {
  if (aID.empty()) return nullptr;
  for (const auto& b : FItems) {
    if (SameID(*b, aID)) return b.get();
    for (const auto& sub : b->MainButtons())
      if (SameID(*sub, aID)) return sub.get();
  }
  return nullptr;
}

void AddMainButtons(TMainButtons& list, std::span<const TMainButtonDef> defs) {
  for (const TMainButtonDef& def : defs) {
    TMainButton* b = list.Add();
    b->ID = def.ID;
    b->Caption = TranslateText(def.Caption);
    b->Height = def.Height;
  }
}

TMainBarModel::TMainBarModel(int32_t aWidth) : Width(aWidth), ButtonWidth(aWidth) {}

void TMainBarModel::SetEnabled(bool value) {
  FEnabled = value;
  for (const auto& b : MainButtons) b->Enabled = value;
  for (const auto& b : MainButtonsBottom) b->Enabled = value;
  FDartVisible = value;
}

void TMainBarModel::UnVisibleAllButtons() { HideAll(MainButtons); }

void TMainBarModel::ArangeButtons(const TMainButtons& buttons) {
  UnVisibleAllButtons();
  const bool second = FParentMainButton != nullptr;
  // The left edge moves in by the same 20 the width loses, so the right edge stays where it was.
  const int32_t x = second ? ButtonLeftOffset + SecondLevelIndent : ButtonLeftOffset;
  const int32_t w = second ? ButtonWidth - SecondLevelIndent : ButtonWidth;

  int32_t y = ButtonDistance;
  TMainButton& header = HeaderMainButton;
  header.Shown = header.Visible;
  if (header.Visible) {
    header.Box = {x, 0, w, header.Height};
    header.LineBox = {x, header.Height, w, 1};
    y = header.Height + ButtonDistance;
  }
  for (const auto& b : buttons) {
    b->Shown = b->Visible;
    if (!b->Visible) {
      // A hidden button still takes up one ButtonDistance. With distance 1, a header of 60 and
      // buttons of 50, the first box starts at 61, its line lies at 111 and the next box starts at
      // 112.
      y += ButtonDistance;
      continue;
    }
    b->Box = {x, y, w, b->Height};
    b->LineBox = {x, y + b->Height, w, 1};
    y += b->Height + ButtonDistance;
  }
  // Stacks upwards, so the first entry ends up lowest: with BarHeight 600 and height 50 its box
  // starts at 550, its line at 549, and the next box at 499.
  int32_t c = BarHeight;
  for (const auto& b : MainButtonsBottom) {
    b->Shown = b->Visible;
    if (!b->Visible) {
      c -= ButtonDistance;
      continue;
    }
    b->Box = {x, c - b->Height, w, b->Height};
    b->LineBox = {x, c - b->Height - 1, w, 1};
    c -= b->Height + ButtonDistance;
  }
}

void TMainBarModel::Draw() {
  ArangeButtons(FParentMainButton ? FParentMainButton->MainButtons() : MainButtons);
}

void TMainBarModel::ButtonClick(TMainButton* button) {
  if (!button) return;
  if (!button->HasSubButtons()) {
    if (OnExecute) OnExecute(button);
    return;
  }
  ++FMenuLevel;
  // The old parent is saved before it is replaced; on the first level that is null, which later
  // leads Draw back to the top list.
  FParentStack.push_back(FParentMainButton);
  FParentMainButton = button;
  // Centres the dart on the clicked button: a box at 61 with height 50 gives 61 + 25 - 7 = 79.
  FDartY = button->Box.Y + button->Box.Height / 2 - DartSize / 2;
  Draw();
}

void TMainBarModel::SwitchToFirstLevel() {
  SetSelectedButton(nullptr);
  // On the first level the selection is cleared, but OnDart is not called.
  if (FMenuLevel <= 0) return;
  --FMenuLevel;
  FParentMainButton = FParentStack.empty() ? nullptr : FParentStack.back();
  if (!FParentStack.empty()) FParentStack.pop_back();
  Draw();
  if (OnDart) OnDart();
}

void TMainBarModel::ForEachButton(const std::function<void(TMainButton&)>& f) {
  f(HeaderMainButton);
  Walk(MainButtons, f);
  Walk(MainButtonsBottom, f);
}

void TMainBarModel::SetSelectedButton(TMainButton* aButton) {
  ForEachButton([](TMainButton& b) { b.Active = false; });
  if (aButton) aButton->Active = true;
}

TMainButton* TMainBarModel::SelectedButton() const {
  TMainButton* selected = nullptr;
  const_cast<TMainBarModel*>(this)->ForEachButton([&](TMainButton& b) {
    if (b.Active && !selected) selected = &b;
  });
  return selected;
}

TMainButton* TMainBarModel::SearchButton(std::string_view aCaption) const {
  TMainButton* found = nullptr;
  Search(MainButtons, aCaption, found);
  return found;
}
