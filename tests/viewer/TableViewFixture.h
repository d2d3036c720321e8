/*
 * Gives a table-view test a hub whose handlers append to one event list, and a print manager that
 * notes the report, row IDs and search text instead of printing. The constructor installs both
 * over the globals; a test then builds a view in the host window, selects rows or clicks a button,
 * and compares the recorded events, print calls and prompt questions with what it expects. The
 * hub's handlers capture the fixture, so they may be called only while it lives.
 */
#pragma once
// A table view in a window of the main form's size, over the program's globals, with the
// hub's events, the prompt's questions and the print calls recorded.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "LangUtils.h"
#include "MyEventHandlerUtils.h"
#include "PrintManagerFMXUtils.h"
#include "Screenshot.h"
#include "ScriptedPrompt.h"
#include "SocketsTblUtils.h"
#include "TransactionsTblUtils.h"
#include "ViewerTestProgram.h"
#include "Views/TableViewBase.h"

// One event raised on the hub: its name, the row's ID and the delete flag.
struct THubEvent {
  std::string Name;
  std::string ID;
  bool Delete = false;
  // Lets a test compare the whole event list at once, so that a missing, extra or misordered event
  // fails too.
  bool operator==(const THubEvent&) const = default;
};
// gtest prints the events through this when a comparison fails, for example UpdateSocket(17,
// delete).
inline std::ostream& operator<<(std::ostream& out, const THubEvent& e) {
  return out << e.Name << "(" << e.ID << (e.Delete ? ", delete" : "") << ")";
}

class TRecordingPrintManager : public TPrintManager {
 public:
  struct TCall {
    std::string Report;
    std::vector<std::string> IDs;
    std::string Suchtext;
  };
  std::vector<TCall> Calls;
  std::string PrintTransaktionen(const TFilterRecords& r, const std::string& s) override {
    return Record("Transaktionen", r, s);
  }
  std::string PrintConnections(const TFilterRecords& r, const std::string& s) override {
    return Record("Connections", r, s);
  }
  std::string PrintSockets(const TFilterRecords& r, const std::string& s) override {
    return Record("Sockets", r, s);
  }

 private:
  // Copies the IDs out of the rows, so a recorded call can still be compared after the tables have
  // changed.
  std::string Record(const std::string& report, const TFilterRecords& rows, const std::string& s) {
    TCall call{report, {}, s};
    for (const TFilterRecord& r : rows) {
      // Every entry handed to a report must point at a live row of its table.
      EXPECT_NE(r.VisibleCollectionItem(), nullptr);
      call.IDs.emplace_back(r.ID());
    }
    Calls.push_back(call);
    return {};
  }
};

class TableViewFixture : public ::testing::Test {
 protected:
  // The members are built before this body runs, the program first, so the globals used here exist
  // by then.
  TableViewFixture() {
    GlobalLangManager->LoadFromFile(VELMARIS_SOURCE_DIR "/dist/Lang.txt");
    previousPrint_ = GlobalPrintManager;
    GlobalPrintManager = &print;
    TMyEventHandler& hub = *GlobalEventHub;
    hub.OnEditTransaktion = [this](void*, TTransaction* t) { Raise("EditTransaktion", t->ID()); };
    hub.OnCloseFireMonkeyFormEditTransaktion = [this](void*, TTransaction* t) {
      Raise("CloseEdit", t->ID());
    };
    hub.OnUpdateTransaction = [this](void*, TTransaction* t, bool d) {
      Raise("UpdateTransaction", t->ID(), d);
    };
    hub.OnUpdateConnection = [this](void*, TConnection* c, bool d) {
      Raise("UpdateConnection", c->ID(), d);
    };
    hub.OnConnectionDisconnect = [this](void*, TConnection* c) {
      Raise("ConnectionDisconnect", c->ID());
    };
    hub.OnUpdateSocket = [this](void*, TSocket* s, bool d) { Raise("UpdateSocket", s->ID(), d); };
    hub.OnSocketDisconnect = [this](void*, TSocket* s) { Raise("SocketDisconnect", s->ID()); };
    hub.OnSendOptionsToService = [this](void*) { Raise("SendOptionsToService", ""); };
    // No picker opens: the view's callback is kept, and a test plays the user's choice by calling
    // it with a colour.
    hub.OnGetColorPicker = [this](void*, uint32_t color, TMyEventHandler::TOnClickColor click) {
      Raise("GetColorPicker", std::to_string(color));
      colorClick = std::move(click);
    };
    host.resize(1284, 822);
  }
  // Runs before the members are destroyed, so the global never points at a dead recorder.
  ~TableViewFixture() override { GlobalPrintManager = previousPrint_; }

  void Raise(const std::string& name, const std::string& id, bool del = false) {
    events.push_back({name, id, del});
  }
  // Selects exactly these rows of the list (by ID).
  void Select(TTableViewBase& view, const std::vector<std::string>& ids) {
    // Works on the model alone and does not itself call OnRowClick, which a test has to do when
    // the view must react to a click.
    TMultiListModel& model = view.MultiList->Model();
    model.ClearSelections();
    for (const std::string& id : ids) model.SetSelected(model.IndexOfID(id), true);
  }
  static std::vector<std::string> ListIDs(TTableViewBase& view) {
    std::vector<std::string> ids;
    const TMultiListModel& model = view.MultiList->Model();
    for (int i = 0; i < model.Count(); ++i) ids.emplace_back(model.Row(i).ID());
    return ids;
  }
  // Emits the signal directly, without a mouse event, so Qt's own check for a disabled or hidden
  // widget is bypassed.
  static void Click(TButtonControl* button) { emit button->Rectangle->clicked(); }
  void Shoot(const std::string& name) {
    host.show();
    // Lets the pending show, layout and paint events run before the picture is taken.
    QApplication::processEvents();
    SaveScreenshot(host, name);
  }

  // Declared first and so destroyed last: the host window and the views parented to it go while
  // the program's globals still exist.
  TViewerTestProgram program;
  TScriptedPrompt prompt;
  TRecordingPrintManager print;
  std::vector<THubEvent> events;
  TMyEventHandler::TOnClickColor colorClick;
  QWidget host;

 private:
  TPrintManager* previousPrint_ = nullptr;
};
