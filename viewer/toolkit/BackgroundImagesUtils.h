#pragma once
// An in-memory list of background pictures, each looked up by the name of its file.
// Nothing of it is stored.

#include <QImage>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TBackgroundImage {
 public:
  QImage Bitmap;
  std::string FileName;  // the lookup key
};

class TBackgroundImages {
 public:
  // A new entry with an empty picture and an empty name, appended.
  TBackgroundImage* Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Both raise std::out_of_range for an index outside the list.
  TBackgroundImage* GetItem(int Index) const;
  void SetItem(int Index, const TBackgroundImage& Value);
  // The first entry whose FileName equals aFileName ignoring case; nullptr when none.
  TBackgroundImage* BackgroundImageOfFileName(std::string_view aFileName) const;

 private:
  std::vector<std::unique_ptr<TBackgroundImage>> items_;
};

extern TBackgroundImages* GlobalBackgroundImages;
