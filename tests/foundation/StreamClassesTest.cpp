/*
 * Tests streamed objects whose property tables drive saving, loading, copying and sorting, and
 * pins the record bytes as well as the behaviour around them. Small test classes declare tables,
 * are filled through setters or fields, go out through SaveToStream, SaveToString or SaveToFile,
 * and come back into a second object for comparison. The StreamClassesTest fixture holds the
 * protocol and Speicher managers and collects protocol messages in reports; StoredFilesTest adds a
 * temporary folder. Several tests damage a good record at a computed offset, so they depend on the
 * layout the golden tests pin.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "FilesAndFoldersUtils.h"
#include "GlobalObject.h"
#include "MachineUtils.h"
#include "ProtocolUtils.h"
#include "SpeicherUtils.h"
#include "StreamClasses.h"
#include "TestFolder.h"

namespace {

// Builds a string from numbers so that expected records can hold zero bytes and values above 0x7F.
// A plain string literal converted to std::string would stop at its first zero byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Copies the value in the machine's own byte order. The golden records put the low byte first, as
// in 0F 00 00 00 for 15, so the comparisons hold on a little-endian machine.
std::string Int32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// ---- classes under test ----

class TText : public TStreamableClass {
  STORED_CLASS(TText)
 public:
  const std::string& Text() const { return FText; }
  // Going through SetField rather than a plain assignment is what raises the change notice that
  // the tests count.
  void SetText(const std::string& v) { SetField(FText, v); }

 private:
  std::string FText;
};
// The table fixes the record: fields of the base class come first, then these entries in the order
// written. An entry gives the kind used on the record and the field's name without its leading F,
// so reordering entries changes the bytes and renaming a field means renaming its entry.
STORED_TABLE(TText, TStreamableClass, STORED(Ansi, Text))

// The same class one version later: two more properties.
class TTextV2 : public TStreamableClass {
  // Its table starts with the same entry as TText, and the new ones are appended. That keeps the
  // common prefix of both records identical, which the tests for older and newer records need.
  STORED_CLASS(TTextV2)
 public:
  std::string FText;
  // A default other than zero, so a test can tell a field the load left alone from one that was
  // read as zero or cleared.
  int32_t FExtra = 7;
  std::string FMore = "default";
};
STORED_TABLE(TTextV2, TStreamableClass, STORED(Ansi, Text), STORED(Integer, Extra),
             STORED(Ansi, More))

enum TColour : int32_t { Red, Green, Blue };
// Indexed by the enum's value, so the order must follow TColour. The record itself carries the
// number, not the name: Blue goes out as 2.
const char* const ColourNames[] = {"Red", "Green", "Blue"};

// One field for each kind used in its table, so a single record shows all their widths. The fields
// are public and written directly, without change notices.
class TKinds : public TStreamableClass {
  STORED_CLASS(TKinds)
 public:
  TKinds() : FNested(std::make_unique<TText>()) { Watch(*FNested); }
  bool FFlag = false;
  float FSingle = 0;
  double FWhen = 0;
  int64_t FBig = 0;
  TColour FColour = Red;
  uint32_t FSet = 0;
  std::string FAnsi, FWide, FRaw;
  // May be null. A null object writes nothing at all, not even an end word, so a reader must also
  // have it null or the fields behind it would be read from the wrong place.
  std::unique_ptr<TText> FNested;
  TStringList FLines;
  TMemoryStream FBlob;
};
STORED_TABLE(TKinds, TStreamableClass, STORED(Boolean, Flag), STORED(Float, Single),
             STORED(Float, When), STORED(Int64, Big), STORED_ENUM(Enumeration, Colour, ColourNames),
             STORED(Set, Set), STORED(Ansi, Ansi), STORED(Unicode, Wide), STORED(Bytes, Raw),
             STORED(Object, Nested), STORED(Strings, Lines), STORED(Stream, Blob))

class TEmptyRow : public TVisibleCollectionItem {
  STORED_CLASS(TEmptyRow)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;
};
// No entries of its own, so its record consists purely of the fields inherited from the row base
// class.
STORED_TABLE(TEmptyRow, TVisibleCollectionItem)

class TChild : public TVisibleCollectionItem {
  STORED_CLASS(TChild)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { SetField(FName, v); }

 private:
  std::string FName;
};
STORED_TABLE(TChild, TVisibleCollectionItem, STORED(Ansi, Name))

class TChildren : public TCollectionOf<TChild> {
  STORED_CLASS(TChildren)
};
STORED_TABLE(TChildren, TVisibleCollection)

class TRow : public TVisibleCollectionItem {
  STORED_CLASS(TRow)
 public:
  // The list may be null, which lets tests build a row that stands alone and load, assign or merge
  // into it.
  explicit TRow(TStreamableCollection* list = nullptr)
      : TVisibleCollectionItem(list), FChildren(std::make_unique<TChildren>()) {
    // Links the child list to this row, so an added or edited child also counts as a change of the
    // row and travels on to the list that holds it.
    Watch(*FChildren);
  }
  int32_t Count() const { return FCount; }
  void SetCount(int32_t v) { SetField(FCount, v); }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { SetField(FName, v); }
  double Amount() const { return FAmount; }
  void SetAmount(double v) { SetField(FAmount, v); }
  // Dereferences without a check; the constructor always creates the list and no code in this
  // class resets it.
  TChildren& Children() { return *FChildren; }

 private:
  int32_t FCount = 0;
  std::string FName;
  double FAmount = 0;
  std::unique_ptr<TChildren> FChildren;
};
STORED_TABLE(TRow, TVisibleCollectionItem, STORED(Integer, Count), STORED(Ansi, Name),
             STORED(Float, Amount), STORED(List, Children))

class TRows : public TCollectionOf<TRow> {
  STORED_CLASS(TRows)
};
STORED_TABLE(TRows, TVisibleCollection)

// A list whose whole loads reuse its rows in place (TChild keeps only stored fields).
class TReusedChildren : public TCollectionOf<TChild> {
  STORED_CLASS(TReusedChildren)
 public:
  // Makes a load into a filled list write over the row objects already there. Whatever the record
  // doesn't supply must then be put back to a new row's state, which the reload tests check field
  // by field.
  bool ReusesRowsOnLoad() const override { return true; }
};
STORED_TABLE(TReusedChildren, TVisibleCollection)

// Captures the event protocol's reports.
class StreamClassesTest : public ::testing::Test {
 protected:
  // The members below are constructed before this body runs, so the protocol manager's holder is
  // already built when the receiver is set. The receiver captures this and keeps only the text of
  // a record.
  StreamClassesTest() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  std::vector<std::string> reports;
};

// Uses EXPECT_TRUE because the fatal ASSERT macros can't be used in a function that returns a
// value. After a failed save the caller still gets whatever bytes the stream holds.
std::string Save(const TStreamableClass& o) {
  TMemoryStream s;
  EXPECT_TRUE(o.SaveToStream(s));
  return s.TakeBytes();
}

// ---- golden layouts ----

TEST_F(StreamClassesTest, SmallObjectIsFifteenBytes) {
  TText o;
  o.SetText("abc");
  // Four words of layout in 15 bytes: the end position 15, the inherited Integer1 as 0, the text
  // length 3, then the three letters, so 4 + 4 + 4 + 3.
  EXPECT_EQ(Save(o), Bytes({0x0F, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));
  EXPECT_EQ(o.Size(), 11);  // the estimate leaves out the end word

  // The end word is an absolute stream position, not a length. Written behind 100 other bytes, the
  // same 15-byte record ends at 115 and must say so.
  TMemoryStream at100;
  WriteZeroBytesToStream(at100, 100);
  ASSERT_TRUE(o.SaveToStream(at100));
  EXPECT_EQ(at100.Bytes().substr(100, 4), Int32(115));
  EXPECT_EQ(at100.Position(), 115u);
}

TEST_F(StreamClassesTest, EmptyTableRowIsOneHundredAndOneBytes) {
  TEmptyRow row;
  // GUID and ID are random in a new row, so they are set to fixed text of the usual 32 characters
  // to make the bytes predictable.
  row.SetGUID(std::string(32, 'A'));
  row.SetID(std::string(32, 'B'));
  row.SetIntegerA(5);
  row.SetIntegerB(6);
  row.SetMarked(true);
  row.SetUserColor(0x112233);
  row.SetImageIndex(-1);
  TMemoryStream s;
  ASSERT_TRUE(row.SaveToStream(s));
  // In order: end word, IntegerA, Version with its length, GUID, ID, IntegerB, Marked as a full
  // 4-byte integer, UserColor and ImageIndex. Seven plain words make 28 bytes, Version takes 5 and
  // the two identities 36 each, less the end word already counted among the seven: 28 + 5 + 72 =
  // 105 would be wrong by one word, as only six are plain, giving 24 + 5 + 72 = 101.
  std::string expected = Int32(101) + Int32(5) + Int32(1) + "1" + Int32(32) + std::string(32, 'A') +
                         Int32(32) + std::string(32, 'B') + Int32(6) + Int32(1) + Int32(0x112233) +
                         Int32(-1);
  EXPECT_EQ(s.Bytes(), expected);
}

TEST_F(StreamClassesTest, EveryKindHasItsWidth) {
  TKinds o;
  o.FFlag = true;
  o.FSingle = 1.5f;
  o.FWhen = 45000.25;
  o.FBig = -2;
  o.FColour = Blue;
  o.FSet = 0x5;
  // Seven characters but more bytes in UTF-8. On the record this kind takes one byte per
  // character: ü is FC, ß is DF and the euro sign is 80, so the count is 7.
  o.FAnsi = "Grüße €";
  o.FWide = "Ω";
  o.FRaw = Bytes({0xFF, 0x00, 0x80});
  o.FNested->SetText("n");
  o.FLines.SetText("x\r\ny");
  o.FBlob.Write("\x01\x02", 2);
  // The float field is written as an 8-byte double too, so the expected bytes come from a double.
  // 1.5 and 45000.25 are exact in binary, which allows comparing with EXPECT_EQ.
  double single = 1.5, when = 45000.25;
  int64_t big = -2;
  // The leading zero only reserves room for the end word, which is filled in once the total length
  // is known. The Unicode count is in 16-bit units: Ω is one unit, stored as A9 03.
  std::string expected = Int32(0) /*end*/ + Int32(0) + Int32(1) +
                         std::string(reinterpret_cast<char*>(&single), 8) +
                         std::string(reinterpret_cast<char*>(&when), 8) +
                         std::string(reinterpret_cast<char*>(&big), 8) + Int32(2) + Int32(5) +
                         Int32(7) + Bytes({'G', 'r', 0xFC, 0xDF, 'e', ' ', 0x80}) + Int32(1) +
                         Bytes({0xA9, 0x03}) + Int32(3) + Bytes({0xFF, 0x00, 0x80});
  // The nested record's end word is an absolute position too.
  expected += Int32(static_cast<int32_t>(expected.size()) + 13) + Int32(0) + Int32(1) + "n";
  // The string list was given "x\r\ny" but is written with a line break after its last line as
  // well, which makes 6 characters instead of 4.
  expected += Int32(6) + "x\r\ny\r\n" + Int32(2) + "\x01\x02";
  // Replaces the reserved first word. The temporary string lives until the end of the statement,
  // so its data pointer is still valid during the copy.
  std::memcpy(expected.data(), Int32(static_cast<int32_t>(expected.size())).data(), 4);
  std::string saved = Save(o);
  EXPECT_EQ(saved, expected);

  TKinds back;
  ASSERT_TRUE(back.LoadFromString(saved));
  EXPECT_TRUE(back.FFlag);
  EXPECT_EQ(back.FSingle, 1.5f);
  EXPECT_EQ(back.FWhen, 45000.25);
  EXPECT_EQ(back.FBig, -2);
  EXPECT_EQ(back.FColour, Blue);
  EXPECT_EQ(back.FSet, 5u);
  EXPECT_EQ(back.FAnsi, "Grüße €");
  EXPECT_EQ(back.FWide, "Ω");
  EXPECT_EQ(back.FRaw, o.FRaw);
  EXPECT_EQ(back.FNested->Text(), "n");
  EXPECT_EQ(back.FLines.Text(), "x\r\ny\r\n");
  EXPECT_EQ(back.FBlob.Bytes(), "\x01\x02");
}

