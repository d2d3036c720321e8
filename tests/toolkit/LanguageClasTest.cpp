/*
 * Checks the language table: its binary .Lan format, word look-up and formatting, naming, change
 * notification, and text import and export. FillSample and SampleBytes describe the same table
 * twice, once through setters and once as hand-built bytes, so the format is checked against
 * something other than the writer itself. Tests that touch the disk work in a TTestFolder of their
 * own. The translation test also sets the global language slots and has to clear them before its
 * local tables go away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FilesAndFoldersUtils.h"
#include "LangUtils.h"
#include "LanguageClas.h"
#include "RecordBytes.h"
#include "TestFolder.h"
#include "TextEncoding.h"

namespace {

// The 32 upper-case hex digits match the form of generated GUIDs, and the size of this string
// enters the offsets in DamagedFilesAreRefused.
const std::string Guid = "0123456789ABCDEF0123456789ABCDEF";

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Creates the parent folders first, because opening an ofstream does not. Binary mode keeps every
// \r\n and zero byte as given, and the temporary stream is closed at the end of its statement, so
// the file is complete when a test reads it.
void WriteFile(const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(name).parent_path());
  std::ofstream(name, std::ios::binary) << bytes;
}

// One language "Deutsch" with one word, every field set.
void FillSample(TLanguages& table) {
  // Appends to whatever the table already holds, so the sample lands at index 1 when another
  // language was added before.
  TLanguage& language = *table.Add();
  language.SetName("Deutsch");
  language.SetGUID(Guid);
  language.SetCanEdit(true);
  language.SetLastEdit(45000.5);
  language.SetVerfasser("Jürgen");
  language.SetCreated(44000.25);
  language.SetImageIndex(3);
  TWordItem& word = *language.WordItems().Add();
  word.SetID(7);
  word.SetText("Grün");
  word.SetBeschreibung("Farbe");
  word.SetCanUnVisible(true);
  table.SetActiveLanguageGUID(Guid);
  table.SetLastGermanFileImport(46000.0);
  table.SetBibliothekenName("Bib");
}

// Builds the expected file field by field. A text is stored as a 4-byte count followed by one byte
// per character, so "Grün" takes 4 + 4 bytes even though it has 5 bytes in UTF-8. Any change to
// the order or size of a field here must also be carried into the offsets of
// DamagedFilesAreRefused.
std::string SampleBytes() {
  RecordBytes r;
  r.bytes += Zeros(100);
  r.Ansi(Guid);
  r.Int(1);  // version
  r.Int(1);  // languages
  r.Ansi("Deutsch");
  r.Ansi(Guid);
  r.bytes += '\1';  // CanEdit
  r.bytes += '\0';  // CanDelete
  r.Double(45000.5);
  r.Ansi("Jürgen");
  r.Double(44000.25);
  r.Int(1);  // words
  r.Int(7);
  r.Ansi("Grün");
  r.Ansi("Farbe");
  r.bytes += '\0';  // UnVisible
  r.bytes += '\1';  // CanUnVisible
  r.bytes += Zeros(18);
  r.bytes += Zeros(100);  // end of the word list
  r.Int(3);               // ImageIndex
  r.bytes += Zeros(96);
  r.Double(0.0);
  r.Double(46000.0);
  r.Ansi("Bib");
  r.bytes += Zeros(980);
  return r.bytes;
}

// A table with languages of the given words, the first one active.
void FillWords(TLanguages& table,
               std::initializer_list<std::initializer_list<const char*>> languages) {
  for (const auto& words : languages) {
    TLanguage& language = *table.Add();
    for (const char* text : words) language.WordItems().Add()->SetText(text);
  }
  // The list must name at least one language, because the GUID of the first item is read here.
  table.SetActiveLanguageGUID(table.Items(0)->GUID());
}

}  // namespace

TEST(LanguageClasTest, LanFileBytesAreTheDocumentedLayout) {
  TLanguages table(nullptr, "");
  FillSample(table);
  // The setters mark the table as changed, and SaveToString clears the mark again, as the last
  // check shows.
  EXPECT_TRUE(table.Changed());
  const std::string bytes = table.SaveToString();
  EXPECT_EQ(bytes, SampleBytes());
  EXPECT_FALSE(table.Changed());
}

TEST(LanguageClasTest, LanFileRoundTripResolvesTheActiveLanguage) {
  TTestFolder folder;
  TLanguages written(nullptr, folder.Path());
  // Puts another language in front, so the active one has index 1 and a reader that merely
  // defaulted to index 0 would be caught.
  written.Add()->SetName("Erste");
  FillSample(written);
  // Only the base name of the given path counts: "/else/where/Lang.txt" becomes "Lang.Lan" in the
  // table's own folder.
  const std::string fileName = written.GetDefaultLanguageFileName("/else/where/Lang.txt");
  EXPECT_EQ(fileName, folder / "Lang.Lan");
  ASSERT_TRUE(written.SaveToFile(fileName));

  TLanguages read(nullptr, folder.Path());
  ASSERT_TRUE(read.LoadFromFile(fileName));
  ASSERT_EQ(read.Count(), 2);
  // The expected index follows from the active GUID, which belongs to the second language.
  EXPECT_EQ(read.ActiveLanguageIndex(), 1);
  EXPECT_FALSE(read.Changed());
  const TLanguage& language = *read.Items(1);
  EXPECT_EQ(language.Name(), "Deutsch");
  EXPECT_EQ(language.Verfasser(), "Jürgen");
  EXPECT_EQ(language.Created(), 44000.25);
  EXPECT_EQ(language.ImageIndex(), 3);
  ASSERT_EQ(language.WordItems().Count(), 1);
  EXPECT_EQ(language.WordItems().Items(0)->Text(), "Grün");
  EXPECT_TRUE(language.WordItems().Items(0)->CanUnVisible());
  EXPECT_EQ(read.BibliothekenName(), "Bib");
  EXPECT_EQ(read.LastGermanFileImport(), 46000.0);
  EXPECT_EQ(read.Gw(0), "Grün");
  EXPECT_EQ(read.SaveToString(), written.SaveToString());
}

TEST(LanguageClasTest, DamagedFilesAreRefused) {
  const std::string good = SampleBytes();
  std::string version2 = good;
  // The version follows 100 filler bytes, the 4-byte count and the 32 GUID characters, so its
  // lowest byte is at 100 + 4 + 32 = 136. The language count starts 4 bytes later, at 140.
  version2[100 + 4 + Guid.size()] = 2;
  std::string manyLanguages = good;
  // The largest 32-bit signed count cannot be backed by the few bytes that follow, so the loader
  // has to refuse it instead of trying to create that many items.
  const int32_t huge = 0x7FFFFFFF;
  std::memcpy(&manyLanguages[100 + 4 + Guid.size() + 4], &huge, 4);
  std::string manyWords = good;
  // Before "Farbe": its count, "Grün" (4 bytes) with its count, the ID, the word count.
  const size_t wordCountAt = good.find("Farbe") - 4 - 4 - 4 - 4 - 4;
  // Confirms that the offset really hits the word count of 1. Otherwise the overwrite below would
  // damage another field and the case would test something else.
  ASSERT_EQ(ReadI32(good, wordCountAt), 1);
  std::memcpy(&manyWords[wordCountAt], &huge, 4);

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"version 2", version2},
      {"cut inside the word", good.substr(0, good.find("Farbe") + 2)},
      {"cut after the head", good.substr(0, 100 + 4 + Guid.size() + 4)},
      {"language count beyond the bytes", manyLanguages},
      {"word count beyond the bytes", manyWords},
  };
  TTestFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder / "Damaged.Lan", c.bytes);
    TLanguages table(nullptr, folder.Path());
    EXPECT_FALSE(table.LoadFromFile(folder / "Damaged.Lan"));
    // A refused file may leave behind what was read before the damage, but never more than the one
    // language and one word the sample contains.
    EXPECT_LE(table.Count(), 1);
    if (table.Count() == 1) EXPECT_LE(table.Items(0)->WordItems().Count(), 1);
  }
  TLanguages table(nullptr, folder.Path());
  EXPECT_FALSE(table.LoadFromString(version2));
  // The head is read before the version is judged, so the GUID and the version number 2 remain in
  // the table while no language is added.
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.ActiveLanguageGUID(), Guid);
  EXPECT_EQ(table.Version(), 2);
  EXPECT_FALSE(table.LoadFromFile(folder / "Missing.Lan"));
}

TEST(LanguageClasTest, EmptyGuidInTheFileGetsAFreshOne) {
  TLanguages written(nullptr, "");
  // Clears the GUID that Add supplied, so that the saved bytes contain an empty one and the loader
  // has to generate a replacement.
  written.Add()->SetGUID("");
  TLanguages read(nullptr, "");
  ASSERT_TRUE(read.LoadFromString(written.SaveToString()));
  ASSERT_EQ(read.Count(), 1);
  EXPECT_EQ(read.Items(0)->GUID().size(), 32u);
  EXPECT_EQ(read.Items(0)->GUID().find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(LanguageClasTest, GwAnswersTheActiveLanguagesWordOrLanguageError) {
  TLanguages empty(nullptr, "");
  // Look-ups on an empty table answer with a fixed text or false, so callers need no check of
  // their own.
  EXPECT_EQ(empty.Gw(0), LanguageErrorText);
  EXPECT_FALSE(empty.WantVisibleMessage(0));

  TLanguages table(nullptr, "");
  FillWords(table, {{"Ja", "Nein"}, {"Yes", "No"}});
  table.SetActiveLanguageGUID(table.Items(1)->GUID());
  EXPECT_EQ(table.Gw(1), "No");
  EXPECT_EQ(table.Gw(2), LanguageErrorText);
  EXPECT_EQ(table.Gw(-1), LanguageErrorText);
  EXPECT_EQ(table.Gwa(0, {}), "Yes");
  table.Items(1)->WordItems().Items(0)->SetText("%s of %d, %.1f%%");
  // Placeholders take the values in order: %s gets "3", %d gets 5, %.1f gets 60.0 written with a
  // decimal comma, and %% becomes a single percent sign.
  EXPECT_EQ(table.Gwa(0, {"3", int64_t{5}, 60.0}), "3 of 5, 60,0%");
  // The integer does not fit %s and the later placeholders have no value left, so all three stay
  // as written, while %% still shrinks to one percent sign.
  EXPECT_EQ(table.Gwa(0, {int64_t{3}}), "%s of %d, %.1f%") << "no value read beyond the list";

  // -1 resolves from the GUID at the next look-up; an unknown GUID stays unresolved.
  table.SetActiveLanguageIndex(-1);
  EXPECT_EQ(table.Gw(0), "%s of %d, %.1f%%");
  EXPECT_EQ(table.ActiveLanguageIndex(), 1);
  table.SetActiveLanguageGUID("unknown");
  // Setting a GUID drops the index resolved before. If index 1 were kept, this would still return
  // the word of the second language.
  EXPECT_EQ(table.Gw(0), LanguageErrorText);

  table.SetActiveLanguageGUID(table.Items(0)->GUID());
  EXPECT_TRUE(table.WantVisibleMessage(1));
  table.SetVisibleMessage(1, false);
  EXPECT_FALSE(table.WantVisibleMessage(1));
  // The flag was set while the first language was active, yet it shows in the second as well:
  // hiding a message applies to the same word index across languages.
  EXPECT_TRUE(table.Items(1)->WordItems().Items(1)->UnVisible());
}

TEST(LanguageClasTest, TranslateLanguageTextTriesTheSlotsInTurn) {
  // No slot is set yet, so the given default comes back.
  EXPECT_EQ(TranslateLanguageText("Ja", "Vorgabe"), "Vorgabe");
  TLanguages slot1(nullptr, "");
  FillWords(slot1, {{"Ja", "Nein", "Leer"}, {"Yes", "No", ""}});
  // The text is searched in the first language of a slot and answered from the same index of the
  // active one: "Nein" is word 1, so the result is word 1 of the second language, "No".
  slot1.SetActiveLanguageGUID(slot1.Items(1)->GUID());
  TLanguages slot3(nullptr, "");
  FillWords(slot3, {{"Hallo"}, {"Hello"}});
  slot3.SetActiveLanguageGUID(slot3.Items(1)->GUID());
  GlobalLanguages1 = &slot1;
  EXPECT_EQ(TranslateLanguageText("Nein", "x"), "No");
  EXPECT_EQ(TranslateLanguageText("Leer", "x"), "Leer") << "an empty translation falls back";
  EXPECT_EQ(TranslateLanguageText("Fehlt", "x"), "x") << "the empty slots after it decide";
  EXPECT_EQ(TranslateLanguageText("", "x"), "x");
  GlobalLanguages3 = &slot3;
  EXPECT_EQ(TranslateLanguageText("Hallo", "x"), "Hello");
  EXPECT_EQ(TranslateLanguageText("Fehlt", "x"), "x");
  GlobalLanguages4 = &slot3;
  // With slot 4 filled, a text found nowhere ends in the error text. While that slot was null, the
  // same miss returned the default.
  EXPECT_EQ(TranslateLanguageText("Fehlt", "x"), LanguageErrorText);
  // The slots are globals pointing at local tables, so they would dangle after this test and
  // mislead later ones. The checks above are all EXPECT, which means a failed one does not skip
  // this reset.
  GlobalLanguages1 = GlobalLanguages3 = GlobalLanguages4 = nullptr;
}

TEST(LanguageClasTest, NamingAndRenaming) {
  TLanguages table(nullptr, "");
  EXPECT_EQ(table.Add()->Name(), "Language2");
  EXPECT_EQ(table.Add()->Name(), "Language3");
  EXPECT_EQ(table.GetNewLanguageName("Language"), "Language4");
  table.Items(0)->SetName("language4");
  // Names are compared without regard to case, so "language4" blocks "Language4". The rename also
  // freed "Language2", but that number is not handed out again.
  EXPECT_EQ(table.GetNewLanguageName("Language"), "Language5");

  // A name held by another language is refused and the old name stays. A free name, or the
  // language's own name in different case, is accepted and applied at once.
  EXPECT_FALSE(table.Items(1)->CheckChangeName("LANGUAGE4", false));
  EXPECT_EQ(table.Items(1)->Name(), "Language3");
  EXPECT_TRUE(table.Items(0)->CheckChangeName("Language4", false)) << "its own name";
  EXPECT_EQ(table.Items(0)->Name(), "Language4");
  EXPECT_TRUE(table.Items(1)->CheckChangeName("Deutsch", false));
  EXPECT_EQ(table.IndexOfName("DEUTSCH"), 1);
}

TEST(LanguageClasTest, AWordsChangeReachesTheTable) {
  TLanguages table(nullptr, "");
  FillWords(table, {{"Ja"}});
  // Filling the table marked it as changed. Clearing that here makes the later Changed() check
  // prove that the word's new text travelled up to the table.
  table.SetChanged(false);
  int changes = 0;
  table.OnChange = [&](TPersistent*) { ++changes; };
  table.Items(0)->WordItems().Items(0)->SetText("Ja");
  EXPECT_EQ(changes, 0) << "an equal value changes nothing";
  table.Items(0)->WordItems().Items(0)->SetText("Jawohl");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(table.Changed());
  table.SetBibliothekenName("B");
  EXPECT_EQ(changes, 1) << "the library name only marks the table";
}

TEST(LanguageClasTest, ExportWritesOneLinePerWord) {
  TWordItems words;
  TWordItem& word = *words.Add();
  word.SetID(12);
  word.SetText("a|b\r\nc");
  word.SetBeschreibung("d|e");
  word.SetUnVisible(true);
  words.Add()->SetText("zwei");
  // Each line holds ID, text, description and the two flags. Since "|" separates fields and a line
  // break ends the word, they are replaced inside texts by "þ" (C3 BE) and "#>". The literal is
  // split after \xBE because a hex escape would otherwise swallow the "b" or "e" that follows.
  EXPECT_EQ(words.Text(),
            "12|a\xC3\xBE"
            "b#>c|d\xC3\xBE"
            "e|1|0\r\n0|zwei||0|0\r\n");
  EXPECT_EQ(TWordItems().Text(), "");
}

// Lines of a German folder file, each imported into an empty table.
TEST(LanguageClasTest, FolderImportLines) {
  // The leading number is the word's index, and gaps are filled: "5|Hallo|Gruß" gives 6 words,
  // with 0 to 4 reading "Autofill". A point is taken as a thousands separator, so "1.000" means
  // 1000 and yields 1001 words. A non-number counts as 0, while -1 and 65536 are skipped and leave
  // the language without words.
  const struct {
    const char* line;
    int words;  // words of the language afterwards
    int id;     // the word to look at
    const char* text;
    const char* beschreibung;
    bool unVisible, canUnVisible;
  } cases[] = {
      {"5|Hallo|Gruß", 6, 5, "Hallo", "Gruß", false, false},
      {"0|Zeile#>zwei|a\xC2\xA6"
       "b|1|1",
       1, 0, "Zeile\r\nzwei", "a|b", true, true},
      // An exported line comes back with its line break but keeps its "þ".
      {"0|a\xC3\xBE"
       "b#>c|x|0|1",
       1, 0,
       "a\xC3\xBE"
       "b\r\nc",
       "x", false, true},
      {"1.000|Tausend", 1001, 1000, "Tausend", "", false, false},
      {"kein|Text", 1, 0, "Text", "", false, false},
      {"2", 3, 2, "", "", false, false},
      {"-1|negativ", 0, -1, nullptr},
      {"65536|zu groß", 0, -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TTestFolder folder;
    // Without a byte-order mark the file is Windows-1252.
    WriteFile(folder / "Import/German/Lang.txt", Utf8ToAnsi(c.line) + "\r\n");
    TLanguages table(nullptr, folder.Path());
    // The subfolder supplies the language name, here "German", and "Lang" is the base name both of
    // the text file read there and of the .Lan file written to the table's folder.
    table.CheckUpdates(folder / "Import", "Lang", false);
    ASSERT_EQ(table.Count(), 1);
    const TLanguage& language = *table.Items(0);
    EXPECT_EQ(language.Name(), "German");
    EXPECT_EQ(language.Verfasser(), "Automatic Import");
    EXPECT_EQ(table.ActiveLanguageGUID(), language.GUID());
    const TWordItems& words = language.WordItems();
    ASSERT_EQ(words.Count(), c.words);
    for (int i = 0; i < words.Count(); ++i) {
      EXPECT_EQ(words.Items(i)->ID(), i);
      if (i != c.id) EXPECT_EQ(words.Items(i)->Text(), "Autofill");
    }
    // A null text marks the lines that are skipped, where there is no word at c.id to look at.
    if (c.text) {
      const TWordItem& word = *words.Items(c.id);
      EXPECT_EQ(word.Text(), c.text);
      EXPECT_EQ(word.Beschreibung(), c.beschreibung);
      EXPECT_EQ(word.UnVisible(), c.unVisible);
      EXPECT_EQ(word.CanUnVisible(), c.canUnVisible);
    }
    EXPECT_TRUE(FileExists(folder / "Lang.Lan")) << "a changed table is written";
    EXPECT_TRUE(FileExists(folder / "Import/German/Lang.txt")) << "German is never moved";
  }
}

TEST(LanguageClasTest, FolderImportCompletesLanguagesAndRecyclesTheirFiles) {
  TTestFolder folder;
  WriteFile(folder / "Import/german/Lang.txt", "0|Ja|\r\n1|Nein|\r\n2|Vielleicht|\r\n");
  WriteFile(folder / "Import/Italian/Lang.txt", "1|No\r\n");
  WriteFile(folder / "Import/Ohne/Other.txt", "0|x\r\n");
  TLanguages table(nullptr, folder.Path());
  table.CheckUpdates(folder / "Import", "Lang", true);
  // Only two languages arise from three folders, because "Ohne" contains no Lang.txt.
  ASSERT_EQ(table.Count(), 2);
  EXPECT_EQ(table.Items(0)->Name(), "german");
  const TWordItems& italian = table.Items(1)->WordItems();
  // The Italian file supplies only word 1, so words 0 and 2 are taken over from the first language
  // to keep the indexes parallel.
  ASSERT_EQ(italian.Count(), 3);
  EXPECT_EQ(italian.Items(0)->Text(), "Ja");
  EXPECT_EQ(italian.Items(1)->Text(), "No");
  EXPECT_EQ(italian.Items(2)->Text(), "Vielleicht");
  EXPECT_NE(table.Items(1)->GUID(), table.Items(0)->GUID());
  EXPECT_TRUE(FileExists(folder / "Import/german/Lang.txt"));
  // A file that has been imported is moved into a Recycle subfolder, except for that of the German
  // language, which stays in place.
  EXPECT_FALSE(FileExists(folder / "Import/Italian/Lang.txt"));
  EXPECT_TRUE(FileExists(folder / "Import/Italian/Recycle/Lang.txt"));

  TLanguages read(nullptr, folder.Path());
  ASSERT_TRUE(read.LoadFromFile(folder / "Lang.Lan"));
  EXPECT_EQ(read.SaveToString(), table.SaveToString());

  // A second run adds a word to the first language, and the other one follows.
  WriteFile(folder / "Import/german/Lang.txt", "4|Neu\r\n");
  // This runs on the reloaded table, so the import has to find the existing language by name. Word
  // 4 arrives when there are 3 words, which makes 5 with a filler at index 3, and the second
  // language grows to 5 without a file of its own.
  read.CheckUpdates(folder / "Import", "Lang", true);
  EXPECT_EQ(read.Items(0)->WordItems().Count(), 5);
  ASSERT_EQ(read.Items(1)->WordItems().Count(), 5);
  EXPECT_EQ(read.Items(1)->WordItems().Items(4)->Text(), "Neu");
  EXPECT_EQ(read.Items(1)->WordItems().Items(3)->ID(), 3);
}

TEST(LanguageClasTest, TextImportOfOneLanguageReadsEveryEncoding) {
  TTestFolder folder;
  WriteFile(folder / "ansi.txt", "1|Gr\xFCn|x#>y\r\n2|Blau\r\n");
  WriteFile(folder / "utf8.txt",
            "\xEF\xBB\xBF"
            "1|Gr\xC3\xBCn|x#>y\r\n2|Blau\r\n");
  // The length has to be given, since the string would otherwise end at its first zero byte: 2
  // bytes of byte-order mark plus 19 characters of 2 bytes make 40. The last line has no line
  // break and must still be read.
  WriteFile(folder / "utf16.txt", std::string("\xFF\xFE"
                                              "1\0|\0G\0r\0\xFC\0n\0|\0x\0#\0>\0y\0\r\0\n\0"
                                              "2\0|\0B\0l\0a\0u\0",
                                              40));
  for (const char* name : {"ansi.txt", "utf8.txt", "utf16.txt"}) {
    SCOPED_TRACE(name);
    TLanguages table(nullptr, "");
    TLanguage& first = *table.Add();
    ASSERT_TRUE(first.LoadFromFile(folder / name));
    ASSERT_EQ(first.WordItems().Count(), 2);
    // Here the number is kept only as the ID, and words follow in file order, so ID 1 sits at
    // index 0. The folder import uses the number as the index instead.
    EXPECT_EQ(first.WordItems().Items(0)->ID(), 1);
    EXPECT_EQ(first.WordItems().Items(0)->Text(), "Grün");
    EXPECT_EQ(first.WordItems().Items(0)->Beschreibung(), "x\r\ny");
    EXPECT_EQ(first.WordItems().Items(1)->Text(), "Blau");
  }

  // Another language takes no more lines than the first has words and is completed
  // from the first.
  TLanguages table(nullptr, "");
  TLanguage& first = *table.Add();
  for (const char* text : {"a", "b", "c"}) first.WordItems().Add()->SetText(text);
  TLanguage& second = *table.Add();
  WriteFile(folder / "second.txt", "0|A\r\n");
  ASSERT_TRUE(second.LoadFromFile(folder / "second.txt"));
  ASSERT_EQ(second.WordItems().Count(), 3);
  EXPECT_EQ(second.WordItems().Items(0)->Text(), "A");
  EXPECT_EQ(second.WordItems().Items(2)->Text(), "c");
  WriteFile(folder / "long.txt", "0|1\r\n1|2\r\n2|3\r\n3|4\r\n");
  ASSERT_TRUE(second.LoadFromFile(folder / "long.txt"));
  // The fourth line is dropped because the first language has 3 words. The count stays at 3 after
  // a second import, so the lines replace the earlier words and are not appended.
  EXPECT_EQ(second.WordItems().Count(), 3);
  EXPECT_EQ(second.WordItems().Items(2)->Text(), "3");
  EXPECT_FALSE(second.LoadFromFile(folder / "missing.txt"));
}
