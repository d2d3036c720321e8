/*
 * Takes reports from any thread, writes them to the log and passes each to one destination chosen
 * by what is installed. SendToMainThread picks that destination under the lock, in a fixed order:
 * service queue, receiver, deliberate dropping, callback, and last the manager's own item list.
 * Handlers are copied under the lock and called after it is released, so they may call the manager
 * again. The free reporting functions at the end go through the global manager and do nothing when
 * it is null. A further part writes protocol and debug files, readable by their owner alone, and
 * reports some of its failures through the same path.
 */
#include "ProtocolUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ApplicationUtils.h"
#include "AsciiText.h"
#include "FolderDefs.h"
#include "LoggerUtils.h"
#include "TextEncoding.h"

TProtocolManager* GlobalProtocolManager = nullptr;
TProtocolTypes ProtocolLogTypes = ProtocolLogTypesStart;
TProtocolTypes ProtocolSendTypes = ProtocolSendTypesStart;

// The type table stores the addresses of these variables, so an index assigned later takes effect
// without touching the table. -1 is the value until then.
int ProtocolImageIndexUnknown = -1;
int ProtocolImageIndexSocket = -1;
int ProtocolImageIndexInfo = -1;
int ProtocolImageIndexDetail = -1;
int ProtocolImageIndexWarning = -1;
int ProtocolImageIndexError = -1;
int ProtocolImageIndexDebug = -1;

namespace fs = std::filesystem;

namespace {

struct TypeTexts {
  const char* display;
  const char* hint;
  int* imageIndex;
};

// The position in this table is the numeric value of the TProtocolType, so rows must keep the
// order of the enumeration. Errors, exceptions and firewall warnings share one image index, as do
// debug information and the parameter type.
const TypeTexts typeTexts[] = {
    {"nicht belegt", "Typ wurde nicht belegt", &ProtocolImageIndexUnknown},
    {"Verbindungen", "Verbindungsereignisse", &ProtocolImageIndexSocket},
    {"Information", "Allgemeine Information", &ProtocolImageIndexInfo},
    {"Detail-Information", "Detail-Information", &ProtocolImageIndexDetail},
    {"Warnung", "Allgemeine Warnung", &ProtocolImageIndexWarning},
    {"Fehler", "Programm meldet einen Fehler", &ProtocolImageIndexError},
    {"Ausnahmefehler", "Programm erzeugt einen Ausnahmefehler", &ProtocolImageIndexError},
    {"Debug-Informationen", "Debug-Informationen", &ProtocolImageIndexDebug},
    {"Fehlender Parameter", "Schnittstelle erwatet einen Parameter", &ProtocolImageIndexDebug},
    {"Firewall", "Warnungen der internen Firewall", &ProtocolImageIndexError},
};
constexpr size_t typeCount = sizeof typeTexts / sizeof typeTexts[0];
constexpr const char* unknownTypeText = "unknown ProtocolType!";

// Returns true or throws. The file is emptied at once and written in place, so a failure midway
// leaves a partial file and the old content is gone.
bool WriteWholeFile(const std::string& fileName, std::string_view bytes) {
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Datei " + fileName + " kann nicht erstellt werden");
  ::fchmod(fd, 0600);  // an older copy may have been made with a wider mode
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked: if 4096 of 10000 are written, the next round goes on
    // at offset 4096.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that interrupts the call before anything was written is no error; the same piece is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since a loop that makes no progress would not end.
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("Datei " + fileName + " kann nicht geschrieben werden");
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result decides as well.
  if (::close(fd) != 0)
    throw std::runtime_error("Datei " + fileName + " kann nicht geschrieben werden");
  return true;
}

// Creates one level after another, because mkdir makes only the last part of a path. Folders that
// already exist keep their mode.
bool MakeFolders(const fs::path& folder) {
  fs::path built;
  for (const fs::path& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  // EEXIST also comes back when a plain file has the name, so the final test confirms that the
  // path really is a folder.
  return fs::is_directory(folder, ec);
}

// A caller's description becomes part of a file name; it must not lead out of the folder.
std::string SafeFileNamePart(std::string_view text) {
  std::string out;
  // A slash would start a new folder level and a zero byte would cut the name short in the system
  // call, so "a/b" becomes "a_b". Callers put a time stamp in front, so ".." can't stand as a name
  // by itself.
  for (char c : text) out += (c == '/' || c == '\0') ? '_' : c;
  return out;
}

// The marker is looked up on each call, so creating or deleting the file switches debug output
// while the program runs. An error during the test counts as no marker.
bool DebugMarkerExists() {
  std::error_code ec;
  return fs::exists(GetApplicationFolder() + "/Debug.txt", ec);
}

}  // namespace

std::string ProtocolTypToString(TProtocolType type) {
  return type < typeCount ? typeTexts[type].display : unknownTypeText;
}

std::string ProtocolTypToHint(TProtocolType type) {
  return type < typeCount ? typeTexts[type].hint : unknownTypeText;
}

// Compares with the display texts, not the hints, and ignores ASCII case. Text without a match
// gives ptUnknown.
TProtocolType ProtocolStringToTyp(std::string_view text) {
  for (size_t i = 0; i < typeCount; ++i)
    if (SameTextAscii(text, typeTexts[i].display)) return static_cast<TProtocolType>(i);
  return ptUnknown;
}

int GetImageIndexFromTyp(TProtocolType type) {
  return type < typeCount ? *typeTexts[type].imageIndex : ProtocolImageIndexUnknown;
}

// ---------------------------------------------------------------- TProtocolItems

TProtocolItem& TProtocolItems::Add() { return items_.emplace_back(); }

TProtocolItem& TProtocolItems::AddItem(TProtocolType type, TDateTime timeStamp,
                                       std::string_view text) {
  TProtocolItem& item = items_.emplace_back();
  item.ProtocolType = type;
  item.TimeStamp = timeStamp;
  item.Text = std::string(text);
  return item;
}

// at() throws std::out_of_range for a bad index; SetItem does the same.
const TProtocolItem& TProtocolItems::GetItem(size_t index) const { return items_.at(index); }

void TProtocolItems::SetItem(size_t index, const TProtocolItem& item) { items_.at(index) = item; }

bool TProtocolItems::LoadFromStream(std::istream&) { return true; }
bool TProtocolItems::SaveToStream(std::ostream&) const { return true; }

bool TProtocolItems::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return in && LoadFromStream(in);
}

