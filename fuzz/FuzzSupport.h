#pragma once
// What the fuzz targets share: the globals as a run finds them, and the records
// the targets build from the fuzzer's bytes with the system's own writer, so that a run
// reaches past the record reader into what acts on a record: rows and whole tables of the
// four tables, the options, the service values and the daily log, and socket messages of
// any command carrying one of them. Row IDs come from a small pool, so that the row
// updates of one run meet the same rows.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ConnectionsTblUtils.h"
#include "DatamodelGlobals.h"
#include "FoundationGlobals.h"
#include "KontakteTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "ServiceValuesUtils.h"
#include "SocketMessagesUtils.h"
#include "SocketsTblUtils.h"
#include "TagesProtokollTbl.h"
#include "TransactionsTblUtils.h"

namespace fuzz {

inline const std::string Password = "0123456789ABCDEF0123456789ABCDEF";
inline const std::string ServerKey = "FUZZKEY";

// The foundation's and the data model's globals, with options that know the password and
// key above (and admit new participants) under the given identity and workstation name.
struct Globals {
  Globals(const char* identity, const char* serverName) {
    GlobalOptions->SetServicePasswort(Password);
    GlobalOptions->SetServerKey(ServerKey);
    GlobalOptions->SetIdentityID(identity);
    GlobalOptions->SetServerName(serverName);
    GlobalOptions->SetNeueTeilnehmerAutomatischZulassen(true);
    baseOptions = GlobalOptions->SaveToString();
    // With nobody receiving, reports would pile up across runs.
    GlobalProtocolManager->SetReceiver([](std::unique_ptr<TProtocolClass>) {});
  }
  // What a run starts from: these options and empty tables.
  void Reset() const {
    GlobalOptions->LoadCompleteFromString(baseOptions);
    GlobalTransactions->Clear();
    GlobalKontakte->Clear();
    GlobalConnections->Clear();
    GlobalSockets->Clear();
  }
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  std::string baseOptions;
};

// The service's.
inline Globals& ServiceGlobals() {
  static Globals* globals = new Globals("1000000001", "Server");
  return *globals;
}

// The service's own identity and two participants.
inline std::string PickIdentity(FuzzedDataProvider& in) {
  static const char* const Identities[] = {"2000000002", "3000000003", "1000000001"};
  return Identities[in.ConsumeIntegralInRange<int>(0, 2)];
}

// An ID of the pool (one of them also in other case, which a row merge matches) or any text.
inline std::string PickID(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return "id-a";
    case 1:
      return "ID-A";
    case 2:
      return "id-b";
    default:
      return in.ConsumeRandomLengthString(16);
  }
}

template <class Row>
std::string RowRecord(FuzzedDataProvider& in) {
  Row row;
  row.SetID(PickID(in));
  return row.SaveToString();
}

template <class Table>
std::string TableRecord(FuzzedDataProvider& in) {
  Table table;
  const int count = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < count; ++i) table.Add()->SetID(PickID(in));
  return table.SaveToString();
}

// What a message carries: raw bytes or one of the records, sometimes with one byte changed.
inline std::string MessageData(FuzzedDataProvider& in) {
  std::string data;
  switch (in.ConsumeIntegralInRange<int>(0, 11)) {
    case 0:
      data = RowRecord<TTransaction>(in);
      break;
    case 1:
      data = RowRecord<TKontakt>(in);
      break;
    case 2:
      data = RowRecord<TConnection>(in);
      break;
    case 3:
      data = RowRecord<TSocket>(in);
      break;
    case 4:
      data = TableRecord<TTransactions>(in);
      break;
    case 5:
      data = TableRecord<TKontakte>(in);
      break;
    case 6:
      data = TableRecord<TConnections>(in);
      break;
    case 7:
      data = TableRecord<TSockets>(in);
      break;
    case 8:
      data = GlobalOptions != nullptr ? GlobalOptions->SaveToString() : std::string();
      break;
    case 9:
      data = TServiceValues().SaveToString();
      break;
    case 10:
      data = TTagesProtokoll().SaveToString();
      break;
    default:
      return in.ConsumeRandomLengthString(1024);
  }
  if (!data.empty() && in.ConsumeBool()) {
    data[in.ConsumeIntegralInRange<size_t>(0, data.size() - 1)] = in.ConsumeIntegral<char>();
  }
  return data;
}

// A message of any type, command and update action with the right key and password (most
// of the time), fuzzed fields and Data; Parameter1 is a row ID, any text or (given some)
// one of names.
inline std::string Message(FuzzedDataProvider& in, std::string data,
                           std::initializer_list<std::string_view> names = {}) {
  TSocketMessage m;
  m.SetMessageType(static_cast<TMessageType>(in.ConsumeIntegralInRange<int>(0, 3)));
  m.SetCommand(static_cast<TMessageCommand>(in.ConsumeIntegralInRange<int>(0, 90)));
  m.SetUpdateAction(static_cast<TUpdateAction>(in.ConsumeIntegralInRange<int>(0, 3)));
  const int parameter1 = in.ConsumeIntegralInRange<int>(0, names.size() == 0 ? 1 : 2);
  m.SetParameter1(
      parameter1 == 0 ? PickID(in)
      : parameter1 == 1
          ? in.ConsumeRandomLengthString(32)
          : std::string(names.begin()[in.ConsumeIntegralInRange<size_t>(0, names.size() - 1)]));
  m.SetParameter2(in.ConsumeBool() ? ServerKey : in.ConsumeRandomLengthString(8));
  m.SetParameter3(in.ConsumeBool() ? Password : in.ConsumeRandomLengthString(8));
  m.SetIdentityID(PickIdentity(in));
  m.SetFromEmailAddress(in.ConsumeRandomLengthString(32));
  m.SetToIdentityID(PickIdentity(in));
  m.SetData(std::move(data));
  return m.SaveToString();
}

}  // namespace fuzz
