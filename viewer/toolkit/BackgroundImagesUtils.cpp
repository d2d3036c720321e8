/*
 * Keeps background pictures in the order they were added. Each entry is its own heap object, so
 * pointers handed out stay valid while the list grows.
 */
#include "BackgroundImagesUtils.h"

#include <stdexcept>

#include "StringsAndCharsUtils.h"

TBackgroundImages* GlobalBackgroundImages = nullptr;

TBackgroundImage* TBackgroundImages::Add() {
  return items_.emplace_back(std::make_unique<TBackgroundImage>()).get();
}

TBackgroundImage* TBackgroundImages::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("List index out of bounds");
  return items_[Index].get();
}

// Copies into the existing object, so earlier pointers to the entry see the new picture.
void TBackgroundImages::SetItem(int Index, const TBackgroundImage& Value) {
  *GetItem(Index) = Value;
}

TBackgroundImage* TBackgroundImages::BackgroundImageOfFileName(std::string_view aFileName) const {
  for (const auto& item : items_) {
    if (SameAnsiText(item->FileName, aFileName)) return item.get();
  }
  return nullptr;
}
