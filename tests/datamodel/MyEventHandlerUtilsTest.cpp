/*
 * Exercises TMyEventHandler, a hub with one callback slot per event and a fire method for each
 * slot. Callers use the fire methods without knowing whether a callback is bound: an empty slot
 * yields a fixed default, a bound one receives the arguments, and its result is handed back. The
 * tests follow a slot through its life, from unbound through bound and rebound to released by
 * UnbindAll. They also cover a throwing callback, which ends up as a report at the global protocol
 * manager.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "ICSUtils.h"
#include "MyEventHandlerUtils.h"
#include "ProtocolUtils.h"

namespace {

TEST(MyEventHandler, UnboundEventsDoNothingAndReturnTheirDefaults) {
  TMyEventHandler hub;
  int sender = 0;
  // The parentheses around the braced value are required: the preprocessor does not treat braces
  // as grouping and would split the macro's arguments at the comma.
  EXPECT_EQ(hub.MainformPosition(&sender), (TMainformPoint{0, 0}));
  // Without a callback the result is -1, not 0, so a caller can tell it from a callback that
  // returned 0.
  EXPECT_EQ(hub.ShellExecuteSimple(&sender, "a", "b"), -1);
  EXPECT_EQ(hub.GetFileName("x", nullptr, "/tmp"), "");
  TMemoryStream* stream = nullptr;
  EXPECT_FALSE(hub.GetSystemImage(&sender, "img", stream));
  EXPECT_FALSE(hub.IsModalFormOpen(&sender));
  hub.UpdateMainView(&sender);
  hub.RestartService(&sender);
  hub.UpdateKontakt(&sender, nullptr, true);
  TSocketRW reader(16);
  uint32_t size = 5;
  hub.ReadBytesStart(reader, size);
  // The size is passed by reference, and an unbound event must leave the caller's value of 5 as it
  // was.
  EXPECT_EQ(size, 5u);
}

// Some fire methods pass the hub as Sender, the others the caller's Sender.
TEST(MyEventHandler, SenderIsTheHubOrTheCallersAsTheEventDefines) {
  TMyEventHandler hub;
  int caller = 0;
  std::vector<std::pair<std::string, void*>> seen;
  // Produces a callback that notes its event name and the sender it received. The name is captured
  // by value, since the parameter is gone once the lambda is returned; the list is captured by
  // reference, so all callbacks append to the same one.
  auto record = [&](std::string name) {
    return [&seen, name](void* sender) { seen.emplace_back(name, sender); };
  };
  hub.OnRestartService = record("RestartService");
  hub.OnSendOptionsToService = record("SendOptionsToService");
  hub.OnShutDown = record("ShutDown");
  hub.OnSaveFiles = record("SaveFiles");
  hub.OnGetTagesProtokoll = record("GetTagesProtokoll");
  hub.OnTagesProtokollIsLoaded = record("TagesProtokollIsLoaded");
  hub.OnTablesAreLoaded = record("TablesAreLoaded");
  hub.OnUpdateMainView = record("UpdateMainView");
  hub.OnResetView = record("ResetView");
  hub.OnUpdateServiceConnectionState = record("UpdateServiceConnectionState");
  hub.OnGetServiceValues = record("GetServiceValues");

  hub.RestartService(&caller);
  hub.SendOptionsToService(&caller);
  hub.ShutDown(&caller);
  hub.SaveFiles(&caller);
  hub.GetTagesProtokoll(&caller);
  hub.TagesProtokollIsLoaded(&caller);
  hub.TablesAreLoaded(&caller);
  hub.UpdateMainView(&caller);
  hub.ResetView(&caller);
  hub.UpdateServiceConnectionState(&caller);
  hub.GetServiceValues(&caller);

  // The entries stand in the order of the calls above, so the comparison also shows that each
  // callback ran during its fire call. The first six events report the hub as sender, the last
  // five the caller.
  const std::vector<std::pair<std::string, void*>> expected = {
      {"RestartService", &hub},     {"SendOptionsToService", &hub},
      {"ShutDown", &hub},           {"SaveFiles", &hub},
      {"GetTagesProtokoll", &hub},  {"TagesProtokollIsLoaded", &hub},
      {"TablesAreLoaded", &caller}, {"UpdateMainView", &caller},
      {"ResetView", &caller},       {"UpdateServiceConnectionState", &caller},
      {"GetServiceValues", &caller}};
  EXPECT_EQ(seen, expected);
}

TEST(MyEventHandler, ArgumentsPassThroughAndByReferenceArgumentsCanBeChanged) {
  TMyEventHandler hub;
  hub.OnMainformPosition = [&](void* sender) {
    // The call below passes a null sender, yet the callback sees the hub: MainformPosition puts
    // itself in as the sender.
    EXPECT_EQ(sender, &hub);
    return TMainformPoint{120, -4};
  };
  hub.OnShellExecuteSimple = [](void*, const std::string& file, const std::string& param) {
    return static_cast<int32_t>(file.size() + param.size());
  };
  TKontakt* seenKontakt = nullptr;
  bool seenDelete = false;
  hub.OnUpdateKontakt = [&](void*, TKontakt* k, bool del) {
    seenKontakt = k;
    seenDelete = del;
  };
  hub.OnReadBytesRead = [](TSocketRW&, uint32_t& position) { position += 10; };
  uint32_t clicked = 0;
  // The picker gets a second callback as an argument and calls it with the chosen colour. The XOR
  // flips the top byte, so 0xFF102030 arrives as 0x00102030, which shows that the value made the
  // whole way there and back.
  hub.OnGetColorPicker = [](void*, uint32_t color, TMyEventHandler::TOnClickColor onClick) {
    onClick(nullptr, color ^ 0xFF000000u);
  };

  EXPECT_EQ(hub.MainformPosition(nullptr), (TMainformPoint{120, -4}));
  EXPECT_EQ(hub.ShellExecuteSimple(nullptr, "abc", "de"), 5);
  // Just an address that serves as a recognisable pointer value. It is compared but never
  // dereferenced, so no real contact object is needed.
  auto* fakeKontakt = reinterpret_cast<TKontakt*>(&clicked);
  hub.UpdateKontakt(nullptr, fakeKontakt, true);
  EXPECT_EQ(seenKontakt, fakeKontakt);
  EXPECT_TRUE(seenDelete);
  TSocketRW reader(16);
  uint32_t position = 7;
  hub.ReadBytesRead(reader, position);
  // The callback adds 10 to the position through the reference: 7 becomes 17 in the caller's
  // variable.
  EXPECT_EQ(position, 17u);
  hub.GetColorPicker(nullptr, 0xFF102030u, [&](void*, uint32_t c) { clicked = c; });
  EXPECT_EQ(clicked, 0x00102030u);
}

TEST(MyEventHandler, LaterBindingReplacesTheEarlierOne) {
  TMyEventHandler hub;
  int first = 0, second = 0;
  // A slot holds a single callback. Assigning again drops the earlier one, so two parts of a
  // program cannot both listen to the same event through one slot.
  hub.OnUpdateMainBar = [&](void*) { ++first; };
  hub.OnUpdateMainBar = [&](void*) { ++second; };
  hub.UpdateMainBar(nullptr);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// Whoever bound the hub unbinds it with one call when it goes away; nothing stays bound.
TEST(MyEventHandler, UnbindAllLeavesEverySlotUnbound) {
  TMyEventHandler hub;
  int calls = 0;
  // The chosen slots differ in parameters and result type, so UnbindAll has to reach more than the
  // plain sender events. Afterwards the defaults are back: point 0,0 instead of 3,4, and false
  // instead of true.
  hub.OnUpdateMainView = [&](void*) { ++calls; };
  hub.OnMainformPosition = [](void*) { return TMainformPoint{3, 4}; };
  hub.OnUpdateKontakt = [&](void*, TKontakt*, bool) { ++calls; };
  hub.OnIsModalFormOpen = [](void*) { return true; };
  hub.OnReadBytesEnd = [&](void*) { ++calls; };
  hub.UnbindAll();
  hub.UpdateMainView(nullptr);
  hub.UpdateKontakt(nullptr, nullptr, false);
  hub.ReadBytesEnd(nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(hub.MainformPosition(nullptr), (TMainformPoint{0, 0}));
  EXPECT_FALSE(hub.IsModalFormOpen(nullptr));
}

// A throwing callback is reported and the default returned: a fire method never throws.
TEST(MyEventHandler, ACallbacksExceptionIsReportedNotPassedOn) {
  // Must exist before the next statement, which goes through the GlobalProtocolManager pointer to
  // attach the report handler.
  TGlobal<TProtocolManager> manager{GlobalProtocolManager};
  std::vector<std::string> reports;
  // The handler receives ownership of the report, which is destroyed when the handler returns; the
  // text is therefore copied into the list.
  GlobalProtocolManager->SetOnSendProtocol(
      [&](TProtocolManager&, std::unique_ptr<TProtocolClass> r) { reports.push_back(r->Text); });
  TMyEventHandler hub;
  // The result type has to be written out, because a lambda whose body only throws would be
  // deduced as returning void and would not fit this slot.
  hub.OnIsModalFormOpen = [](void*) -> bool { throw std::runtime_error("kaputt"); };
  hub.OnUpdateMainView = [](void*) { throw std::runtime_error("weg"); };
  EXPECT_FALSE(hub.IsModalFormOpen(nullptr));
  EXPECT_NO_THROW(hub.UpdateMainView(nullptr));
  ASSERT_EQ(reports.size(), 2u);
  // A report consists of the class and method name, three dots and a blank, then the exception's
  // text. The method name tells which event failed.
  EXPECT_EQ(reports[0], "TMyEventHandler.IsModalFormOpen... kaputt");
  EXPECT_EQ(reports[1], "TMyEventHandler.UpdateMainView... weg");
}

}  // namespace
