#pragma once
// The event protocol: the one channel through which every component reports connections,
// information, warnings, errors and caught exceptions. A report goes to the trace log and,
// as a TProtocolClass record, to whoever shows or keeps reports.
//
// Receivers are never called while the manager holds its lock, so a receiver may report
// again. Code that reports must tolerate GlobalProtocolManager == nullptr: use the free
// functions SendProtocol / ReportException below, which do nothing without a manager.

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "DateTimeCore.h"
#include "SpeicherUtils.h"

enum TProtocolType : uint8_t {
  ptUnknown = 0,
  ptSocket = 1,
  ptInfo = 2,
  ptInfoDetail = 3,
  ptWarning = 4,
  ptError = 5,
  ptException = 6,
  ptDebug = 7,
  ptEmptyParam = 8,
  ptFirewall = 9,
};

// A set of protocol types: bit n stands for type n; a type above 15 is never a member.
using TProtocolTypes = uint16_t;
constexpr bool ProtocolTypeIn(TProtocolTypes set, TProtocolType type) {
  return static_cast<unsigned>(type) < 16 && (set & (1u << static_cast<unsigned>(type))) != 0;
}
constexpr TProtocolTypes ProtocolTypeBit(TProtocolType type) {
  return static_cast<unsigned>(type) < 16
             ? static_cast<TProtocolTypes>(1u << static_cast<unsigned>(type))
             : TProtocolTypes{0};
}

// Types written to the trace log (start 0x037E) and types handed to a receiver on the
// filtered routes (start 0x0376; the service sets 0x03FE when it starts).
extern TProtocolTypes ProtocolLogTypes;
extern TProtocolTypes ProtocolSendTypes;
constexpr TProtocolTypes ProtocolLogTypesStart = 0x037E;
constexpr TProtocolTypes ProtocolSendTypesStart = 0x0376;
constexpr TProtocolTypes ProtocolSendTypesService = 0x03FE;

// Image indexes of the seven image groups; -1 = no image, nothing here changes them.
extern int ProtocolImageIndexUnknown;
extern int ProtocolImageIndexSocket;
extern int ProtocolImageIndexInfo;
extern int ProtocolImageIndexDetail;
extern int ProtocolImageIndexWarning;
extern int ProtocolImageIndexError;
extern int ProtocolImageIndexDebug;

// The former window message that carried a record to the main window.
constexpr uint32_t WM_PROTOCOL = 1024 + 1000;

std::string ProtocolTypToString(TProtocolType type);
std::string ProtocolTypToHint(TProtocolType type);
TProtocolType ProtocolStringToTyp(std::string_view text);  // ignoring case; ptUnknown if none
int GetImageIndexFromTyp(TProtocolType type);

// The record handed to a receiver; the receiver owns it.
struct TProtocolClass {
  const void* aOwner = nullptr;  // the reporting object, not owned
  int32_t ID = 0;                // the caller's ProtocolClassID
  TProtocolType ProtocolType = ptUnknown;
  TDateTime TimeStamp = 0;
  std::string Text;  // UTF-8
};

struct TProtocolItem {
  TProtocolType ProtocolType = ptUnknown;
  TDateTime TimeStamp = 0;
  std::string Text;  // UTF-8
  bool Deleted = false;
  TSpecialAllocCount SpecialAllocCount{this};
};

class TProtocolItems {
 public:
  TProtocolItem& Add();
  TProtocolItem& AddItem(TProtocolType type, TDateTime timeStamp, std::string_view text);
  const TProtocolItem& GetItem(size_t index) const;  // throws std::out_of_range
  void SetItem(size_t index, const TProtocolItem& item);
  size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }
  const std::vector<TProtocolItem>& Items() const { return items_; }

  // The record streams carry nothing: SaveToFile writes an empty file, LoadFromFile only
  // tells whether the file exists and could be read.
  bool LoadFromStream(std::istream& in);
  bool SaveToStream(std::ostream& out) const;
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;
  // One line per item: "<type text>;<dd.mm.yyyy hh:nn>;<text>", written in Windows-1252.
  bool SaveItemsToFile(const std::string& fileName) const;

 private:
  std::vector<TProtocolItem> items_;
  TSpecialAllocCount specialAllocCount_{this};
};

// A queued delivery for the service callback: a report (Message == WM_PROTOCOL, Record set)
// or an arbitrary message from PostMessageToMainThread / SendMessageToMainThread.
struct TPostMessageItem {
  uint32_t WM_Message = 0;
  int32_t WParam = 0;
  int32_t LParam = 0;
  std::unique_ptr<TProtocolClass> Record;
  TSpecialAllocCount SpecialAllocCount{this};
};

// The queue of deliveries handed to the service callback; an entry lives only while its
// delivery is in flight.
class TPostMessageItems {
 public:
  TPostMessageItem& Add() { return items_.emplace_back(); }
  TPostMessageItem& AddItem(uint32_t WM_Message, int32_t WParam, int32_t LParam) {
    TPostMessageItem& item = items_.emplace_back();
    item.WM_Message = WM_Message;
    item.WParam = WParam;
    item.LParam = LParam;
    return item;
  }
  const TPostMessageItem& GetItem(size_t index) const { return items_.at(index); }
  void SetItem(size_t index, TPostMessageItem item) { items_.at(index) = std::move(item); }
  size_t Count() const { return items_.size(); }
  // Hands out every queued entry and leaves the queue empty.
  std::vector<TPostMessageItem> Take() { return std::exchange(items_, {}); }

