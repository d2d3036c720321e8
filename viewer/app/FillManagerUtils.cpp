/*
 * Rebuilds the period drop-down from ZeitraumIDs on each call, then selects the stored choice by
 * its ID, so the entries must be in before the selection.
 */
#include "FillManagerUtils.h"

#include "FilterRecordsUtils.h"
#include "HCControlsUtils.h"
#include "OptionsUtils.h"

TFillManager* GlobalFillManager = nullptr;

void TFillManager::UpdateTransactionZeitraumFilterInComboPanel(TComboPanel& ComboPanel) const {
  TListPanel& list = ComboPanel.ListPanel();
  // Without this, a second call would append the periods again.
  list.Clear();
  // Laid out also when filling fails half-way, so the drop-down never shows stale geometry.
  struct TLayOut {
    TListPanel& List;
    ~TLayOut() { List.ArangeItems(); }
  } layOut{list};
  for (const char* id : ZeitraumIDs) {
    TInfoItem* entry = ComboPanel.AddItem(26, false, false, id);
    entry->AddLabel(4, 4, 190, id, "Calibri", 14, 0xFF000000, 0, TTextAlign::Leading, {}, nullptr,
                    nullptr, {});
    entry->TagString = id;
    entry->Caption = id;
  }
  // Missing options count as an empty choice, so both cases select the first entry below.
  const std::string stored = GlobalOptions ? GlobalOptions->ActiveTransactionTimeFilter() : "";
  ComboPanel.SetID(stored.empty() ? ZeitraumIDs[0] : stored, true);
}
