/*
 * Tears the list down in line order, which clear() alone leaves unspecified.
 */
#include "GlobalStringListUtils.h"

TObjectStringList* GlobalStringList = nullptr;

TObjectStringList::~TObjectStringList() {
  for (TEntry& entry : FEntries) entry.Object.reset();
  FEntries.clear();
}