TEST_F(StreamClassesTest, AnsiLosesWhatUnicodeKeeps) {
  TKinds o;
  o.FAnsi = "Ω";
  o.FWide = "Ω";
  TKinds back;
  ASSERT_TRUE(back.LoadFromString(o.SaveToString()));
  // The one-byte text kind has no place for Ω, so a question mark is stored and the original can't
  // be recovered on loading. The Unicode field beside it shows that only this kind loses the
  // character.
  EXPECT_EQ(back.FAnsi, "?");
  EXPECT_EQ(back.FWide, "Ω");
}

TEST_F(StreamClassesTest, AnsiTextComesBackWhereverItsOnlyNonAsciiByteStands) {
  // The reader checks eight bytes a step, then the rest one by one.
  for (size_t length : {1u, 7u, 8u, 9u, 16u, 23u}) {
    for (size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      // Replaces one character by two UTF-8 bytes, so the text has length characters but length +
      // 1 bytes, while the record holds length bytes again.
      text.replace(at, 1, "\xC3\xA4");  // UTF-8 "ä", one byte on the record
      SCOPED_TRACE(text);
      TKinds o;
      o.FAnsi = text;
      TKinds back;
      ASSERT_TRUE(back.LoadFromString(o.SaveToString()));
      EXPECT_EQ(back.FAnsi, text);
    }
  }
}

