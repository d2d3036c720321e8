#pragma once
// The main navigation bar's rules without any widget: the header button, the top list with
// its second level of sub-buttons, the bottom list stacked up from the bar's bottom edge,
// which button is selected, and where the back arrow ("dart") stands. The widget in
// MainBarUtils draws what this model lays out and forwards the clicks.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ToolkitTypes.h"

struct TBarBox {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TBarBox&) const = default;
};

class TMainButton;

class TMainButtons {
 public:
  explicit TMainButtons(TMainButton* owner = nullptr) : FOwner(owner) {}
  TMainButtons(const TMainButtons&) = delete;
  TMainButtons& operator=(const TMainButtons&) = delete;

  TMainButton* Add();
  void Empty() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TMainButton* Items(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // The button that owns this list as its sub-buttons; null for the bar's own lists.
  TMainButton* Owner() const { return FOwner; }

  // Only this list's own buttons, case ignored; false for an empty ID.
  bool ExistID(std::string_view aID) const;
  // Each button, then its direct sub-buttons (one level only), in list order.
  TMainButton* ButtonOfID(std::string_view aID) const;

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  TMainButton* FOwner;
  std::vector<std::unique_ptr<TMainButton>> FItems;
};

class TMainButton {
 public:
  explicit TMainButton(TMainButtons* parent = nullptr) : Parent(parent), FMainButtons(this) {}
  TMainButton(const TMainButton&) = delete;
  TMainButton& operator=(const TMainButton&) = delete;

  TMainButtons& MainButtons() { return FMainButtons; }
  const TMainButtons& MainButtons() const { return FMainButtons; }
  bool HasSubButtons() const { return FMainButtons.Count() > 0; }

  TMainButtons* Parent;           // the list holding the button; null for the header
  void* ForeignObject = nullptr;  // the owner's; never read by the bar
  std::string ID;
  std::string Caption;
  std::string Hint;  // kept for the owner; the bar never shows it
  std::string FontName;
  int32_t FontSize = 0;
  uint32_t FontColor = 0;
  TFontStyles FontStyles = 0;
  int32_t Height = 50;
  TTextAlign VertAlign = TTextAlign::Center;
  float YOffset = 0;
  bool Visible = true;  // whether the layout shows the button
  bool Active = false;  // the selected button
  bool Enabled = true;

  // Filled by the layout: whether the button is shown now, and its rectangle and line.
  bool Shown = false;
  TBarBox Box;
  TBarBox LineBox;
  // The widget's controls of this button, freed with it (set by the bar's widget).
  std::shared_ptr<void> Controls;

 private:
  TMainButtons FMainButtons;
};

// One button of a list as data, so the owner's button lists are tables.
struct TMainButtonDef {
  std::string ID;       // untranslated, what the owner switches on
  std::string Caption;  // translated when added
  int32_t Height = 50;
};
// Appends one button per definition, captions through the translation table.
void AddMainButtons(TMainButtons& list, std::span<const TMainButtonDef> defs);

class TMainBarModel {
 public:
  static constexpr int32_t DartSize = 14;
  static constexpr int32_t DartLeft = 1;
  static constexpr int32_t DartTop = 100;
  static constexpr int32_t SecondLevelIndent = 20;

  explicit TMainBarModel(int32_t aWidth);

  TMainButtons MainButtons;
  TMainButtons MainButtonsBottom;
  TMainButton HeaderMainButton;

  int32_t Width;
  int32_t ButtonLeftOffset = 0;
  int32_t ButtonWidth;
  int32_t ButtonDistance = 1;
  int32_t BarHeight = 0;  // the bar rectangle's height; the bottom list follows it

  // A button without sub-buttons was clicked.
  std::function<void(TMainButton*)> OnExecute;
  // The bar went back from a deeper level.
  std::function<void()> OnDart;

  int32_t MenuLevel() const { return FMenuLevel; }
  TMainButton* ParentMainButton() const { return FParentMainButton; }
  int32_t DartY() const { return FDartY; }
  bool DartVisible() const { return FDartVisible; }
  bool Enabled() const { return FEnabled; }
  // Top-level buttons of both lists (not sub-buttons, not the header) and the dart.
  void SetEnabled(bool value);

  void ArangeButtons(const TMainButtons& buttons);
  void Draw();
  void UnVisibleAllButtons();
  // Opens the button's sub-buttons as the next level, or reports it through OnExecute.
  void ButtonClick(TMainButton* button);
  void DartClick() { SwitchToFirstLevel(); }
  // Clears the selection and goes back one level, to the parent the level was opened from.
  void SwitchToFirstLevel();
  // The one selected button; null selects none.
  void SetSelectedButton(TMainButton* aButton);
  // The one active button, if any (header included).
  TMainButton* SelectedButton() const;
  TMainButton* SearchButton(std::string_view aCaption) const;
  // Calls f for the header, then every button of both lists with its sub-buttons at every
  // depth, each button followed at once by its sub-buttons.
  void ForEachButton(const std::function<void(TMainButton&)>& f);

 private:
  int32_t FMenuLevel = 0;
  TMainButton* FParentMainButton = nullptr;
  std::vector<TMainButton*> FParentStack;  // the parents of the levels below the current one
  int32_t FDartY = DartTop;
  bool FDartVisible = true;
  bool FEnabled = false;
};
