// The viewer's side of the service protocol: payloads as the service's replies and pushes
// arrive, either raw bytes or messages of any command carrying rows, whole tables, the
// options (sometimes with one byte changed) or anything, handed to the session, which
// answers through a transport that only counts and passes tables and rows to the mirror.
// Afterwards every row of the mirrored tables must still be found by its ID, as the views
// reach rows by ID only.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "GlobalObject.h"
#include "MyEventHandlerUtils.h"
#include "ServiceSession.h"
#include "ServiceTableMirror.h"
#include "ServiceTransport.h"
#include "TableNames.h"

namespace {

class CountingTransport : public TServiceTransport {
 public:
  bool CanSend() const override { return true; }
  int64_t WriteFrame(const std::string& frame) override {
    bytes += frame.size();
    return static_cast<int64_t>(frame.size());
  }
  void Close() override {}
  void SetLoggedIn() override {}
  uint64_t bytes = 0;
};

struct ViewerGlobals {
  fuzz::Globals globals{"1000000042", "Viewer-PC"};
  TGlobal<TMyEventHandler> hub{GlobalEventHub};
};

template <class Table>
void CheckFoundByID(const Table* table, const char* name) {
  for (int i = 0; i < table->Count(); ++i) {
    const std::string& id = table->Items(i)->ID();
    if (!id.empty() && (table->ItemOfID(id) == nullptr || table->IndexOfID(id) < 0)) {
      std::fprintf(stderr, "%s: row %d with ID \"%s\" is not found by it\n", name, i, id.c_str());
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ViewerGlobals* viewer = new ViewerGlobals();
  viewer->globals.Reset();

  FuzzedDataProvider in(data, size);
  CountingTransport transport;
  TServiceTableMirror mirror(&transport);
  TServiceSession session(transport, mirror, &transport);
  int payloads = 0;
  while (in.remaining_bytes() > 0 && payloads++ < 64) {
    if (in.ConsumeBool()) {
      session.HandlePayload(in.ConsumeRandomLengthString(2048));
    } else {
      std::string data = fuzz::MessageData(in);
      session.HandlePayload(
          fuzz::Message(in, std::move(data),
                        {TableName(TTableKind::Transactions), TableName(TTableKind::Connections),
                         TableName(TTableKind::Sockets), TableName(TTableKind::Contacts),
                         TableName(TTableKind::Options)}));
    }
  }
  session.TransportClosed();
  CheckFoundByID(GlobalTransactions, "Transactions");
  CheckFoundByID(GlobalKontakte, "Contacts");
  CheckFoundByID(GlobalConnections, "Connections");
  CheckFoundByID(GlobalSockets, "Sockets");
  return 0;
}
