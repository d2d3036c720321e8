#pragma once
// The service list rows with their state and type texts, and the program file's version
// packed into one integer. The control-manager wrapper that filled the rows on Windows has
// no caller and no counterpart here (systemd owns the unit), so only the rows remain.

#include <cstdint>
#include <string>

#include "StreamClasses.h"

class TServiceItem : public TStreamableCollectionItem {
  STORED_CLASS(TServiceItem)
 public:
  explicit TServiceItem(TStreamableCollection* collection = nullptr);

  std::string DisplayName;
  std::string ServiceName;
  // 1 stopped, 2 start pending, 3 stop pending, 4 running, 5 continue pending,
  // 6 pause pending, 7 paused.
  uint32_t Status = 0;
  // 1 kernel driver, 2 file system driver, 16 own process, 32 shared process.
  uint32_t ServiceType = 0;

  std::string DisplayState() const;
  std::string DisplayType() const;
};

class TServiceItems : public TCollectionOf<TServiceItem, TStreamableCollection> {
  STORED_CLASS(TServiceItems)
 public:
  TServiceItems() = default;

  TServiceItem* AddItem(const std::string& aDisplayName, const std::string& aName);
  void SetItem(int index, const TServiceItem& value);
};

// major * 16777216 + minor * 65536 + release * 256 + build, each part cut to its low byte.
int32_t PackFileVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build);
// The packed version of a program file: this build's version for the running program,
// 0 for any other file (no other file carries a version here).
int32_t GetFileVersionAsInteger(const std::string& FileName);