TEST_F(StreamClassesTest, EmptyNestedObjectTakesNoBytes) {
  TKinds full, empty;
  empty.FNested.reset();
  // With an empty text the nested record is three words: its end position, Integer1 and a length
  // of 0.
  EXPECT_EQ(Save(full).size() - Save(empty).size(), 12u);  // the nested record
  TKinds back;
  // The reader must match the writer here. With an object in place, the load would take the bytes
  // of the following string list for a nested record.
  back.FNested.reset();
  EXPECT_TRUE(back.LoadFromString(empty.SaveToString()));
  EXPECT_EQ(back.FBlob.Size(), 0u);
}

// ---- older and newer records ----

TEST_F(StreamClassesTest, OlderRecordLeavesTheRestAtConstructorValues) {
  // Its record is 8 bytes, the end word and Integer1, and so is a valid but shorter record for any
  // class derived from it.
  TStreamableClass base;  // a record that ends after Integer1
  base.SetInteger1(9);
  TTextV2 reader;
  reader.FText = "keep";
  std::string record = base.SaveToString();
  TReadStream s(record);
  bool tail = false;
  ASSERT_TRUE(LoadStreamableClassFromStream(reader, s, tail));
  // The flag tells that bytes were left over behind the last field the reader knows. Here the
  // record is too short rather than too long, so it stays false although fields are missing.
  EXPECT_FALSE(tail);
  EXPECT_EQ(reader.Integer1(), 9);
  // Fields the record doesn't reach are left as they are and not reset: both the text set before
  // the load and the constructor's 7 survive.
  EXPECT_EQ(reader.FText, "keep");
  EXPECT_EQ(reader.FExtra, 7);
}

TEST_F(StreamClassesTest, NewerRecordsTailIsSkipped) {
  TTextV2 newer;
  newer.FText = "abc";
  newer.FMore = "zzz";
  TMemoryStream s;
  ASSERT_TRUE(newer.SaveToStream(s));
  // Two records in a row prove more than one would: the second can only be read if the first load
  // ends exactly at its end word and not after its last known field.
  ASSERT_TRUE(newer.SaveToStream(s));
  TReadStream r(s.Bytes());
  TText a, b;
  bool tail = false;
  ASSERT_TRUE(LoadStreamableClassFromStream(a, r, tail));
  EXPECT_TRUE(tail);
  // Both records have the same length, so half the stream is where the second begins.
  EXPECT_EQ(r.Position(), s.Size() / 2);
  ASSERT_TRUE(LoadStreamableClassFromStream(b, r, tail));
  EXPECT_EQ(b.Text(), "abc");
  EXPECT_TRUE(reports.empty());
}

// ---- hostile input ----

