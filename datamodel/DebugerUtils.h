#pragma once
// 1200 numbered switches that gate optional diagnostic log lines; code asks its switch
// before it writes such a line. All off unless a caller loads a list.

#include <array>
#include <string>
#include <string_view>

#include "StreamClasses.h"

class TDebugManager : public TStreamableClass {
  STORED_CLASS(TDebugManager)
 public:
  static constexpr int Count = 1200;

  TDebugManager() = default;

  // False for an index outside 0..1199.
  bool DisplayMessage(int Index) const;
  void Clear() { D.fill(false); }
  void Nothing() { Clear(); }
  void All() { D.fill(true); }
  // Everything off, then on for each number of the comma-separated list ("." grouping
  // ignored, an entry that is no number counts as 0, numbers out of range ignored).
  void LoadIDs(std::string_view IDs);
  // Lines "<number>[;-]", "All", "Nothing"; ";" starts a comment line. A missing file
  // changes nothing; later lines override earlier ones.
  void LoadIDsFromFile(const std::string& FileName);

 private:
  void Set(int index, bool value);
  std::array<bool, Count> D{};
};

extern TDebugManager* GlobalDebugManager;