bool TProtocolItems::SaveToFile(const std::string& fileName) const {
  // Written through WriteWholeFile, so the file is owner-only like every other of ours.
  std::ostringstream out(std::ios::binary);
  if (!SaveToStream(out)) return false;
  try {
    return WriteWholeFile(fileName, out.str());
  } catch (const std::exception&) {
    return false;
  }
}

// Writes one line per item in the form "Warnung;24.12.2024 10:30;Text". The text is built as UTF-8
// and converted as a whole just before writing. An empty name, a failed conversion and a failed
// write all return false.
bool TProtocolItems::SaveItemsToFile(const std::string& fileName) const {
  if (fileName.empty()) return false;
  std::string text;
  for (const TProtocolItem& item : items_) {
    text += ProtocolTypToString(item.ProtocolType) + ";" +
            FormatDateTime("dd.mm.yyyy hh:nn", item.TimeStamp) + ";" + item.Text;
    text += "\r\n";
  }
  try {
    return WriteWholeFile(fileName, Utf8ToAnsi(text));
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------- TProtocolManager

// What one report hands over once the lock is released.
struct TProtocolManager::Delivery {
  TOnServiceMessage service;
  TProtocolReceiver receiver;
  TOnSendProtocol callback;
  std::unique_ptr<TProtocolClass> record;
};

TProtocolManager::TProtocolManager() = default;
TProtocolManager::~TProtocolManager() = default;

// For callers that need several calls to act as one step. The mutex is recursive, so the thread
// that holds this lock can still call the manager's other methods.
std::unique_lock<std::recursive_mutex> TProtocolManager::Lock() const {
  return std::unique_lock(mutex_);
}

// Writing to the log is independent of the destination: a report can be logged and then dropped,
// or delivered without being logged. The database error file is written last and depends on
// neither type filter.
void TProtocolManager::SendToMainThread(TProtocolType ProtocolType, std::string_view aMessage,
                                        bool EgalObShutDown, int32_t ProtocolClassID,
                                        const void* aOwner, bool DBError, TDateTime OwnTimeStamp,
                                        bool WriteToLogger) {
  try {
    // During shutdown this skips the log and the error file as well, unless the caller insists.
    if (!EgalObShutDown && ApplicationWantsShutDown()) return;
    // Taken only when a record is made.
    TDateTime timeStamp = OwnTimeStamp > 0.1 ? OwnTimeStamp : 0;
    // Copies the message, since aMessage is only a view and the record may outlive the caller's
    // text. An own time stamp of 0.1 or less counts as not given, so the current time is used.
    auto makeRecord = [&] {
      if (timeStamp == 0) timeStamp = Now();
      auto record = std::make_unique<TProtocolClass>();
      record->aOwner = aOwner;
      record->ID = ProtocolClassID;
      record->ProtocolType = ProtocolType;
      record->TimeStamp = timeStamp;
      record->Text = std::string(aMessage);
      return record;
    };
    // This filter applies to the receiver, the callback and the item list. The service queue takes
    // each type, and the log has its own filter.
    const bool sendType = ProtocolTypeIn(ProtocolSendTypes, ProtocolType);
    Delivery delivery;
    {
      std::lock_guard lock(mutex_);
      if (TLogger* logger = GlobalLogger;
          WriteToLogger && logger != nullptr && ProtocolTypeIn(ProtocolLogTypes, ProtocolType)) {
        if (ProtocolType == ptException)
          logger->WriteException(aMessage);
        else
          logger->WriteWithLevel(aMessage);
      }
      if (onServiceMessage_) {
        // The record travels inside the queued item; the handler is only a signal and collects the
        // items with TakePostMessageItems.
        postMessageItems_.AddItem(WM_PROTOCOL, 0, 0).Record = makeRecord();
        // A copy, so the call still works if another thread replaces the handler once the lock is
        // released.
        delivery.service = onServiceMessage_;
      } else if (receiver_) {
        if (sendType) {
          delivery.receiver = receiver_;
          delivery.record = makeRecord();
        }
      } else if (dropReports_) {
        // taken and dropped
      } else if (onSendProtocol_) {
        if (sendType) {
          delivery.callback = onSendProtocol_;
          delivery.record = makeRecord();
        }
      } else if (sendType) {
        auto record = makeRecord();
        // AddItem locks the same mutex again, which works only because it is recursive. During an
        // update it discards the record.
        AddItem(record);
      }
    }
    // Called without the lock of this method, so a slow handler does not hold up other reporting
    // threads. If the caller itself holds Lock(), the mutex stays taken during the handler.
    Deliver(delivery);
    if (DBError) WriteDBErrorFile(aMessage);
  } catch (...) {
    // Callers report from inside their own exception handlers: nothing may escape.
  }
}

void TProtocolManager::Deliver(Delivery& delivery) {
  // A receiver that fails drops the record; the unique_ptr frees it either way.
  try {
    if (delivery.service) {
      delivery.service(*this);
    } else if (delivery.receiver) {
      delivery.receiver(std::move(delivery.record));
    } else if (delivery.callback) {
      delivery.callback(*this, std::move(delivery.record));
    }
  } catch (...) {
  }
}

// Writes the bare message to a file of its own, named by the time down to the millisecond.
// Failures end here without a report.
void TProtocolManager::WriteDBErrorFile(std::string_view aMessage) {
  try {
    const fs::path folder = fs::path(GetApplicationFolder()) / "Protocol" / "DBError";
    if (!MakeFolders(folder)) return;
    const std::string name = FormatDateTime("yyyy_mm_dd-hh_nn_ss_zzz", Now()) + ".txt";
    WriteWholeFile((folder / name).string(), aMessage);
  } catch (...) {
  }
}

// Lets a caller find out beforehand whether building a report's text is worthwhile. It repeats the
// choices of SendToMainThread in the same order, so a change to the routing there must be made
// here too.
bool TProtocolManager::WouldReport(TProtocolType ProtocolType, bool EgalObShutDown) const {
  try {
    if (!EgalObShutDown && ApplicationWantsShutDown()) return false;
    std::lock_guard lock(mutex_);
    if (TLogger* logger = GlobalLogger;
        logger != nullptr && ProtocolTypeIn(ProtocolLogTypes, ProtocolType) && logger->Active())
      return true;
    if (onServiceMessage_) return true;
    // Dropping counts only without a receiver, as in SendToMainThread. The callback and the item
    // list need no branch of their own because both depend on the same type filter.
    if (!receiver_ && dropReports_) return false;
    return ProtocolTypeIn(ProtocolSendTypes, ProtocolType);
  } catch (...) {
    // When the answer can't be found, the caller is told to report, so that no message is lost
    // through this test.
    return true;
  }
}

// With a service handler the message is queued and the handler signalled; otherwise the message
// receiver is called directly in the calling thread. Without either, the message is discarded.
void TProtocolManager::PostMessageToMainThread(uint32_t message, int32_t wParam, int32_t lParam) {
  try {
    TOnServiceMessage service;
    TMessageReceiver messageReceiver;
    {
      std::lock_guard lock(mutex_);
      if (onServiceMessage_) {
        postMessageItems_.AddItem(message, wParam, lParam);
        service = onServiceMessage_;
      } else {
        messageReceiver = messageReceiver_;
      }
    }
    if (service)
      service(*this);
    else if (messageReceiver)
      messageReceiver(message, wParam, lParam);
  } catch (...) {
  }
}

// Same path as posting: the caller gets no result back.
void TProtocolManager::SendMessageToMainThread(uint32_t message, int32_t wParam, int32_t lParam) {
  PostMessageToMainThread(message, wParam, lParam);
}

// Takes the record over even when it is refused during an update, so the caller's pointer is empty
// afterwards. Returns the new item's index, 0 for the first, or -1 for a null record or a running
// update. Only type, time and text are kept.
long TProtocolManager::AddItem(std::unique_ptr<TProtocolClass>& ProtocolClass) {
  if (!ProtocolClass) return -1;
  std::unique_ptr<TProtocolClass> record = std::move(ProtocolClass);
  std::lock_guard lock(mutex_);
  if (updateCounter_ > 0) return -1;
  protocolItems_.AddItem(record->ProtocolType, record->TimeStamp, record->Text);
  return static_cast<long>(protocolItems_.Count()) - 1;
}

// Calls may be nested: after two BeginUpdate and one EndUpdate the counter is 1 and AddItem still
// refuses records. Those records are not kept for later.
void TProtocolManager::BeginUpdate() {
  std::lock_guard lock(mutex_);
  ++updateCounter_;
}

void TProtocolManager::EndUpdate() {
  std::lock_guard lock(mutex_);
  // A surplus EndUpdate is ignored; a negative counter would cancel out the next BeginUpdate.
  if (updateCounter_ > 0) --updateCounter_;
}

// True while an update is still open, not once it is finished.
bool TProtocolManager::Updated() const {
  std::lock_guard lock(mutex_);
  return updateCounter_ > 0;
}

// Holds the lock while writing, so the list can't change midway, but reporting threads wait for
// the disk. The caller isn't told whether the file was written.
void TProtocolManager::SaveProtocol(const std::string& fileName) {
  std::lock_guard lock(mutex_);
  protocolItems_.SaveItemsToFile(fileName);
}

// A failure is reported as an exception message and also returned as false, so callers need not
// report it again.
bool TProtocolManager::StringToFile(std::string_view text, const std::string& fileName) {
  try {
    return WriteWholeFile(fileName, text);
  } catch (const std::exception& e) {
    ReportException("TProtocolManager.StringToFile", e);
  } catch (...) {
    ReportCurrentException("TProtocolManager.StringToFile");
  }
  return false;
}

void TProtocolManager::SaveDebugFile(std::string_view Text, std::string_view FileDescription) {
  try {
    // Without text, marker file or data folder this is a normal call with nothing to do, so it
    // returns without a report.
    if (Text.empty() || !DebugMarkerExists() || !FolderIsSet(DataFolder)) return;
    const fs::path folder = fs::path(DataFolder) / "Debug" / "Text";
    if (!MakeFolders(folder)) throw std::runtime_error("Ordner " + folder.string() + " fehlt");
    const std::string name = FormatDateTime("yyyy_mm_dd_hh_nn_ss_zzz", Now()) + "-" +
                             SafeFileNamePart(FileDescription) + ".txt";
    // StringToFile reports its own write errors; the handler below covers the steps before it,
    // such as a folder that can't be made.
    StringToFile(Text, (folder / name).string());
  } catch (...) {
    ReportCurrentException("TProtocolManager.SaveDebugFile");
  }
}

void TProtocolManager::SaveXMLDebugFile(std::string_view xmlText,
                                        std::string_view FileDescription) {
  try {
    if (xmlText.empty() || !DebugMarkerExists() || !FolderIsSet(DataFolder)) return;
    const fs::path folder = fs::path(DataFolder) / "Debug" / "Xml";
    if (!MakeFolders(folder)) throw std::runtime_error("Ordner " + folder.string() + " fehlt");
    const std::string name = FormatDateTime("yyyy_mm_dd_hh_nn_ss_zzz", Now()) + "-" +
                             SafeFileNamePart(FileDescription) + ".xml";
    // Writes directly rather than through StringToFile, so a write error reaches the handler below
    // and is reported under this method's name.
    WriteWholeFile((folder / name).string(), xmlText);
  } catch (...) {
    ReportCurrentException("TProtocolManager.SaveXMLDebugFile");
  }
}

// An empty handler ends queueing, and reports go to the next destination in the order. Items
// already queued stay until they are taken.
void TProtocolManager::SetOnServiceMessage(TOnServiceMessage handler) {
  std::lock_guard lock(mutex_);
  onServiceMessage_ = std::move(handler);
}

// Returns the items by value, so the caller can work through them without holding the lock.
std::vector<TPostMessageItem> TProtocolManager::TakePostMessageItems() {
  std::lock_guard lock(mutex_);
  return postMessageItems_.Take();
}

size_t TProtocolManager::PostMessageCount() const {
  std::lock_guard lock(mutex_);
  return postMessageItems_.Count();
}

// Replaces both receivers together and ends dropping, even when the new ones are empty. A service
// handler still comes before them.
void TProtocolManager::SetReceiver(TProtocolReceiver receiver, TMessageReceiver messageReceiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
  messageReceiver_ = std::move(messageReceiver);
  dropReports_ = false;
}

// Affects the destinations from the receiver on: an installed service handler still gets each
// report, and the log is still written.
void TProtocolManager::DropReports() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
  messageReceiver_ = nullptr;
  dropReports_ = true;
}

// Dropping counts as having a receiver, because reports are then taken care of and do not reach
// the item list.
bool TProtocolManager::HasReceiver() const {
  std::lock_guard lock(mutex_);
  return receiver_ || dropReports_;
}

// The callback gets reports only when there is no service handler, no receiver and no dropping.
void TProtocolManager::SetOnSendProtocol(TOnSendProtocol handler) {
  std::lock_guard lock(mutex_);
  onSendProtocol_ = std::move(handler);
}

// ---------------------------------------------------------------- null-safe reporting

void SendProtocol(TProtocolType type, std::string_view text, bool EgalObShutDown) {
  // Reads the global pointer once, so the test and the call use the same manager.
  if (TProtocolManager* manager = GlobalProtocolManager)
    manager->SendToMainThread(type, text, EgalObShutDown);
}

// Joins place and message with dots: "Import" and "Datei fehlt" give "Import... Datei fehlt".
void ReportException(std::string_view where, std::string_view message) {
  if (TProtocolManager* manager = GlobalProtocolManager) {
    std::string text(where);
    text += "... ";
    text += message;
    manager->SendToMainThread(ptException, text);
  }
}

void ReportException(std::string_view where, const std::exception& e) {
  ReportException(where, std::string_view(e.what()));
}

// Meant for a catch block; outside one there is no current exception and the text is "unknown
// exception".
void ReportCurrentException(std::string_view where) {
  ReportException(where, CurrentExceptionText());
}

std::string CurrentExceptionText() {
  try {
    // Throwing the current exception again is the way to learn its type inside a catch (...). A
    // type not derived from std::exception ends at the fixed text below, and the caller's own
    // handler stays in effect.
    std::exception_ptr current = std::current_exception();
    if (current) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}
