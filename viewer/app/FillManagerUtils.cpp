#include "FillManagerUtils.h"

#include "FilterRecordsUtils.h"
#include "HCControlsUtils.h"
#include "OptionsUtils.h"

TFillManager* GlobalFillManager = nullptr;

void TFillManager::UpdateTransactionZeitraumFilterInComboPanel(TComboPanel& ComboPanel) const {
  TPopupListPanel& list = ComboPanel.ListPanel();
  list.Clear();
  // Laid out also when filling fails half-way, so the drop-down never shows stale geometry.
  struct TLayOut {
    TPopupListPanel& List;
    ~TLayOut() { List.ArangeItems(); }
  } layOut{list};
  for (const char* id : ZeitraumIDs) {
    TPopupEntry* entry = ComboPanel.AddItem(26, false, false, id);
    list.AddLabel(entry, 4, 4, 190, id, {}, 14);
    entry->TagString = id;
    entry->Caption = id;
  }
  const std::string stored = GlobalOptions ? GlobalOptions->ActiveTransactionTimeFilter() : "";
  ComboPanel.SetID(stored.empty() ? ZeitraumIDs[0] : stored, true);
}
