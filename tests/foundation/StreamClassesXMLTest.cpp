/*
 * Checks that streamable objects survive the trip into an XML document and back. The small classes
 * at the top list their stored properties in tables, and TRecordXML nests an object and two lists
 * so that one save covers many kinds of value. SaveToXML adds an element named after the class
 * below the node it is given. LoadFromXML takes an object's own element, but for a list it takes
 * the element that contains the list. The fixture sets up the global managers and collects
 * protocol reports, which the round trip expects to stay empty.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "SpeicherUtils.h"
#include "StreamClassesXML.h"
#include "TestFolder.h"

namespace {

// ---- classes under test ----

class TVersionInfo : public TStreamableClass {
  STORED_CLASS(TVersionInfo)
 public:
  // The table names the property UBR while the member is FUBR. XML elements carry the name without
  // the F, as the Text and Amount rows of the layout test show.
  int32_t FUBR = 0;
  std::string FName;
};
STORED_TABLE(TVersionInfo, TStreamableClass, STORED(Integer, UBR), STORED(Ansi, Name))

class TLine : public TVisibleCollectionItem {
  STORED_CLASS(TLine)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;
  std::string FText;
  int64_t FAmount = 0;
};
// Naming the parent class here brings in its properties as well: a saved row starts with inherited
// ones such as GUID and ID, and Text and Amount come last.
STORED_TABLE(TLine, TVisibleCollectionItem, STORED(Unicode, Text), STORED(Int64, Amount))

class TLines : public TCollectionOf<TLine> {
  STORED_CLASS(TLines)
};
// The list adds no properties of its own; its rows are written as child elements, next to a count
// attribute.
STORED_TABLE(TLines, TVisibleCollection)

enum TMode : int32_t { mdOff, mdOn, mdAuto };
// The order must follow TMode, so that the value of an enumerator is also the index of its name.
const char* const ModeNames[] = {"mdOff", "mdOn", "mdAuto"};

class TRecordXML : public TStreamableClass {
  STORED_CLASS(TRecordXML)
 public:
  TRecordXML()
      : FWindowsVersion(std::make_unique<TVersionInfo>()),
        FLines(std::make_unique<TLines>()),
        FOldLines(std::make_unique<TLines>()) {
    // Watch takes references, so the three objects have to exist by now; the initialiser list has
    // created them.
    Watch(*FWindowsVersion);
    Watch(*FLines);
    Watch(*FOldLines);
  }
  // A default other than 0 lets a test tell a property that was never read from one that was read
  // as 0.
  int32_t FCount = 7;
  bool FFlag = false;
  TMode FMode = mdOff;
  uint32_t FOptions = 0;
  double FWhen = 0;
  int64_t FBig = 0;
  std::string FAnsi, FWide, FRaw;
  std::unique_ptr<TVersionInfo> FWindowsVersion;
  std::unique_ptr<TLines> FLines;
  std::unique_ptr<TLines> FOldLines;  // a second list of the same class
  TStringList FNotes;
};
// Notes is listed too, yet its lines do not reach the XML: the property gets an element without a
// TypeKind, and a loaded target keeps an empty list.
STORED_TABLE(TRecordXML, TStreamableClass, STORED(Integer, Count), STORED(Boolean, Flag),
             STORED_ENUM(Enumeration, Mode, ModeNames), STORED(Set, Options), STORED(Float, When),
             STORED(Int64, Big), STORED(Ansi, Ansi), STORED(Unicode, Wide), STORED(Bytes, Raw),
             STORED(Object, WindowsVersion), STORED(List, Lines), STORED(List, OldLines),
             STORED(Strings, Notes))

class StreamClassesXMLTest : public ::testing::Test {
 protected:
  // The body dereferences GlobalProtocolManager, which relies on the TGlobal members below;
  // members are built before the constructor body runs.
  StreamClassesXMLTest() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::vector<std::string> reports;
  TXMLLib xml;

  // Gives the properties values that differ from their defaults, so a value lost on the way cannot
  // pass as a default.
  static void Fill(TRecordXML& r) {
    r.FCount = -42;
    r.FFlag = true;
    r.FMode = mdAuto;
    // Sets bits 31, 2 and 0; the top bit would be lost or change sign if the value went through a
    // signed 32-bit number.
    r.FOptions = 0x80000005u;
    // A third has no finite binary or short decimal form, so the exact comparison after loading
    // holds only if enough digits are written.
    r.FWhen = 45123.0 + 1.0 / 3.0;
    r.FBig = 9000000000LL;
    // Values sit in attributes, where an XML parser turns raw tabs and line breaks into spaces.
    // This text comes back unchanged only if they are escaped, as the markup characters must be.
    r.FAnsi = "Grüße & <Tags> \"quoted\"\t\r\nnext line";
    r.FWide = "Ελληνικά, 日本語, 😀";
    // The length is given explicitly: 4 raw bytes plus the 6 of " bytes". 0x01 is not allowed in
    // XML 1.0, and 0x80 and 0xFF are not valid UTF-8 here, so the bytes cannot be stored as plain
    // text.
    r.FRaw = std::string("\x01\x80\xff\x7f bytes", 10);
    r.FWindowsVersion->FUBR = 3803;
    r.FWindowsVersion->FName = "Windows 11 Pro – Büro";
    r.SetInteger1(99);
    for (int i = 0; i < 2; ++i) {
      TLine* line = r.FLines->Add();
      line->FText = i == 0 ? "Zeile ä" : "second";
      line->FAmount = 2147483648LL + i;
      // Only the second row is marked, so mixed-up rows would show.
      line->SetMarked(i == 1);
      line->SetUserColor(static_cast<int32_t>(0xFF1F497D));
    }
    // One row here against two in FLines: both lists are saved as TLines elements, and a reader
    // taking the wrong one would get the count wrong.
    r.FOldLines->Add()->FText = "old";
    r.FNotes.Add("not part of the XML form");
  }
};

TEST_F(StreamClassesXMLTest, RoundTripOfNestedObjectListsAndTextKinds) {
  TRecordXML source;
  Fill(source);
  ASSERT_TRUE(SaveToXML(source, &xml, xml.Root()));

  // Through the file form too: the document must survive being written and parsed.
  TXMLLib reread;
  std::string error;
  ASSERT_TRUE(reread.LoadFromString(xml.SaveToString(), &error)) << error;
  TXMLNode element = reread.DocumentElement();
  ASSERT_EQ(element.Name(), "TRecordXML");

  TRecordXML target;
  ASSERT_TRUE(LoadFromXML(target, &reread, element));
  EXPECT_EQ(target.FCount, -42);
  EXPECT_TRUE(target.FFlag);
  EXPECT_EQ(target.FMode, mdAuto);
  EXPECT_EQ(target.FOptions, 0x80000005u);
  EXPECT_EQ(target.FWhen, source.FWhen);  // exactly
  EXPECT_EQ(target.FBig, 9000000000LL);
  EXPECT_EQ(target.FAnsi, source.FAnsi);
  EXPECT_EQ(target.FWide, source.FWide);
  EXPECT_EQ(target.FRaw, source.FRaw);
  EXPECT_EQ(target.FWindowsVersion->FUBR, 3803);
  EXPECT_EQ(target.FWindowsVersion->FName, source.FWindowsVersion->FName);
  EXPECT_EQ(target.Integer1(), 0);  // left out of the form
  EXPECT_EQ(target.FNotes.Count(), 0);

  ASSERT_EQ(target.FLines->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const TLine* a = source.FLines->Items(i);
    const TLine* b = target.FLines->Items(i);
    EXPECT_EQ(b->FText, a->FText);
    EXPECT_EQ(b->FAmount, a->FAmount);  // above 2^31
    EXPECT_EQ(b->ID(), a->ID());
    EXPECT_EQ(b->GUID(), a->GUID());
    EXPECT_EQ(b->Marked(), a->Marked());
    EXPECT_EQ(b->UserColor(), a->UserColor());
    // Loading sets the properties but must not leave the row marked as changed; the same is
    // checked for the list below.
    EXPECT_FALSE(b->Changed());
  }
  ASSERT_EQ(target.FOldLines->Count(), 1);
  EXPECT_EQ(target.FOldLines->Items(0)->FText, "old");
  EXPECT_FALSE(target.FLines->Changed());
  EXPECT_TRUE(reports.empty());
}

TEST_F(StreamClassesXMLTest, LayoutOfARowAndAList) {
  TLines lines;
  TLine* row = lines.Add();
  row->FText = "x";
  ASSERT_TRUE(SaveToXML(lines, &xml, xml.Root()));

  TXMLNode list = xml.DocumentElement();
  EXPECT_EQ(list.Name(), "TLines");
  EXPECT_EQ(list.AttributeText("count"), "1");
  TXMLNode element = list.FirstChild();
  ASSERT_EQ(element.Name(), "TLine");
  std::vector<std::pair<std::string, std::string>> seen;
  for (TXMLNode p = element.FirstChild(); p; p = p.NextSibling()) {
    seen.emplace_back(p.Name(), p.AttributeText("TypeKind"));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Version", "string"},    {"GUID", "string"},        {"ID", "string"},   {"Marked", "enum"},
      {"UserColor", "integer"}, {"ImageIndex", "integer"}, {"Text", "string"}, {"Amount", "int64"}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(element.FirstChild("Version").AttributeText("V"), "1");
  EXPECT_EQ(element.FirstChild("Marked").AttributeText("V"), "0");

  // The nested object's and the lists' elements follow their property's element.
  TRecordXML record;
  // The document still holds the list saved above, so the record becomes a second top-level
  // element and is reached as the sibling of the first.
  ASSERT_TRUE(SaveToXML(record, &xml, xml.Root()));
  TXMLNode r = xml.DocumentElement().NextSibling("TRecordXML");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.FirstChild("WindowsVersion").NextSibling().Name(), "TVersionInfo");
  EXPECT_EQ(r.FirstChild("Lines").NextSibling().Name(), "TLines");
  EXPECT_FALSE(r.FirstChild("WindowsVersion").FirstChild());
  EXPECT_FALSE(r.FirstChild("Notes").HasAttribute("TypeKind"));
  EXPECT_FALSE(r.FirstChild("Integer1"));
}

TEST_F(StreamClassesXMLTest, MissingPartsKeepConstructorValues) {
  // Three kinds of gap at once: Count has no element, Mode has no value, and Lines has no TLines
  // element after it.
  ASSERT_TRUE(xml.LoadFromString("<TRecordXML><Flag V=\"1\"/><Mode/><Lines/></TRecordXML>"));
  TRecordXML target;
  // This row has to be gone after loading, which shows that a list is replaced and not added to.
  target.FLines->Add();
  ASSERT_TRUE(LoadFromXML(target, &xml, xml.DocumentElement()));
  EXPECT_TRUE(target.FFlag);
  EXPECT_EQ(target.FMode, mdOff);  // no V attribute reads as 0
  EXPECT_EQ(target.FCount, 7);
  EXPECT_EQ(target.FLines->Count(), 0);  // the property exists: the list is read (empty)

  EXPECT_FALSE(LoadFromXML(target, nullptr, xml.DocumentElement()));
  EXPECT_FALSE(LoadFromXML(target, &xml, TXMLNode()));
  EXPECT_FALSE(SaveToXML(target, nullptr, xml.Root()));
}

TEST_F(StreamClassesXMLTest, ListCountIsNotBelievedBeyondItsRows) {
  // The count attribute is only an upper limit: 2000000000 is announced, two rows exist, and two
  // are read. The row added beforehand is dropped.
  ASSERT_TRUE(
      xml.LoadFromString("<Root><TLines count=\"2000000000\">"
                         "<TLine><Text V=\"a\"/></TLine><TLine><Text V=\"b\"/></TLine>"
                         "</TLines></Root>"));
  TLines lines;
  lines.Add();
  ASSERT_TRUE(LoadFromXML(lines, &xml, xml.DocumentElement()));
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Items(1)->FText, "b");
  EXPECT_FALSE(lines.Changed());

  // A negative count works like 0, so the existing row element is not read.
  ASSERT_TRUE(xml.LoadFromString("<Root><TLines count=\"-3\"><TLine/></TLines></Root>"));
  ASSERT_TRUE(LoadFromXML(lines, &xml, xml.DocumentElement()));
  EXPECT_EQ(lines.Count(), 0);

  // No list element: empty and true; no root: empty and false.
  lines.Add();
  // TLines is present but has no count, which reads as 0; its row is ignored and the load still
  // succeeds.
  ASSERT_TRUE(xml.LoadFromString("<Root><TLines><TLine/></TLines></Root>"));
  EXPECT_TRUE(LoadFromXML(lines, &xml, xml.DocumentElement()));
  EXPECT_EQ(lines.Count(), 0);
  lines.Add();
  EXPECT_FALSE(LoadFromXML(lines, &xml, TXMLNode()));
  EXPECT_EQ(lines.Count(), 0);
}

TEST_F(StreamClassesXMLTest, ApplicationErrorRefusesSavesAndObjectLoads) {
  // With this flag set, saving an object, a list or a single row is refused before anything is
  // added to the document, and so is loading an object.
  GlobalSpeicherManager->GlobalApplicationError = true;
  TRecordXML record;
  TLines lines;
  TLine* row = lines.Add();
  EXPECT_FALSE(SaveToXML(record, &xml, xml.Root()));
  EXPECT_FALSE(SaveToXML(lines, &xml, xml.Root()));
  EXPECT_FALSE(SaveToXML(*row, &xml, xml.Root()));
  EXPECT_FALSE(xml.DocumentElement());

  ASSERT_TRUE(xml.LoadFromString("<TLine><Text V=\"t\"/></TLine>"));
  EXPECT_FALSE(LoadFromXML(record, &xml, xml.DocumentElement()));
  EXPECT_TRUE(LoadFromXML(*row, &xml, xml.DocumentElement()));  // rows do not look
  EXPECT_EQ(row->FText, "t");
}

// ---- the document itself ----

TEST_F(StreamClassesXMLTest, DocumentSavesAtomicallyAndReportsBrokenInput) {
  TTestFolder temp("velmaris-xml");
  const std::string& folder = temp.Path();
  std::string file = folder + "/out.xml";

  TXMLNode root = xml.Root().AddChild("Root");
  root.AddChild("Name", "Grüße");
  // The braces fix the type to int32_t, so the integer form of AddChild is chosen; each value ends
  // up in the attribute V.
  root.AddChild("Count", int32_t{-5});
  root.AddChild("Share", 0.1);
  root.AddChild("On", true);
  ASSERT_TRUE(xml.SaveToFile(file));
  // A finished save leaves no temporary file beside the target.
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  TXMLLib loaded;
  ASSERT_TRUE(loaded.LoadFromFile(file));
  TXMLNode r = loaded.DocumentElement();
  EXPECT_EQ(r.FirstChild("Name").AttributeText("V"), "Grüße");
  EXPECT_EQ(r.FirstChild("Count").AttributeInt("V"), -5);
  EXPECT_EQ(r.FirstChild("Share").AttributeText("V"), "0.1");  // no locale, shortest form
  EXPECT_TRUE(r.FirstChild("On").AttributeBool("V"));
  EXPECT_EQ(r.FirstChild("Name").AttributeInt("V"), 0);  // not a number
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  EXPECT_EQ(loaded.SaveToString().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);

  std::string error;
  EXPECT_FALSE(loaded.LoadFromString("<a><b></a>", &error));
  EXPECT_FALSE(error.empty());
  // A failed parse also discards the document that was loaded before.
  EXPECT_FALSE(loaded.DocumentElement());
  EXPECT_FALSE(loaded.LoadFromFile(folder + "/missing.xml", &error));
}

}  // namespace
