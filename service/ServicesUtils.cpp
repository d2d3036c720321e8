#include "ServicesUtils.h"

#include "ShellUtils.h"

STORED_TABLE(TServiceItem, TStreamableCollectionItem)
STORED_TABLE(TServiceItems, TStreamableCollection)

TServiceItem::TServiceItem(TStreamableCollection* collection)
    : TStreamableCollectionItem(collection) {}

std::string TServiceItem::DisplayState() const {
  switch (Status) {
    case 1:
      return "gestoppt";
    case 2:
      return "wird gestartet";
    case 3:
      return "wird gestoppt";
    case 4:
      return "gestartet";
    case 5:
      return "wird fortgesetzt";
    case 7:
      return "pausiert";
    default:
      return {};
  }
}

std::string TServiceItem::DisplayType() const {
  switch (ServiceType) {
    case 1:
      return "Gerätetreiber";
    case 2:
      return "Dateitreiber";
    case 16:
      return "eigener Prozess";
    case 32:
      return "teilt Prozess";
    default:
      return {};
  }
}

TServiceItem* TServiceItems::AddItem(const std::string& aDisplayName, const std::string& aName) {
  TServiceItem* item = Add();
  item->DisplayName = aDisplayName;
  item->ServiceName = aName;
  return item;
}

void TServiceItems::SetItem(int index, const TServiceItem& value) {
  TServiceItem* item = Items(index);
  if (item == nullptr) return;
  item->DisplayName = value.DisplayName;
  item->ServiceName = value.ServiceName;
  item->Status = value.Status;
  item->ServiceType = value.ServiceType;
}

int32_t PackFileVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
  const uint32_t packed =
      ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | ((release & 0xFF) << 8) | (build & 0xFF);
  return static_cast<int32_t>(packed);
}

int32_t GetFileVersionAsInteger(const std::string& FileName) {
  uint8_t major = 0, minor = 0, release = 0, build = 0;
  if (!GetFileVersionNumbers(FileName, major, minor, release, build)) return 0;
  return PackFileVersion(major, minor, release, build);
}
