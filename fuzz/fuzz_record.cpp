// Arbitrary bytes as a table of rows (with a child list) and as a nested object: the
// record reader faces unauthenticated peers, so nothing here may crash, leak or overread.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "StreamClasses.h"

namespace {

enum TFuzzState : int32_t { StateA, StateB };
// Indexed by TFuzzState, so StateNames[1] is the name of StateB; a new enumerator needs its name
// at the same position.
const char* const StateNames[] = {"StateA", "StateB"};

class TFuzzChild : public TVisibleCollectionItem {
  STORED_CLASS(TFuzzChild)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;

 private:
  std::string FName;
  std::string FWide;
};
STORED_TABLE(TFuzzChild, TVisibleCollectionItem, STORED(Ansi, Name), STORED(Unicode, Wide))

class TFuzzChildren : public TCollectionOf<TFuzzChild> {
  STORED_CLASS(TFuzzChildren)
};
STORED_TABLE(TFuzzChildren, TVisibleCollection)

class TFuzzRow : public TVisibleCollectionItem {
  STORED_CLASS(TFuzzRow)
 public:
  explicit TFuzzRow(TStreamableCollection* list = nullptr)
      : TVisibleCollectionItem(list), FChildren(std::make_unique<TFuzzChildren>()) {
    // The initialiser list has already created the list, so the dereference has an object to work
    // on.
    Watch(*FChildren);
  }

 private:
  int32_t FCount = 0;
  TFuzzState FState = StateA;
  double FWhen = 0;
  int64_t FBig = 0;
  std::string FData;
  std::unique_ptr<TFuzzChildren> FChildren;
  // Listed behind Children in the table below, so a row still has a plain field to read after its
  // nested list.
  std::string FAfter;
};
STORED_TABLE(TFuzzRow, TVisibleCollectionItem, STORED(Integer, Count),
             STORED_ENUM(Enumeration, State, StateNames), STORED(Float, When), STORED(Int64, Big),
             STORED(Bytes, Data), STORED(List, Children), STORED(Ansi, After))

class TFuzzRows : public TCollectionOf<TFuzzRow> {
  STORED_CLASS(TFuzzRows)
};
STORED_TABLE(TFuzzRows, TVisibleCollection)

class TFuzzInner : public TStreamableClass {
  STORED_CLASS(TFuzzInner)

 private:
  std::string FText;
  TStringList FLines;
  TMemoryStream FBlob;
};
STORED_TABLE(TFuzzInner, TStreamableClass, STORED(Ansi, Text), STORED(Strings, Lines),
             STORED(Stream, Blob))

class TFuzzMessage : public TStreamableClass {
  STORED_CLASS(TFuzzMessage)
 public:
  // Both nested objects exist from construction on, so a fresh message holds no null pointer
  // before its first load.
  TFuzzMessage() : FInner(std::make_unique<TFuzzInner>()), FRows(std::make_unique<TFuzzRows>()) {}

 private:
  bool FFlag = false;
  std::unique_ptr<TFuzzInner> FInner;
  std::unique_ptr<TFuzzRows> FRows;
  std::string FTail;
};
STORED_TABLE(TFuzzMessage, TStreamableClass, STORED(Boolean, Flag), STORED(Object, Inner),
             STORED(List, Rows), STORED(Unicode, Tail))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A view without a copy; the table and the message below both read this same input from its
  // beginning.
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TFuzzRows rows;
  if (rows.LoadFromString(bytes)) {
    // What loads must write again and load to the same bytes.
    std::string again = rows.SaveToString();
    TFuzzRows copy;
    // The second writing is compared with the first, not with the input, since fuzzed bytes that
    // load need not be in the form SaveToString writes. The trap ends the process, which the
    // fuzzer reports as a crash.
    if (!copy.LoadFromString(again) || copy.SaveToString() != again) __builtin_trap();
  }
  TFuzzMessage message;
  // The result is ignored on purpose: whatever state a refused or partial load leaves behind must
  // still be writable by the SaveToString that follows.
  message.LoadFromString(bytes);
  (void)message.SaveToString();
  return 0;
}