 private:
  std::vector<TPostMessageItem> items_;
  TSpecialAllocCount specialAllocCount_{this};
};

// What a program's main loop (service) or main window (viewer) receives.
using TProtocolReceiver = std::function<void(std::unique_ptr<TProtocolClass>)>;
using TMessageReceiver = std::function<void(uint32_t message, int32_t wParam, int32_t lParam)>;

class TProtocolManager {
 public:
  using TOnSendProtocol =
      std::function<void(TProtocolManager& sender, std::unique_ptr<TProtocolClass> record)>;
  using TOnServiceMessage = std::function<void(TProtocolManager& sender)>;

  TProtocolManager();
  ~TProtocolManager();
  TProtocolManager(const TProtocolManager&) = delete;
  TProtocolManager& operator=(const TProtocolManager&) = delete;

  // The entry point of every component. Never throws. WriteToLogger can only suppress
  // the trace-log line; it never logs a type outside ProtocolLogTypes.
  void SendToMainThread(TProtocolType ProtocolType, std::string_view aMessage,
                        bool EgalObShutDown = false, int32_t ProtocolClassID = 0,
                        const void* aOwner = nullptr, bool DBError = false,
                        TDateTime OwnTimeStamp = 0, bool WriteToLogger = true);

  // Whether SendToMainThread would now write a report of this type to the trace log or hand
  // it to a route (the list of kept reports counts as one): a caller may skip building a
  // text that nobody takes.
  bool WouldReport(TProtocolType ProtocolType, bool EgalObShutDown = false) const;

  // Arbitrary messages on the same routes, without type filter; the receiver route
  // (former thread window) queues nothing. Post and send behave alike here.
  void PostMessageToMainThread(uint32_t message, int32_t wParam, int32_t lParam);
  void SendMessageToMainThread(uint32_t message, int32_t wParam, int32_t lParam);

  // Receiver side: takes the record (and clears the caller's pointer); appends an item
  // unless an update is in progress. Returns the new item's index, or -1.
  long AddItem(std::unique_ptr<TProtocolClass>& ProtocolClass);
  void BeginUpdate();
  void EndUpdate();
  bool Updated() const;

  void SaveProtocol(const std::string& fileName);
  void LoadProtocol(const std::string& /*folderName*/) {}
  void NOOP() {}
  bool StringToFile(std::string_view text, const std::string& fileName);
  // Debug dumps, written only when "<program folder>/Debug.txt" exists.
  void SaveDebugFile(std::string_view Text, std::string_view FileDescription);
  void SaveXMLDebugFile(std::string_view xmlText, std::string_view FileDescription);

  // Routes, in the order SendToMainThread tries them.
  // 1. Service callback: unfiltered; the record is queued in PostMessageItems and the
  //    callback takes what is queued with TakePostMessageItems.
  void SetOnServiceMessage(TOnServiceMessage handler);
  std::vector<TPostMessageItem> TakePostMessageItems();
  size_t PostMessageCount() const;
  // 2. Receiver (former thread window / main window), filtered by ProtocolSendTypes.
  void SetReceiver(TProtocolReceiver receiver, TMessageReceiver messageReceiver = {});
  bool HasReceiver() const;
  //    For a program that shows no reports (the service): the same as a receiver that drops
  //    every record, but no record is made and WouldReport says no. SetReceiver ends it.
  void DropReports();
  // 3. Callback, filtered by ProtocolSendTypes.
  void SetOnSendProtocol(TOnSendProtocol handler);
  // 4. Nobody yet: reports of the send types stay in ProtocolItems.

  // The list of kept reports. Access it from one thread, or under Lock().
  TProtocolItems& ProtocolItems() { return protocolItems_; }
  std::unique_lock<std::recursive_mutex> Lock() const;

 private:
  struct Delivery;
  void Deliver(Delivery& delivery);
  void WriteDBErrorFile(std::string_view aMessage);

  mutable std::recursive_mutex mutex_;
  TProtocolItems protocolItems_;
  TPostMessageItems postMessageItems_;
  TOnSendProtocol onSendProtocol_;
  TOnServiceMessage onServiceMessage_;
  TProtocolReceiver receiver_;
  TMessageReceiver messageReceiver_;
  int32_t updateCounter_ = 0;
  bool dropReports_ = false;
};

extern TProtocolManager* GlobalProtocolManager;

// Null-safe reporting: nothing happens while GlobalProtocolManager is nullptr.
void SendProtocol(TProtocolType type, std::string_view text, bool EgalObShutDown = false);
// The same, with the text built by MakeText only when the report goes anywhere.
template <class TMakeText>
requires std::is_invocable_r_v<std::string, TMakeText&>
void SendProtocol(TProtocolType type, TMakeText&& MakeText, bool EgalObShutDown = false) {
  if (TProtocolManager* manager = GlobalProtocolManager;
      manager != nullptr && manager->WouldReport(type, EgalObShutDown))
    manager->SendToMainThread(type, MakeText(), EgalObShutDown);
}
// The error convention: reports "<where>... <message>" as ptException, where = "TClass.Method".
void ReportException(std::string_view where, std::string_view message);
void ReportException(std::string_view where, const std::exception& e);
// Inside a catch block: reports the exception being handled (any type).
void ReportCurrentException(std::string_view where);
// Inside a catch block: the message of the exception being handled, "unknown exception"
// for one that is no std::exception.
std::string CurrentExceptionText();
