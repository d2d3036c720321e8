#pragma once
// The participants' records the service's fuzz targets build: order lists and withdrawals.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzSupport.h"
#include "MailServerTblUtils.h"
#include "TransactionTransferUtils.h"

namespace fuzz {

// One order list with fuzzed addresses and message IDs, so imports record something.
inline std::string OrderList(FuzzedDataProvider& in) {
  TTransactionTransfers orders;
  const int count = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < count; ++i) {
    TTransactionTransfer* order = orders.Add();
    order->SetMailMessageMessageID(in.ConsumeRandomLengthString(16));
    order->SetMailMessageFromIdentityID(in.ConsumeBool() ? "2000000002" : "3000000003");
    order->SetMailMessageFromEmailAddress(in.ConsumeRandomLengthString(32));
    order->SetMailMessageToEmailAddress(in.ConsumeRandomLengthString(64));
    order->SetMailMessageToIdentityID(in.ConsumeBool() ? "2000000002" : "3000000003");
    order->SetMailServerPassword(in.ConsumeBool() ? Password : std::string());
  }
  return orders.SaveToString();
}

// A creator's withdrawal of orders by their message IDs.
inline std::string WithdrawalList(FuzzedDataProvider& in) {
  TDeleteItems items;
  const int count = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < count; ++i) items.Add()->SetMessageID(in.ConsumeRandomLengthString(16));
  return items.SaveToString();
}

}  // namespace fuzz
