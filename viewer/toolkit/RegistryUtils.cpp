/*
 * Keeps window placements and named values in INI files that stay in memory until they are written
 * in one pass. A TFileRegistry finds its file name on first use and takes the file from
 * GlobalIniFileCache, so stores with the same path share one TMemIniFileEx and its values. Each
 * write raises that file's ChangeCount, and SaveRegistriesList later writes the files whose count
 * is above 0. Closing or destroying a store therefore puts nothing on disk. The cache must exist
 * and RegistryFolder must be set before a store can open.
 */
#include "RegistryUtils.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <stdexcept>

#include "DialogUtils.h"
#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "MachineUtils.h"
#include "ProtocolUtils.h"
#include "WindowPlacement.h"

// Null until a cache is assigned; until then Open fails with a message and SaveRegistriesList has
// nothing to do. Stores keep plain pointers to the cached files, so the cache must outlive every
// store still being read or written.
TIniFileCache* GlobalIniFileCache = nullptr;

namespace {

constexpr char SectionWindowPos[] = "WindowPos";
constexpr char SectionDefault[] = "Default";

// LoadWindow reads these numbers back, so both must change together. Minimised is tested first: a
// window that is both minimised and maximised is recorded as 1.
int32_t StateNumber(Qt::WindowStates states) {
  if (states & Qt::WindowMinimized) return 1;
  if (states & Qt::WindowMaximized) return 2;
  return 0;
}

// The whole screen including task bars, used only to derive a default placement. Falls back to the
// primary screen when the form has none.
TPlacementRect ScreenArea(const QWidget& form) {
  QScreen* screen = form.screen() != nullptr ? form.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect area = screen->geometry();
  return {area.x(), area.y(), area.width(), area.height()};
}

// The extent of all screens joined into one desktop, not of the primary screen alone. Without a
// screen the size is invalid, -1 by -1.
QSize DesktopSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen == nullptr ? QSize() : screen->virtualGeometry().size();
}

