#pragma once
// What the viewer's main window needs of its program, for tests that build the window alone:
// a private data and program folder and the globals the window reads, built in the
// program's order and torn down in reverse; and stub views that stand in for the real ones.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ActionUtils.h"
#include "ColorUtilsFMX.h"
#include "ConnectionTarget.h"
#include "DatamodelGlobals.h"
#include "FileHandlerUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "LangUtils.h"
#include "MainFrm.h"
#include "MenuManagerUtils.h"
#include "MyEventHandlerUtils.h"
#include "TestFolder.h"
#include "ViewBase.h"

class TViewerTestProgram {
 public:
  TViewerTestProgram() : folder_("velmaris-viewer") {
    std::filesystem::create_directories(folder_ / "program/Images");
    // The icons the program folder holds when installed.
    std::filesystem::copy(VELMARIS_SOURCE_DIR "/dist/16x16", folder_ / "program/Images/16x16",
                          std::filesystem::copy_options::recursive);
    platform::SetDataFolder(folder_ / "data");
    platform::SetProgramFolder(folder_ / "program");
    foundation_ = std::make_unique<TFoundationGlobals>();
    datamodel_ = std::make_unique<TDatamodelGlobals>();
    colorItems_ = std::make_unique<TGlobal<TColorItems>>(GlobalColorItemsFMX);
    eventHub_ = std::make_unique<TGlobal<TMyEventHandler>>(GlobalEventHub);
    // The toolkit's menu and action factories, through which the main window builds its own.
    menuDrawHelper_ =
        std::make_unique<TGlobal<TMenuItemOwnerDrawHelper>>(GlobalMenuItemOwnerDrawHelper);
    menuManager_ = std::make_unique<TGlobal<TMenuManager>>(GlobalMenuManager);
    actionManager_ = std::make_unique<TGlobal<TActionManager>>(GlobalActionManager);
    InitViewerConnectionTarget({});
  }
  ~TViewerTestProgram() {
    InitViewerConnectionTarget({});
    actionManager_.reset();
    menuManager_.reset();
    menuDrawHelper_.reset();
    eventHub_.reset();
    colorItems_.reset();
    datamodel_.reset();
    foundation_.reset();
    platform::SetDataFolder("");
    platform::SetProgramFolder("");
  }
  TViewerTestProgram(const TViewerTestProgram&) = delete;
  TViewerTestProgram& operator=(const TViewerTestProgram&) = delete;

  std::filesystem::path Root() const { return folder_.Path(); }

  // A translation table that shows each of these texts as it stands.
  void LoadCaptions(std::initializer_list<const char*> texts) const {
    const std::filesystem::path file =
        std::filesystem::path(folder_.Path()) / "program" / "Lang.txt";
    {
      std::ofstream out(file);
      out << "Test\n";
      for (const char* text : texts) out << text << "|" << text << "\n";
    }
    GlobalLangManager->LoadFromFile(file.string());
  }

 private:
  TTestFolder folder_;
  std::unique_ptr<TFoundationGlobals> foundation_;
  std::unique_ptr<TDatamodelGlobals> datamodel_;
  std::unique_ptr<TGlobal<TColorItems>> colorItems_;
  std::unique_ptr<TGlobal<TMyEventHandler>> eventHub_;
  std::unique_ptr<TGlobal<TMenuItemOwnerDrawHelper>> menuDrawHelper_;
  std::unique_ptr<TGlobal<TMenuManager>> menuManager_;
  std::unique_ptr<TGlobal<TActionManager>> actionManager_;
};

// Lets the event loop run for a while (fades, deferred calls).
inline void RunEventLoop(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until the condition holds or the time is up; whether it holds.
template <class F>
bool WaitUntil(F&& condition, int timeoutMs = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    RunEventLoop(5);
  }
  return true;
}

// What the stub views were asked, in order, as "<view>:<call>".
struct TStubViewLog {
  std::vector<std::string> Calls;
  int Built = 0;
  int Live = 0;
  void Clear() { Calls.clear(); }
};

// A view that only records what the main form asks of it, and shows its name.
class TStubView : public TViewBase {
 public:
  TStubView(QWidget* parent, std::string name, TStubViewLog& log)
      : TViewBase(parent), name_(std::move(name)), log_(log) {
    ++log_.Built;
    ++log_.Live;
  }
  ~TStubView() override { --log_.Live; }

  const std::string& Name() const { return name_; }
  void UpdateView() override { Note("UpdateView"); }
  void UpdateListe() override { Note("UpdateListe"); }
  void Refresh() override { Note("Refresh"); }
  void RefreshView(void*) override { Note("RefreshView"); }
  void HandleKey(uint16_t& key, Qt::KeyboardModifiers) override {
    Note("HandleKey " + std::to_string(key));
  }
  void OnResize() override { Note("OnResize"); }
  void Drucken() override { Note("Drucken"); }
  void RepaintList() override { Note("RepaintList"); }
  void AddItem(const TProtocolItem&) override { Note("AddItem"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xF7, 0xF9, 0xFC));
    painter.setPen(QColor(0x1F, 0x49, 0x7D));
    QFont font("Calibri");
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString("Ansicht " + name_));
  }

 private:
  void Note(const std::string& call) { log_.Calls.push_back(name_ + ":" + call); }
  std::string name_;
  TStubViewLog& log_;
};

inline TViewFactories StubViewFactories(TStubViewLog& log) {
  TViewFactories factories;
  for (const char* name : {"Transaktionen", "Kontakte", "Verbindungen", "Sockets", "Einstellungen",
                           "Dienst", "Protokoll"})
    factories[name] = [&log, name](QWidget* parent) {
      return std::make_unique<TStubView>(parent, name, log);
    };
  return factories;
}

// The shipped translation table, as the installed program reads it.
inline void LoadMainFormCaptions(const TViewerTestProgram&) {
  GlobalLangManager->LoadFromFile(VELMARIS_SOURCE_DIR "/dist/Lang.txt");
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the quit looked like at the moment the connection was closed.
struct DisconnectSnapshot {
  bool timersActive = false;
  bool colorsSaved = false;
  std::string writtenIni;
};

// The main window with the seams that reach outside it made observable.
class TTestMainWindow : public TfrmMain {
 public:
  explicit TTestMainWindow(TViewFactories views = {}, TEditWindowFactories editors = {})
      : TfrmMain(std::move(views), std::move(editors)) {}
  bool trayAvailable = true;
  bool connected = false;      // at TCP level
  bool realConnected = false;  // logged in
  int disconnects = 0;
  std::optional<DisconnectSnapshot> disconnect;
  std::vector<std::string> connects;
  std::vector<std::string> sounds;

 protected:
  bool TrayAvailable() const override { return trayAvailable; }
  void DisconnectService() override {
    ++disconnects;
    connected = false;
    DisconnectSnapshot snapshot;
    snapshot.timersActive = TimerSave->isActive() && TimerConnectToService->isActive();
    snapshot.colorsSaved = std::filesystem::exists(DatabaseFolder + "/ColorItemsMain.bin");
    snapshot.writtenIni = ReadWholeFile(ViewerIniWrittenFileName());
    disconnect = snapshot;
  }
  bool ServiceConnected() const override { return connected; }
  bool ServiceRealConnected() const override { return realConnected; }
  void ConnectToService(const std::string& ip, int32_t port) override {
    connects.push_back(ip + ":" + std::to_string(port));
  }
  void InitialisizeServiceConnection() override {}
  void PlaySoundFile(const std::string& fileName) override { sounds.push_back(fileName); }
};