TEST_F(StreamClassesTest, DamagedRecordsFailAndAreReportedOnce) {
  // One row with a name and a child, so the record has a count, an end word, a text and a nested
  // list to damage.
  TRows good;
  TRow* row = good.Add();
  row->SetName("abc");
  row->Children().Add()->SetName("kid");
  std::string wire = good.SaveToString();
  ASSERT_FALSE(wire.empty());

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string badEnd = wire;
  // Offset 4 is the end word of the first row, directly behind the list's row count. The new value
  // points one byte past the whole input.
  std::memcpy(badEnd.data() + 4, Int32(static_cast<int32_t>(wire.size()) + 1).data(), 4);
  std::string endBeforeStart = wire;
  // The row's fields begin at 8, after the count and the end word, so an end at 6 lies before any
  // field.
  std::memcpy(endBeforeStart.data() + 4, Int32(6).data(), 4);
  std::string longText = wire;
  // The text's length stands in the 4 bytes before its letters. Searching for lowercase letters
  // can't hit a GUID or ID, since those are made of uppercase hexadecimal digits.
  size_t nameAt = wire.find("abc") - 4;
  std::memcpy(longText.data() + nameAt, Int32(1 << 30).data(), 4);
  std::vector<Case> cases = {
      {"row count beyond the bytes", Int32(1000000)},
      {"negative end position", Int32(1) + Int32(-4)},
      {"end position behind the stream", badEnd},
      {"end position before the record's start", endBeforeStart},
      {"text count runs past the record", longText},
      {"cut off in the middle", wire.substr(0, wire.size() - 10)},
      {"end word cut off", Int32(1) + "\x10\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.clear();
    TRows list;
    EXPECT_FALSE(list.LoadFromString(c.bytes));
    // Exactly one message: a failure deep in a row must not be reported again by the levels above
    // it.
    EXPECT_EQ(reports.size(), 1u);
  }
  TRows list;
  // A negative row count isn't treated as damage; it loads as an empty list and succeeds.
  EXPECT_TRUE(list.LoadFromString(Int32(-5)));
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(StreamClassesTest, FirstFailingRowStopsTheLoad) {
  TRows good;
  for (int i = 0; i < 3; ++i) good.Add()->SetCount(i);
  std::string wire = good.SaveToString();
  // Position of the second row's end word: the list's count takes 4 bytes, the first row its own
  // end word of 4 plus Size(), which leaves the end word out.
  size_t second = 4 + static_cast<size_t>(good.Items(0)->Size()) + 4;
  std::memcpy(wire.data() + second, Int32(3).data(), 4);  // end word before its own start
  TRows list;
  EXPECT_FALSE(list.LoadFromString(wire));
  // The first row was read and the second was already added when its end word turned out wrong, so
  // two rows remain and the third was never begun.
  EXPECT_EQ(list.Count(), 2);  // the rows read so far stay
  EXPECT_EQ(list.Items(0)->Count(), 0);
}

TEST_F(StreamClassesTest, FailedSaveGivesNoText) {
  TRows list;
  list.Add()->SetName("x");
  // While this flag is set, saving is refused, both to a string and to a stream. It is cleared
  // again below to show that the same list then saves normally.
  GlobalSpeicherManager->GlobalApplicationError = true;
  EXPECT_EQ(list.SaveToString(), "");
  TText o;
  EXPECT_EQ(o.SaveToString(), "");
  TMemoryStream s;
  EXPECT_FALSE(list.SaveToStream(s));
  GlobalSpeicherManager->GlobalApplicationError = false;
  // Row count, the row's own size and the end word that Size() doesn't include.
  EXPECT_EQ(list.SaveToString().size(), 4u + list.Items(0)->Size() + 4);
}

// ---- rows, lists and change notification ----

TEST_F(StreamClassesTest, NewRowHasIdentityAndNoChange) {
  TRows list;
  TRow* row = list.Add();
  EXPECT_EQ(row->Version(), "1");
  EXPECT_EQ(row->GUID().size(), 32u);
  EXPECT_EQ(row->ID().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(row->GUID(), row->ID());
  EXPECT_FALSE(row->Marked());
  // The values given to a new row, its identity included, must not count as a change by the user.
  EXPECT_FALSE(row->Changed());
  EXPECT_EQ(row->Parent(), &list);
}

TEST_F(StreamClassesTest, AListsRowsCanBeMadeWithoutAGUIDOfTheirOwn) {
  TRows list;
  // Affects only the GUID of rows made by Add. The ID is still generated, and rows loaded from a
  // record take the GUID written there.
  list.SetNewRowsWithoutGUID(true);
  TRow* row = list.Add();
  EXPECT_EQ(row->GUID(), "");
  EXPECT_EQ(row->ID().size(), 32u);
  EXPECT_FALSE(row->Changed());
  // Rows read from a record keep the GUID on it.
  TRows source;
  const std::string guid = source.Add()->GUID();
  ASSERT_TRUE(list.LoadFromString(source.SaveToString()));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->GUID(), guid);
  list.SetNewRowsWithoutGUID(false);
  EXPECT_EQ(list.Add()->GUID().size(), 32u);
}

TEST_F(StreamClassesTest, ChangesBubbleFromChildListToTable) {
  TRows list;
  TRow* row = list.Add();
  // Adding the row marked the list as changed, so the flag is cleared to start from a known state.
  // OnChange is set after the add for the same reason.
  list.SetChanged(false);
  int rowChanges = 0, listChanges = 0;
  list.OnChange = [&](TPersistent*) { ++listChanges; };
  // A new row is unmarked already, so this sets the same value again and must not notify.
  row->SetMarked(false);
  EXPECT_EQ(listChanges, 0);
  row->SetMarked(true);
  EXPECT_TRUE(row->Changed());
  EXPECT_EQ(listChanges, 1);
  row->Children().Add()->SetName("child");  // the child list's add, then the child's change
  EXPECT_EQ(listChanges, 3);
  row->BeginUpdate();
  // Changes made between BeginUpdate and EndUpdate stay silent, and EndUpdate doesn't deliver a
  // late notice either: the counter remains at 3.
  row->SetCount(5);
  row->EndUpdate();
  EXPECT_EQ(listChanges, 3);
  (void)rowChanges;
}

TEST_F(StreamClassesTest, LoadingAListNotifiesNobody) {
  TRows source;
  for (int i = 0; i < 3; ++i) source.Add()->SetName("r" + std::to_string(i));
  TRows list;
  int changes = 0;
  list.OnChange = [&](TPersistent*) { ++changes; };
  ASSERT_TRUE(list.LoadFromString(source.SaveToString()));
  // Setting the fields of loaded rows must not look like editing. Neither the list nor its rows
  // may end up marked as changed.
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(list.Changed());
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(list.Items(i)->Changed());
    EXPECT_EQ(list.Items(i)->ID(), source.Items(i)->ID());
  }
}

TEST_F(StreamClassesTest, LoadingAnObjectFiresItsSetters) {
  TText source;
  source.SetText("new");
  TText target;
  int changes = 0;
  target.OnChange = [&](TPersistent*) { ++changes; };
  ASSERT_TRUE(target.LoadFromString(source.SaveToString()));
  // Unlike a list, a single object does notify while loading from a string. Only Text differs;
  // Integer1 is 0 on both sides, so there is one notice and not two.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(target.Changed());
  EXPECT_FALSE(target.LoadFromString(""));
}

TEST_F(StreamClassesTest, AssignCopiesByNameAndNewIDMakesANewID) {
  TRows source;
  TRow* a = source.Add();
  a->SetName("n");
  a->SetAmount(2.5);
  a->Children().Add()->SetName("c");
  TRows copy;
  // Gives new IDs on every level it copies, the rows of the child list included, but a row keeps
  // its GUID, so the copy can still be matched to its source by that.
  copy.AssignWithNewID(&source);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0)->Name(), "n");
  EXPECT_EQ(copy.Items(0)->Amount(), 2.5);
  EXPECT_EQ(copy.Items(0)->GUID(), a->GUID());
  EXPECT_NE(copy.Items(0)->ID(), a->ID());
  ASSERT_EQ(copy.Items(0)->Children().Count(), 1);
  EXPECT_NE(copy.Items(0)->Children().Items(0)->ID(), a->Children().Items(0)->ID());

  copy.Assign(&copy);  // onto itself: nothing lost
  EXPECT_EQ(copy.Count(), 1);

  TText text;
  TEmptyRow other;  // a class without a Text property
  // Properties are matched by name, and a missing one is skipped without a message. The source
  // comes first in the argument list, so the two null calls below produce one message each, and
  // the second names the source's class.
  AssignStreamableClass(&other, &text, false);
  AssignStreamableClass(nullptr, &text, false);
  AssignStreamableClass(&other, nullptr, false);
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "AssignStreamableClass... SourceClass = nil!");
  EXPECT_EQ(reports[1], "AssignStreamableClass... TargetClass = nil! TEmptyRow");
}

