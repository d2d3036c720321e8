#pragma once
// Fills the kit's drop-down lists from the viewer's fixed choices: the period drop-down of
// the transactions view, with the stored choice selected.

class TComboPanel;

class TFillManager {
 public:
  // The six periods in order, each entry's ID and caption the same German text; selects
  // the option ActiveTransactionTimeFilter (case ignored), or "Heute" when it is empty. A
  // stored ID that no entry has leaves the drop-down without a selection.
  void UpdateTransactionZeitraumFilterInComboPanel(TComboPanel& ComboPanel) const;
};

// Set by the viewer's globals; stateless, so a caller may use its own when it is unset.
extern TFillManager* GlobalFillManager;