// The screens' areas without task bars, the primary one first.
std::vector<TPlacementRect> ScreenAreas() {
  std::vector<TPlacementRect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  QList<QScreen*> screens = QGuiApplication::screens();
  if (primary != nullptr) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  for (const QScreen* screen : screens) {
    const QRect area = screen->availableGeometry();
    areas.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  return areas;
}

// The window system's frame round the form as far as it is known (nothing before the
// window is first shown).
TFrameMargins FrameOf(const QWidget& form) {
  // QRect's right and bottom lie one pixel inside the true edge, but they do so in both
  // rectangles, so the differences are exact. With an outer top of 50 and an inner top of 80 the
  // top margin is 30.
  const QRect outer = form.frameGeometry();
  const QRect inner = form.geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

}  // namespace

// Neither folder ends in a slash: Folder and SwitchIniFiles add their own.
std::string LocalSettingsFolder() { return RegistryFolder + "/" + GetComputerNameCached(true); }
std::string GlobalSettingsFolder() { return RegistryFolder + "/Global"; }

bool TMemIniFileEx::UpdateFile() {
  // A failed write keeps the count, so the next SaveRegistriesList tries this file again.
  if (!FIni.UpdateFile()) return false;
  ChangeCount = 0;
  return true;
}

TMemIniFileEx& TIniFileCache::Open(const std::string& path) {
  if (TMemIniFileEx* file = Find(path)) return *file;
  // Each file is held by its own pointer, so references given out earlier stay valid when the
  // vector grows.
  files_.push_back(std::make_unique<TMemIniFileEx>(path));
  return *files_.back();
}

// Paths are compared as they stand: on Linux two names that differ in case are two files.
TMemIniFileEx* TIniFileCache::Find(const std::string& path) const {
  for (const auto& file : files_)
    if (file->FileName() == path) return file.get();
  return nullptr;
}

TFileRegistry::TFileRegistry(QObject* AOwner, bool Local, bool LoadWindowPos,
                             std::string IniFileName, int32_t BorderSize, bool UseShortFileNames,
                             bool UseIniFileNameWithPath)
    : FLocal(Local),
      FUserIniFileName(std::move(IniFileName)),
      FBorderSize(BorderSize),
      FUseShortFileNames(UseShortFileNames),
      FUseIniFileNameWithPath(UseIniFileNameWithPath) {
  // Only a top-level window is kept. For a child widget or another object FForm stays empty:
  // placement calls then do nothing and the file name falls back to "frmMain.Ini".
  if (auto* widget = qobject_cast<QWidget*>(AOwner); widget != nullptr && widget->isWindow())
    FForm = widget;
  if (LoadWindowPos) LoadWindow();
}

TFileRegistry::~TFileRegistry() {
  // Close only clears the active flag. Neither the placement nor the changed values are saved
  // here; the values stay in the cache for SaveRegistriesList.
  if (FActive) Close();
}

// Opening can fail, so check Active() after setting it to true.
void TFileRegistry::SetActive(bool value) {
  if (value == FActive) return;
  if (value)
    Open();
  else
    Close();
}

std::string TFileRegistry::Folder() const {
  return (FLocal ? LocalSettingsFolder() : GlobalSettingsFolder()) + "/";
}

std::string TFileRegistry::FullFileName() const { return FPath + FFileName; }

// Problems are raised as exceptions and end in the handlers below, which show a message and leave
// the store closed, so callers only see true or false.
bool TFileRegistry::Open() {
  try {
    if (GlobalIniFileCache == nullptr) throw std::runtime_error("Kein Einstellungsspeicher");
    if (!FolderIsSet(RegistryFolder))
      throw std::runtime_error("Der Ordner der Einstellungen ist nicht gesetzt");
    std::string path = Folder();
    std::string name;
    if (!FUserIniFileName.empty()) {
      name = FUserIniFileName;
      // "Layout" becomes "Layout.Ini", while "Layout.cfg" stays as it is.
      if (name.find('.') == std::string::npos) name += ".Ini";
      // The given name is then the whole path, and no folder is created for it.
      if (!FUseIniFileNameWithPath) path.clear();
    } else {
      // The object name must be set before the first access, because it names the file. A window
      // "frmTree" uses "frmTree.Ini".
      const std::string formName = FForm ? FForm->objectName().toStdString() : std::string();
      name = (formName.empty() ? std::string("frmMain") : formName) + ".Ini";
    }
    if (!path.empty()) ForceFolder(path);
    // The cache owns the file; this pointer only borrows it. The path and name are stored after
    // this call, so FullFileName changes only once the file was obtained.
    FIniFile = &GlobalIniFileCache->Open(path + name);
    FPath = path;
    FFileName = name;
    // The file's count stays: changes made through an earlier store of it are still owed.
    FActive = true;
    return true;
  } catch (const std::exception& e) {
    ShowPlatformMessage(TPromptKind::Error, e.what());
  } catch (...) {
    ShowPlatformMessage(TPromptKind::Error, "Unbekannter Fehler");
  }
  FActive = false;
  // Clearing the pointer as well keeps a store from working on the file of an earlier successful
  // Open.
  FIniFile = nullptr;
  return false;
}

// Every read and write comes through here, so a closed store opens itself again on its next use.
// After a failure each further access tries again and shows the message again.
bool TFileRegistry::EnsureOpen() {
  if (!FActive) Open();
  return FActive && FIniFile != nullptr;
}

void TFileRegistry::LoadWindow() {
  if (!EnsureOpen() || !FForm) return;
  TIniFile& ini = FIniFile->Ini();
  QWidget& form = *FForm;
  FWindowPosExist = ini.ReadBool(SectionWindowPos, "WindowPosExist", false);
  // Without the flag that SaveWindow sets, a stored state is not applied.
  const int32_t state = FWindowPosExist ? ini.ReadInteger(SectionWindowPos, "WindowState", 0) : 0;
  TPlacementRect bounds{ini.ReadInteger(SectionWindowPos, "Left", 1),
                        ini.ReadInteger(SectionWindowPos, "Top", 1),
                        ini.ReadInteger(SectionWindowPos, "Width", 1),
                        ini.ReadInteger(SectionWindowPos, "Height", 1)};
  // 1 is the default of all four keys, so four ones mean that no bounds were stored. This also
  // happens after a window was only ever closed maximised, because SaveWindow then writes the
  // state without bounds.
  const bool saved = bounds != TPlacementRect{1, 1, 1, 1};
  const QRect current = form.geometry();
  if (!saved) {
    if (FBorderSize > 0)
      bounds = DefaultPlacement(ScreenArea(form), FBorderSize);
    else
      bounds = {current.x(), current.y(), current.width(), current.height()};
  }
  // Saved and default bounds take the same corrections, since the screens may have changed since
  // the last run.
  const QSize desktop = DesktopSize();
  bounds = ClampPlacement(bounds, desktop.width(), desktop.height());
  bounds = KeepOnScreens(bounds, ScreenAreas(), FrameOf(form));
  // Client bounds, as SaveWindow writes them: the frame is not known before the window
  // manager has decorated the window, and a frame point restored as a client point would
  // move the window up by its title bar at every start. The normal bounds are set before
  // the state, so a window restored from maximised gets its saved normal bounds back. Where
  // the window system places windows itself (Wayland) the position is ignored.
  form.setGeometry(bounds.Left, bounds.Top, std::max(bounds.Width, 1), std::max(bounds.Height, 1));
  // 1 and 2 are the numbers from StateNumber. For 0 the window state is left alone, and an unknown
  // number only beeps.
  if (state == 1)
    form.setWindowState(Qt::WindowMinimized);
  else if (state == 2)
    form.setWindowState(Qt::WindowMaximized);
  else if (state != 0)
    QApplication::beep();
}

void TFileRegistry::SaveWindow() {
  if (!EnsureOpen() || !FForm) return;
  TIniFile& ini = FIniFile->Ini();
  const int32_t state = StateNumber(FForm->windowState());
  ini.WriteBool(SectionWindowPos, "WindowPosExist", true);
  ini.WriteInteger(SectionWindowPos, "WindowState", state);
  // A maximised or minimised window does not show its normal bounds, so the four keys keep their
  // earlier values. A window saved at 800 by 600 and later closed maximised still has 800 by 600
  // to return to.
  if (state == 0) {
    // The client area, as LoadWindow restores it.
    const QRect client = FForm->geometry();
    ini.WriteInteger(SectionWindowPos, "Left", client.x());
    ini.WriteInteger(SectionWindowPos, "Top", client.y());
    ini.WriteInteger(SectionWindowPos, "Width", client.width());
    ini.WriteInteger(SectionWindowPos, "Height", client.height());
  }
  // One count covers the whole group of keys; saving only asks whether the count is above 0.
  FIniFile->Change();
}

// The common way for values written as text. If the store cannot be opened the value is dropped,
// and the count goes up even when the new value equals the old one.
void TFileRegistry::WriteDefault(const std::string& Name, const std::string& Value) {
  if (!EnsureOpen()) return;
  FIniFile->Ini().WriteString(SectionDefault, Name, Value);
  FIniFile->Change();
}

std::string TFileRegistry::ReadString(const std::string& Name, const std::string& Default,
                                      char Delimiter) {
  if (!EnsureOpen()) return Default;
  std::string value = FIniFile->Ini().ReadString(SectionDefault, Name, Default);
  if (Delimiter != 0) {
    // With the delimiter ' the value 'abc' first loses its front mark. The next mark is then at
    // index 3 of the 4 characters left, so it is the last one and goes too, leaving abc. If
    // another mark comes earlier, as in 'a'b', the closing one stays.
    if (!value.empty() && value.front() == Delimiter) value.erase(0, 1);
    const size_t next = value.find(Delimiter);
    if (next != std::string::npos && next + 1 == value.size()) value.pop_back();
  }
  return value;
}

void TFileRegistry::WriteString(const std::string& Name, const std::string& Value) {
  WriteDefault(Name, Value);
}

int32_t TFileRegistry::ReadInteger(const std::string& Name, int32_t Default) {
  return EnsureOpen() ? FIniFile->Ini().ReadInteger(SectionDefault, Name, Default) : Default;
}

void TFileRegistry::WriteInteger(const std::string& Name, int32_t Value) {
  WriteDefault(Name, std::to_string(Value));
}

bool TFileRegistry::ReadBool(const std::string& Name, bool Default) {
  return EnsureOpen() ? FIniFile->Ini().ReadBool(SectionDefault, Name, Default) : Default;
}

void TFileRegistry::WriteBool(const std::string& Name, bool Value) {
  // Written as a digit, not as a word, to match the file's other Boolean values.
  WriteDefault(Name, Value ? "1" : "0");
}

double TFileRegistry::ReadFloat(const std::string& Name, double Default) {
  return EnsureOpen() ? FIniFile->Ini().ReadFloat(SectionDefault, Name, Default) : Default;
}

// The INI file formats the number itself, so this does not go through WriteDefault and has to
// count the change on its own.
void TFileRegistry::WriteFloat(const std::string& Name, double Value) {
  if (!EnsureOpen()) return;
  FIniFile->Ini().WriteFloat(SectionDefault, Name, Value);
  FIniFile->Change();
}

namespace {

// Shared by the three date readers, which differ only in their parser. An empty default makes a
// missing key look like an empty one, and both, like text that does not parse, give the caller's
// Default.
template <class TParse>
TDateTime ReadDateValue(TFileRegistry& store, const std::string& Name, TDateTime Default,
                        TParse parse) {
  const std::string text = store.ReadString(Name, {});
  TDateTime value = 0;
  return !text.empty() && parse(text, value) ? value : Default;
}

}  // namespace

TDateTime TFileRegistry::ReadDate(const std::string& Name, TDateTime Default) {
  return ReadDateValue(*this, Name, Default,
                       [](const std::string& t, TDateTime& v) { return TryStrToDate(t, v); });
}

void TFileRegistry::WriteDate(const std::string& Name, TDateTime Value) {
  // Only the date text is stored, so a time of day in Value is not kept.
  WriteDefault(Name, DateToStr(Value));
}

TDateTime TFileRegistry::ReadTime(const std::string& Name, TDateTime Default) {
  return ReadDateValue(*this, Name, Default,
                       [](const std::string& t, TDateTime& v) { return TryStrToTime(t, v); });
}

void TFileRegistry::WriteTime(const std::string& Name, TDateTime Value) {
  WriteDefault(Name, TimeToStr(Value));
}

TDateTime TFileRegistry::ReadDateTime(const std::string& Name, TDateTime Default) {
  return ReadDateValue(*this, Name, Default,
                       [](const std::string& t, TDateTime& v) { return TryStrToDateTime(t, v); });
}

void TFileRegistry::WriteDateTime(const std::string& Name, TDateTime Value) {
  WriteDefault(Name, DateTimeToStr(Value));
}

// The list is emptied first, so old items never mix with the new ones. Default is split in the
// same way as a stored value.
void TFileRegistry::ReadStringList(const std::string& Name, const std::string& Default,
                                   std::vector<std::string>* Items) {
  if (Items == nullptr) return;
  Items->clear();
  std::string text = ReadString(Name, Default);
  // The "|" after the last item ends the list and opens no further item.
  size_t start = 0;
  while (start < text.size()) {
    const size_t bar = text.find('|', start);
    // Text without a closing bar is accepted too: "a|b" gives the same two items as "a|b|".
    if (bar == std::string::npos) {
      Items->push_back(text.substr(start));
      break;
    }
    // Two bars in a row give an empty item: "a||b|" is read as "a", "" and "b".
    Items->push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

void TFileRegistry::WriteStringList(const std::string& Name,
                                    const std::vector<std::string>* Items) {
  if (Items == nullptr) return;
  std::string text;
  // The closing bar keeps a list with one empty item, "|", distinct from an empty list, which is
  // stored as empty text.
  for (const std::string& item : *Items) text += item + "|";
  WriteDefault(Name, text);
}

// Works on the folders on disk and does not look into the cache, so changes not yet written by
// SaveRegistriesList are not part of the copy.
void TFileRegistry::SwitchIniFiles(bool MemoryStickMode) {
  const std::string from = MemoryStickMode ? LocalSettingsFolder() : GlobalSettingsFolder();
  const std::string to = MemoryStickMode ? GlobalSettingsFolder() : LocalSettingsFolder();
  SetHourGlassCursor();
  std::vector<TFileListEntry> files;
  GetFileList(files, from, "", false, true, false, true, true, false);
  // An empty source creates no target folder.
  if (!files.empty()) ForceFolder(to);
  for (const TFileListEntry& file : files)
    CopyFileWithDate(from + "/" + file.Text, to + "/" + file.Text);
  SetDefaultCursor();
}

// Without a cache nothing is owed, which counts as success. With counts of 0, 2 and 5 the first
// file is skipped; if the second fails, the third is still written, the result is false, and the
// next call tries only the second again.
bool TFileRegistry::SaveRegistriesList() {
  if (GlobalIniFileCache == nullptr) return true;
  bool allWritten = true;
  for (const auto& file : GlobalIniFileCache->Files()) {
    if (file->ChangeCount <= 0) continue;
    try {
      // UpdateFile reports its own failure.
      if (!file->UpdateFile()) allWritten = false;
    } catch (...) {
      // Caught inside the loop so that one file's exception does not keep the remaining files from
      // being written.
      ReportCurrentException("TFileRegistry.SaveRegistriesList... " + file->FileName());
      allWritten = false;
    }
  }
  return allWritten;
}