// Version, IntegerA, IntegerB, UserColor and ImageIndex live outside the row once one of
// them differs from its default; they must behave as fields of the row in every path.
TEST_F(StreamClassesTest, FieldsKeptOutsideTheRowBehaveAsItsOwn) {
  TRows rows;
  TRow* a = rows.Add();
  TRow* plain = rows.Add();
  const std::string plainRecord = plain->SaveToString();
  // The handler is set after both rows exist, so their adds aren't counted.
  int changes = 0;
  rows.OnChange = [&](TPersistent*) { ++changes; };
  a->SetVersion("2");
  a->SetIntegerA(-5);
  a->SetIntegerB(6);  // quiet, as it always was
  a->SetUserColor(0x00FF00);
  a->SetImageIndex(8);
  a->Children().Add()->SetImageIndex(3);
  a->SetUserColor(0x00FF00);  // the same value again: no change
  // Every setter but IntegerB's, the child's add and its setter; the other rows keep their
  // defaults.
  EXPECT_EQ(changes, 6);
  EXPECT_EQ(plain->Version(), "1");
  EXPECT_EQ(plain->UserColor(), 0);
  EXPECT_EQ(plain->SaveToString(), plainRecord);

  // Record: the values sit where the fields always were.
  const std::string record = a->SaveToString();
  // Reads through the base class reference as well, so the value must be found there too and not
  // only by way of the derived row.
  TStreamableCollectionItem& base = *a;
  EXPECT_EQ(base.IntegerA(), -5);
  TRow loaded;
  ASSERT_TRUE(loaded.LoadFromString(record));
  EXPECT_EQ(loaded.Version(), "2");
  EXPECT_EQ(loaded.IntegerA(), -5);
  EXPECT_EQ(loaded.IntegerB(), 6);
  EXPECT_EQ(loaded.UserColor(), 0x00FF00);
  EXPECT_EQ(loaded.ImageIndex(), 8);
  EXPECT_EQ(loaded.Children().Items(0)->ImageIndex(), 3);
  EXPECT_EQ(loaded.SaveToString(), record);
  // Copy by property, merge (version only of the three) and back to the defaults.
  TRow copy;
  copy.Assign(a);
  EXPECT_EQ(copy.SaveToString(), record);
  TRow merged;
  merged.Merge(a);
  EXPECT_EQ(merged.Version(), "2");
  EXPECT_EQ(merged.UserColor(), 0x00FF00);
  // A merge takes over Version and UserColor but leaves IntegerA at its default. Merging the plain
  // row next shows that default values overwrite as well.
  EXPECT_EQ(merged.IntegerA(), 0);
  merged.Merge(plain);
  EXPECT_EQ(merged.Version(), "1");
  EXPECT_EQ(merged.UserColor(), 0);
  for (TRow* row : {a, &loaded}) {
    row->SetVersion("1");
    row->SetIntegerA(0);
    row->SetIntegerB(0);
    row->SetUserColor(0);
    row->SetImageIndex(0);
    row->Children().Clear();
  }
  // A fresh row with the same identity. If a row set back to its defaults still kept anything of
  // its old values, the two records would differ.
  TRow reference;
  reference.SetGUID(a->GUID());
  reference.SetID(a->ID());
  EXPECT_EQ(a->SaveToString(), reference.SaveToString());
  // A row made where a destroyed one stood takes nothing of it.
  for (int round = 0; round < 4; ++round) {
    // Even rounds leave values behind at this address and odd rounds look for them. Setting
    // ImageIndex first makes the row use outside storage before Version and UserColor are read.
    TRow row;  // in the same place every round
    if (round % 2 == 0) {
      row.SetVersion("9");
      row.SetUserColor(1);
      continue;
    }
    row.SetImageIndex(2);
    ASSERT_EQ(row.Version(), "1");
    ASSERT_EQ(row.UserColor(), 0);
  }
}

// A list's OnAssign and OnGetCryptKey are kept outside it; each list has its own, and a
// list made where a destroyed one stood has none.
TEST_F(StreamClassesTest, ListHandlersKeptOutsideTheListAreEachListsOwn) {
  TRows first, second;
  int assigned = 0;
  first.OnAssign = [&](TPersistent* sender) {
    EXPECT_EQ(sender, &first);
    ++assigned;
  };
  EXPECT_TRUE(first.OnAssign);
  EXPECT_FALSE(second.OnAssign);
  EXPECT_FALSE(first.OnGetCryptKey);
  second.Add();
  first.Assign(&second);
  second.Assign(&first);
  // Only the target of an assignment raises OnAssign. In the second call the list with the handler
  // is the source, so the count stays at 1.
  EXPECT_EQ(assigned, 1);
  first.OnAssign = nullptr;
  EXPECT_FALSE(first.OnAssign);
  for (int round = 0; round < 4; ++round) {
    TRows list;  // in the same place every round
    if (round % 2 == 0) {
      list.OnGetCryptKey = [](TPersistent*, std::string& key, TCryptMethode&, bool&) { key = "k"; };
      continue;
    }
    ASSERT_FALSE(list.OnGetCryptKey);
  }
}

TEST_F(StreamClassesTest, LookupsMergeAndDelete) {
  TRows list;
  TRow* row = list.Add();
  row->SetID("ABC");
  row->SetCount(1);
  // The two lookups differ: IndexOfID ignores case, ItemOfID wants the exact spelling.
  EXPECT_EQ(list.IndexOfID("abc"), 0);
  EXPECT_EQ(list.ItemOfID("abc"), nullptr);
  EXPECT_EQ(list.ItemOfID("ABC"), row);
  EXPECT_EQ(list.IndexOfID(""), -1);
  row->SetGUID("");
  // An empty GUID is searched for like any other and finds the row without one, whereas an empty
  // ID never matches.
  EXPECT_EQ(list.IndexOfGUID(""), 0);
  EXPECT_EQ(list.ImageIndexOfID("x"), -1);

  TRows incoming;
  TRow* known = incoming.Add();
  known->SetID("abc");
  known->SetVersion("2");
  known->SetCount(99);
  incoming.Add()->SetName("new");
  bool added = false;
  // The incoming "abc" meets the existing "ABC" because the match ignores case. That row takes the
  // new Version and the new spelling of the ID but keeps its own Count of 1 rather than 99; the
  // unknown row is appended and sets added.
  list.Merge(&incoming, added);
  EXPECT_TRUE(added);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Version(), "2");
  EXPECT_EQ(list.Items(0)->ID(), "abc");
  EXPECT_EQ(list.Items(0)->Count(), 1);
  EXPECT_EQ(list.Items(1)->Name(), "new");

  int changes = 0;
  list.OnChange = [&](TPersistent*) { ++changes; };
  list.DeleteItem("unknown");
  EXPECT_EQ(changes, 0);
  // The row's ID reads "abc" since the merge, so deleting ignores case as well. An unknown ID
  // above changes nothing and notifies nobody.
  list.DeleteItem("ABC");
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(changes, 1);
}

TEST_F(StreamClassesTest, SortIsStableAndAscending) {
  TRows list;
  for (int v : {3, 1, 2, 1}) list.Add()->SetCount(v);
  // Marks the earlier of the two rows with the value 1; it must still come first after sorting.
  // The property name is given in lower case to show that its case doesn't matter.
  list.Items(1)->SetName("first");
  list.Sort("count");
  std::vector<int> got;
  for (int i = 0; i < list.Count(); ++i) got.push_back(list.Items(i)->Count());
  EXPECT_EQ(got, (std::vector<int>{1, 1, 2, 3}));
  EXPECT_EQ(list.Items(0)->Name(), "first");

  // 2000000000 minus -2000000000 is 4000000000, which doesn't fit into 32 bits. A comparison by
  // 32-bit subtraction would get the sign wrong.
  TRows far;  // differences beyond 32 bits
  for (int v : {2000000000, -2000000000, INT32_MAX, INT32_MIN}) far.Add()->SetCount(v);
  far.Sort("Count");
  got.clear();
  for (int i = 0; i < far.Count(); ++i) got.push_back(far.Items(i)->Count());
  EXPECT_EQ(got, (std::vector<int>{INT32_MIN, -2000000000, 2000000000, INT32_MAX}));

  TRows names;
  for (const char* n : {"b", "A", "a"}) names.Add()->SetName(n);
  names.Sort("Name");
  EXPECT_EQ(names.Items(0)->Name(), "A");
  EXPECT_EQ(names.Items(1)->Name(), "a");
  EXPECT_EQ(names.Items(2)->Name(), "b");
  // Properties that can't be ordered and names that don't exist leave the rows as they stand.
  names.Sort("Children");  // object kind: unchanged
  names.Sort("Unknown");
  EXPECT_EQ(names.Items(0)->Name(), "A");
}

// ---- whole loads over rows that are there already ----

TEST_F(StreamClassesTest, ReloadOverExistingRowsKeepsNothingOfThem) {
  struct Case {
    const char* what;
    std::vector<std::string> before;  // names of the rows there before the load
    std::vector<std::string> loaded;  // names of the rows in the record
  };
  // More, fewer, equally many and no rows at all, so a load has to reuse, add and remove row
  // objects. The 300-character name would show through if a shorter text didn't fully replace it.
  const Case cases[] = {
      {"fewer rows, shorter texts", {std::string(300, 'x'), "second row", "third"}, {"a", ""}},
      {"more rows", {"only"}, {"one", "two", "three", "four"}},
      {"no rows", {"a", "b"}, {}},
      {"same count", {"old name 1", "old name 2"}, {"new 1", "new 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReusedChildren list;
    for (const std::string& name : c.before) {
      TChild* row = list.Add();
      row->SetName(name);
      // Values other than the defaults, so anything left over from the old row would appear in the
      // saved record compared below.
      row->SetMarked(true);
      row->SetUserColor(7);
      row->SetVersion("9");
    }
    TReusedChildren source;
    for (const std::string& name : c.loaded) source.Add()->SetName(name);
    const std::string record = source.SaveToString();
    ASSERT_TRUE(list.LoadFromString(record));
    ASSERT_EQ(list.Count(), source.Count());
    EXPECT_EQ(list.SaveToString(), record);  // every field as the record has it
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_FALSE(list.Items(i)->Changed());
      EXPECT_EQ(list.Items(i)->UpdateCount, 0);
    }
  }
}

TEST_F(StreamClassesTest, ShortRecordsGiveNewRowDefaultsWhetherRowsAreReusedOrNot) {
  // One row whose record ends after the first field of every row (IntegerA = 5).
  const std::string record = Int32(1) + Int32(12) + Int32(5);
  TReusedChildren reused;
  TChild* old = reused.Add();
  old->SetName("old");
  old->SetMarked(true);
  const std::string oldID = old->ID();
  TChildren fresh;
  // Runs the same checks on a list that reuses its rows and one that makes them anew, since a
  // caller must not be able to tell the two apart.
  for (TVisibleCollection* list : std::initializer_list<TVisibleCollection*>{&reused, &fresh}) {
    ASSERT_TRUE(list->LoadFromString(record));
    ASSERT_EQ(list->Count(), 1);
    auto* row = static_cast<TChild*>(list->Items(0));
    EXPECT_EQ(row->IntegerA(), 5);
    EXPECT_EQ(row->Name(), "");
    EXPECT_FALSE(row->Marked());
    EXPECT_EQ(row->Version(), "1");
    EXPECT_EQ(row->ID().size(), 32u);  // a fresh identity, not an empty one
    EXPECT_EQ(row->GUID().size(), 32u);
    EXPECT_NE(row->ID(), oldID);
  }
}

TEST_F(StreamClassesTest, FailedReloadKeepsTheRowsReadSoFarAndNoOthers) {
  TReusedChildren good;
  for (int i = 0; i < 3; ++i) good.Add()->SetName("good " + std::to_string(i));
  std::string wire = good.SaveToString();
  // The second row's end word, found as in the test without reuse: count, first end word, then the
  // first row's size.
  size_t second = 4 + static_cast<size_t>(good.Items(0)->Size()) + 4;
  std::memcpy(wire.data() + second, Int32(3).data(), 4);  // end word before its own start
  TReusedChildren list;
  for (int i = 0; i < 5; ++i) list.Add()->SetName("old " + std::to_string(i));
  EXPECT_FALSE(list.LoadFromString(wire));
  // Of the five old rows, the three the load didn't reach are gone. What remains is the row that
  // was read and the one that failed.
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Name(), "good 0");
  EXPECT_EQ(list.Items(0)->ID(), good.Items(0)->ID());
  EXPECT_EQ(list.Items(1)->Name(), "");  // the failed row is a new one, not an old leftover
}

TEST_F(StreamClassesTest, ReloadedRowsNotifyTheirListAgain) {
  TReusedChildren source;
  source.Add()->SetName("new");
  TReusedChildren list;
  TChild* row = list.Add();
  row->OnChange = nullptr;  // detached before the load
  // Left open on purpose. If the load kept this update count, the edit after it would stay silent.
  row->BeginUpdate();
  int changes = 0;
  list.OnChange = [&](TPersistent*) { ++changes; };
  ASSERT_TRUE(list.LoadFromString(source.SaveToString()));
  EXPECT_EQ(changes, 0);
  // The same object must come back, otherwise the test would pass with a newly made row and prove
  // nothing about reuse.
  ASSERT_EQ(list.Items(0), row);
  row->SetName("edited");
  EXPECT_EQ(changes, 1);
}

TEST_F(StreamClassesTest, ChangeHandlersCopyAndRestoreLikeFunctions) {
  TRows list;
  TRow* row = list.Add();
  int changes = 0;
  list.OnChange = [&](TPersistent* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  // Saved as a plain function, switched off, put back: the forward to the list still works.
  const TNotifyEvent saved = row->OnChange;
  row->OnChange = nullptr;
  EXPECT_FALSE(row->OnChange);
  row->SetCount(1);
  EXPECT_EQ(changes, 0);
  row->OnChange = saved;
  row->SetCount(2);
  EXPECT_EQ(changes, 1);
  TChangeEvent copy = row->OnChange;
  // The copy works on its own, without going through the row's member, and still reaches the list
  // with the list as sender.
  copy(row);
  EXPECT_EQ(changes, 2);
  row->OnChange = TNotifyEvent();  // an empty function is no handler
  EXPECT_FALSE(row->OnChange);
  // Calling an empty handler throws like an empty std::function, so code that raises the event has
  // to test it first.
  EXPECT_THROW(row->OnChange(row), std::bad_function_call);
  const TNotifyEvent empty = row->OnChange;  // and saving none gives none back
  EXPECT_FALSE(empty);
  row->OnChange = empty;
  EXPECT_FALSE(row->OnChange);
  TOnGetCryptKey none = list.OnGetCryptKey;
  EXPECT_FALSE(none);
  list.OnGetCryptKey = [](TPersistent*, std::string& key, TCryptMethode&, bool&) { key = "k"; };
  const TOnGetCryptKey some = list.OnGetCryptKey;
  std::string key;
  TCryptMethode method{};
  bool cancel = false;
  some(&list, key, method, cancel);
  EXPECT_EQ(key, "k");
}

TEST_F(StreamClassesTest, ObjectsAreUncountedOnlyByTheManagerThatCountedThem) {
  TSpeicherManager* first = GlobalSpeicherManager;
  auto row = std::make_unique<TChild>();
  // Read after the row was made, so it includes that row.
  const int32_t counted = first->GlobalAllocCounter.load();
  {
    TSpeicherManager newer;
    GlobalSpeicherManager = &newer;
    auto mine = std::make_unique<TChild>();
    EXPECT_EQ(newer.GlobalAllocCounter.load(), 1);
    row.reset();  // counted by the first manager: the newer one never saw it
    EXPECT_EQ(newer.GlobalAllocCounter.load(), 1);
    mine.reset();
    EXPECT_EQ(newer.GlobalAllocCounter.load(), 0);
    // Put back before the local manager goes out of scope; otherwise the global pointer would
    // refer to a destroyed object.
    GlobalSpeicherManager = first;
  }
  // Still the value that includes the destroyed row: it was released while another manager was
  // current, so neither counter went down for it.
  EXPECT_EQ(first->GlobalAllocCounter.load(), counted);
}

TEST_F(StreamClassesTest, ObjectsAreCounted) {
  int32_t before = CurrentGlobalAllocCounter();
  {
    TRows list;
    list.Add();
    // Greater than, not an exact number, because a row brings its own child list and how many
    // objects are counted for it doesn't matter here.
    EXPECT_GT(CurrentGlobalAllocCounter(), before);
  }
  EXPECT_EQ(CurrentGlobalAllocCounter(), before);
}

// ---- files ----

class StoredFilesTest : public StreamClassesTest {
 protected:
  std::string File(const char* name) { return (folder / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Must stay declared before folder, which is initialised from its path.
  TTestFolder temp{"velmaris-record"};
  std::filesystem::path folder = temp.Path();
};

TEST_F(StoredFilesTest, PlainAndEncipheredFilesRoundTrip) {
  struct Case {
    const char* what;
    TCryptMethode methode;
    const char* key;
  };
  // An empty key means a plain file, whatever method is named beside it.
  for (const Case& c : {Case{"plain", CryptMethodeLbDES, ""}, Case{"DES", CryptMethodeLbDES, "k"},
                        Case{"AES", CryptMethodeCodec, "secret"}}) {
    SCOPED_TRACE(c.what);
    TOnGetCryptKey keys = [&](TPersistent*, std::string& key, TCryptMethode& m, bool&) {
      key = c.key;
      m = c.methode;
    };
    TText o;
    o.SetText("payload");
    o.OnGetCryptKey = keys;
    ASSERT_TRUE(o.SaveToFile(File("o.bin")));
    // Saving goes by way of a file with .tmp added to its name, which must be gone once the save
    // has succeeded.
    EXPECT_FALSE(std::filesystem::exists(File("o.bin.tmp")));
    // The saved file may be read and written by its owner only, plain or enciphered.
    EXPECT_EQ(std::filesystem::status(File("o.bin")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Both sides are truth values: with an empty key the file must equal the record, with a key it
    // must differ from it.
    EXPECT_EQ(Read(File("o.bin")) == o.SaveToString(), std::string(c.key).empty());
    TText back;
    back.OnGetCryptKey = keys;
    ASSERT_TRUE(back.LoadFromFile(File("o.bin")));
    EXPECT_EQ(back.Text(), "payload");
    // Loading from a file leaves the object unchanged in this sense, whereas LoadFromString on the
    // same class sets the flag.
    EXPECT_FALSE(back.Changed());

    TRows list;
    list.Add()->SetName("row");
    list.OnGetCryptKey = keys;
    ASSERT_TRUE(list.SaveToFile(File("l.bin")));
    TRows listBack;
    listBack.OnGetCryptKey = keys;
    ASSERT_TRUE(listBack.LoadFromFile(File("l.bin")));
    ASSERT_EQ(listBack.Count(), 1);
    EXPECT_EQ(listBack.Items(0)->Name(), "row");
  }
  EXPECT_TRUE(reports.empty());
}

// A plain list goes to its file in pieces; the file holds exactly the record, also where the
// rows cross the pieces' borders.
TEST_F(StoredFilesTest, ALargeListIsWrittenInPiecesWithTheBytesOfItsRecord) {
  TRows list;
  // Rows take between 166 and 176 bytes, about 5 MB in total. The name's padding varies with i %
  // 7, so the rows don't fall into step with a fixed piece size.
  for (int i = 0; i < 30000; ++i)
    list.Add()->SetName("row " + std::to_string(i) + std::string(40 + i % 7, 'x'));
  const std::string record = list.SaveToString();
  ASSERT_GT(record.size(), size_t{2} << 20);
  ASSERT_TRUE(list.SaveToFile(File("l.bin")));
  // A successful save to a file also clears the flag that the adds and names had set.
  EXPECT_FALSE(list.Changed());
  EXPECT_FALSE(std::filesystem::exists(File("l.bin.tmp")));
  EXPECT_EQ(Read(File("l.bin")), record);
  TRows back;
  ASSERT_TRUE(back.LoadFromFile(File("l.bin")));
  ASSERT_EQ(back.Count(), 30000);
  EXPECT_EQ(back.Items(29999)->Name(), list.Items(29999)->Name());
  EXPECT_TRUE(reports.empty());
}

// Content that is not completed (or whose making throws) leaves the old file and no .tmp.
TEST_F(StoredFilesTest, AnIncompletePieceByPieceReplaceKeepsTheOldFile) {
  ASSERT_TRUE(ReplaceFileAtomic(File("f.bin"), "old"));
  std::string error;
  EXPECT_FALSE(ReplaceFileAtomicWith(
      File("f.bin"),
      [](const TFilePieceWriter& write) { return write("new ") && write("half") && false; },
      &error));
  EXPECT_NE(error.find("f.bin.tmp"), std::string::npos);
  // The exception has to reach the caller, and the temporary file still has to be removed on the
  // way out.
  EXPECT_THROW(ReplaceFileAtomicWith(File("f.bin"),
                                     [](const TFilePieceWriter& write) -> bool {
                                       write("new");
                                       throw std::runtime_error("row failed");
                                     }),
               std::runtime_error);
  EXPECT_EQ(Read(File("f.bin")), "old");
  EXPECT_FALSE(std::filesystem::exists(File("f.bin.tmp")));
  ASSERT_TRUE(ReplaceFileAtomicWith(File("f.bin"), [](const TFilePieceWriter& write) {
    return write("new ") && write("whole");
  }));
  EXPECT_EQ(Read(File("f.bin")), "new whole");
}

TEST_F(StoredFilesTest, WrongAesKeyFailsCleanly) {
  TRows list;
  list.Add();
  list.OnGetCryptKey = [](TPersistent*, std::string& key, TCryptMethode& m, bool&) {
    key = "right";
    m = CryptMethodeCodec;
  };
  ASSERT_TRUE(list.SaveToFile(File("l.bin")));
  TRows other;
  other.OnGetCryptKey = [](TPersistent*, std::string& key, TCryptMethode& m, bool&) {
    key = "wrong";
    m = CryptMethodeCodec;
  };
  EXPECT_FALSE(other.LoadFromFile(File("l.bin")));
  // A refused file must not leave half-read rows in the list.
  EXPECT_EQ(other.Count(), 0);
}

TEST_F(StoredFilesTest, CancelTouchesNothing) {
  TText o;
  o.SetText("old");
  ASSERT_TRUE(o.SaveToFile(File("o.bin")));
  std::string before = Read(File("o.bin"));
  o.SetText("new");
  // Cancelling makes both saving and loading return false; the file keeps its bytes and the object
  // its unsaved text.
  o.OnGetCryptKey = [](TPersistent*, std::string&, TCryptMethode&, bool& cancel) { cancel = true; };
  EXPECT_FALSE(o.SaveToFile(File("o.bin")));
  EXPECT_EQ(Read(File("o.bin")), before);
  EXPECT_FALSE(o.LoadFromFile(File("o.bin")));
  EXPECT_EQ(o.Text(), "new");
  EXPECT_FALSE(o.LoadFromFile(File("missing.bin")));
}

TEST_F(StoredFilesTest, CryptedTrailerIsRemovedOnlyWhenNotPartOfTheRecord) {
  TText plain;
  plain.SetText("Crypted");  // a plain record that ends in the marker's letters
  ASSERT_TRUE(plain.SaveToFile(File("p.bin")));
  TText back;
  ASSERT_TRUE(back.LoadFromFile(File("p.bin")));
  EXPECT_EQ(back.Text(), "Crypted");
  EXPECT_FALSE(back.IsCrypted);

  {
    // The same 19-byte record with the 7-letter marker behind it. Its end word still says 19, so
    // here the letters lie outside the record, while in the first file they are its text.
    std::ofstream out(File("m.bin"), std::ios::binary);
    out << plain.SaveToString() << "Crypted";
  }
  TText marked;
  ASSERT_TRUE(marked.LoadFromFile(File("m.bin")));
  EXPECT_TRUE(marked.IsCrypted);
  EXPECT_EQ(marked.Text(), "Crypted");
}

TEST_F(StoredFilesTest, KennungIsChecked) {
  TMemoryStream s;
  // The integer fills the first 4 bytes, so the text begins at offset 4, the number passed to
  // LoadFromFile. It differs from the expected one only in its last letter, and the object must
  // stay as it was.
  WriteIntegerToStream(s, 0);
  WriteUnicodeStringToStream(s, "ABD");
  {
    std::ofstream out(File("k.bin"), std::ios::binary);
    out << s.Bytes();
  }
  TText o;
  o.SetText("x");
  EXPECT_FALSE(o.LoadFromFile(File("k.bin"), u"ABC", {}, 4));
  EXPECT_EQ(o.Text(), "x");
}

}  // namespace

namespace {

// Loads, saves and sorts show the hourglass while they work and always take it back, also
// when they fail half-way (here: a key callback that throws, a folder that cannot be written).
TEST_F(StreamClassesTest, HourGlassAroundFileWorkIsAlwaysTakenBack) {
  int depth = 0, shown = 0;
  SetCursorHandler([&](bool on) {
    // depth is the balance of on and off calls, shown counts the on calls alone. Together they
    // tell a missing hourglass from one that was never taken back.
    depth += on ? 1 : -1;
    shown += on;
  });
  const std::string folder =
      std::filesystem::temp_directory_path() / ("velmaris-hourglass-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/t.bin";
  TText text;
  TRows rows;
  for (int v : {2, 1}) rows.Add()->SetCount(v);
  const auto throwing = [](TPersistent*, std::string&, TCryptMethode&, bool&) {
    throw std::runtime_error("kein Schlüssel");
  };
  const struct {
    const char* Name;
    std::function<bool()> Run;
    bool Result;
  } cases[] = {
      {"object saved", [&] { return text.SaveToFile(file); }, true},
      {"object loaded", [&] { return text.LoadFromFile(file, u"", "", 0); }, true},
      {"list saved", [&] { return rows.SaveToFile(folder + "/rows.bin", {}); }, true},
      {"list loaded", [&] { return rows.LoadFromFile(folder + "/rows.bin"); }, true},
      {"row saved", [&] { return rows.Items(0)->SaveToFile(folder + "/row.bin"); }, true},
      {"row loaded", [&] { return rows.Items(0)->LoadFromFile(folder + "/row.bin"); }, true},
      {"sorted",
       [&] {
         rows.Sort("Count");
         return true;
       },
       true},
      {"save into a missing folder", [&] { return text.SaveToFile(folder + "/no/t.bin"); }, false},
      {"key callback throws on save",
       [&] {
         rows.OnGetCryptKey = throwing;
         const bool saved = rows.SaveToFile(folder + "/x.bin", {});
         // Removed again so that the throwing callback stays confined to this case.
         rows.OnGetCryptKey = nullptr;
         return saved;
       },
       false},
      {"key callback throws on load",
       [&] {
         text.OnGetCryptKey = throwing;
         const bool loaded = text.LoadFromFile(file, u"", "", 0);
         text.OnGetCryptKey = nullptr;
         return loaded;
       },
       false},
  };
  for (const auto& c : cases) {
    // Only shown starts over for each case. depth is carried on, so an hourglass left standing
    // would fail this case and those after it.
    shown = 0;
    EXPECT_EQ(c.Run(), c.Result) << c.Name;
    EXPECT_EQ(shown, 1) << c.Name;
    EXPECT_EQ(depth, 0) << c.Name;
  }
  // A missing file is no file work: no hourglass.
  shown = 0;
  EXPECT_FALSE(text.LoadFromFile(folder + "/none.bin", u"", "", 0));
  EXPECT_EQ(shown, 0);
  // The handler refers to the local counters, so it has to be removed before they go out of scope.
  SetCursorHandler(nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
