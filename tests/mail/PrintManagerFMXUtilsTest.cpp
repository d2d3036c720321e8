/*
 * Fills the global tables, prints reports with TPrintManager, then reads the PDFs back and
 * compares file names, page counts, words and their places. The fixture fixes the clock, the
 * temporary folder and the captions, which makes names and texts predictable. A report drawn in
 * one slice is complete when the call returns; a longer list goes on in the event loop, so
 * FinishReports has to run before its file is read. Failures do not reach the caller as C++
 * exceptions but as an empty name or an item in the protocol. Expected positions are the report's
 * own plus a margin of 20 points.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "FilterRecordsUtils.h"
#include "FolderDefs.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "OptionsUtils.h"
#include "PdfReadBack.h"
#include "PrintManagerFMXUtils.h"
#include "RecordingOpener.h"
#include "ReportOpener.h"
#include "SocketsTblUtils.h"
#include "TestFolder.h"
#include "TransactionsTblUtils.h"

namespace {

// Every caption the reports translate, as itself; the reports' own words stay apart from
// the data so that a check finds the one it means.
const char* const Captions[] = {"Transaktionen",
                                "Transaktion",
                                "Verbindungen",
                                "Kontakte",
                                "Sockets",
                                "Einstellungen",
                                "Suchbegriff",
                                "Datum",
                                "von",
                                "an",
                                "Message-ID",
                                "Anlagen",
                                "Status",
                                "blockiert",
                                "Anhang",
                                "Protokoll",
                                "Partner",
                                "Event",
                                "Info",
                                "Teilnehmer",
                                "Verbunden seit",
                                "Getrennt seit",
                                "IP-Adresse",
                                "Port",
                                "Name",
                                "E-Mail-Adresse",
                                "Straße",
                                "Plz",
                                "Ort",
                                "Telefon",
                                "Server",
                                "Identity-ID",
                                "MAC-Adresse",
                                "Lokale IP-Adresse",
                                "Router-IP",
                                "Max. gleichzeitige Verbindungen",
                                "Key",
                                "Keine Sende- und Empfangsbeschränk.",
                                "Neue Teilnehemer autom. zulassen",
                                "Datensicherung",
                                "Verzeichnis der Datensicherung",
                                "Datensicherung aktivieren",
                                "Online-Updates",
                                "Online-Update aktivieren"};

// Gives each test its own tables, folder and manager. GlobalOptions, GlobalTransactions and the
// other globals are backed by members, so they are usable in the test body without further set-up.
class PrintManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    savedTemp_ = TempFolder;
    // The folder is only named here, not created; a report has to be able to make it, and one test
    // checks the permissions it then has.
    TempFolder = folder_ / "Temp";
    std::string lang = "Übersetzungen\n";
    // Maps each caption to itself, so the checks can look for the words in Captions. A caption
    // that is not in that list comes out as the fallback text instead.
    for (const char* caption : Captions) lang += std::string(caption) + "|" + caption + "\n";
    GlobalLangManager->LoadFromText(lang);
    manager_.SetReportOpener(&opener_);
    // With the clock standing still, names end in 2026-12-14-14-30-05, and two reports of one kind
    // collide on purpose.
    manager_.Clock = [] { return EncodeDateTime(2026, 12, 14, 14, 30, 5, 0); };
  }
  // TempFolder is a global that outlives the fixture, so the old value is put back for whatever
  // runs next.
  void TearDown() override { TempFolder = savedTemp_; }

  // The print methods catch their failures and record them, so this list is where a test sees that
  // something went wrong. The texts keep the order of the protocol.
  std::vector<std::string> Exceptions() const {
    std::vector<std::string> texts;
    for (const TProtocolItem& item : GlobalProtocolManager->ProtocolItems().Items())
      if (item.ProtocolType == ptException) texts.push_back(item.Text);
    return texts;
  }

  // Members are destroyed in reverse order: the manager goes before the opener it points to and
  // before the tables its reports read. Keep manager_ below them.
  TTestFolder folder_{"velmaris-print"};
  TFoundationGlobals foundation_;
  // Held by pointer, unlike the other tables, so that a test can remove the options halfway and
  // provoke a failing report.
  std::unique_ptr<TGlobal<TOptions>> options_ = std::make_unique<TGlobal<TOptions>>(GlobalOptions);
  TGlobal<TTransactions> transactions_{GlobalTransactions};
  TGlobal<TKontakte> kontakte_{GlobalKontakte};
  TGlobal<TConnections> connections_{GlobalConnections};
  TGlobal<TSockets> sockets_{GlobalSockets};
  TRecordingOpener opener_;
  TPrintManager manager_;
  std::string savedTemp_;
};

// Positions are points from the top-left corner of the page with the margin included, as pdftotext
// reports them.
struct TExpectedWord {
  const char* word;
  double x, y;  // x < 0: not checked
  int page = 1;
};

// Looks up the first word with exactly this text on the page, so a word that occurs twice is
// checked at its first place. A missing word ends this function but not the calling test: the rest
// of the list goes unchecked and the test runs on.
void ExpectWordsAt(const std::vector<TPdfWord>& words,
                   std::initializer_list<TExpectedWord> expected) {
  for (const TExpectedWord& e : expected) {
    const TPdfWord* w = FindWord(words, e.word, e.page);
    ASSERT_NE(w, nullptr) << e.word << " in: " << PageText(words, e.page);
    if (e.x >= 0) EXPECT_NEAR(w->XMin, e.x, 1.5) << e.word;
    EXPECT_NEAR(w->YMin, e.y, 1.5) << e.word;
  }
}

void AddEvent(TTransaction& t, TDateTime when, TEventType type, const std::string& partner,
              const std::string& info) {
  TTransactionEvent* e = t.TransactionEvents().Add();
  e->SetTimeStamp(when);
  e->SetEventType(type);
  e->SetPartner(partner);
  e->SetInfo(info);
}

// Builds an open, blocked transaction with two attachments and the given number of events. It
// belongs to the caller and is not added to GlobalTransactions, since PrintTransaktion takes the
// object itself.
std::unique_ptr<TTransaction> SampleTransaction(int events) {
  auto t = std::make_unique<TTransaction>();
  t->SetCreated(EncodeDateTime(2026, 12, 14, 9, 5, 0, 0));
  t->SetFromEmailAddress("jürgen@example.de");
  t->SetToEmailAddress("ärztin@example.de");
  t->SetMessageID("MSG-4711");
  t->SetTransactionState(TransactionStateOpen);
  t->SetBlocket(true);
  for (const char* name : {"Übersicht.pdf", "Maße.txt"}) {
    TAttachment* a = t->Attachments().Add();
    a->SetFileName(name);
  }
  // The texts count from 1, so the last event of 18 is Ereignis18. The remainder keeps the minute
  // valid however many events are asked for.
  for (int i = 0; i < events; ++i)
    AddEvent(*t, EncodeDateTime(2026, 12, 14, 10, i % 60, 0, 0), EventTypeReceiveAck,
             "1000000001/jürgen@example.de", "Ereignis" + std::to_string(i + 1));
  return t;
}

TEST_F(PrintManagerTest, OneTransactionWithItsLogAtTheirPlaces) {
  const auto t = SampleTransaction(3);
  const std::string name = manager_.PrintTransaktion(*t);
  EXPECT_EQ(name, folder_ / "Temp/Transaktion-2026-12-14-14-30-05.pdf");
  // Checked straight after the call: a single transaction is written and shown before
  // PrintTransaktion returns.
  EXPECT_EQ(opener_.opened, std::vector<std::string>{name});
  const TPdfInfo info = ReadPdfInfo(name);
  EXPECT_EQ(info.Pages, 1);
  EXPECT_DOUBLE_EQ(info.Width, 612);
  EXPECT_DOUBLE_EQ(info.Height, 792);

  const auto words = ReadPdfWords(name);
  const TPdfWord* title = FindWord(words, "Transaktion");
  ASSERT_NE(title, nullptr);
  // Half of 572 is 286, and the margin makes it 306, which is also the middle of the 612 points
  // wide page.
  EXPECT_NEAR((title->XMin + title->XMax) / 2, 306, 1.5);  // centred over 0..572, shifted
  EXPECT_NEAR(title->YMin, 20, 1.5);
  // Label lines every 16 points from y 30, values at x 70; the margin adds 20 to both.
  ExpectWordsAt(words, {{"Datum:", 30, 50},
                        {"Mo", 90, 50},
                        {"von:", 30, 66},
                        {"jürgen@example.de", 90, 66},
                        {"ärztin@example.de", 90, 82},
                        {"MSG-4711", 90, 98},
                        {"Übersicht.pdf;", 90, 114},
                        {"Maße.txt", -1, 114},
                        {"Offen", 90, 130},
                        {"Protokoll", -1, 154},
                        {"Partner", 110, 170},
                        {"Ereignis1", 390, 192},
                        {"Ereignis2", 390, 214},
                        {"Auftragseingang", 270, 192}});
  // pdftotext boxes single words, so a phrase with blanks cannot be found by FindWord; it is
  // looked for in the joined page text.
  EXPECT_NE(PageText(words, 1).find("Offen / blockiert"), std::string::npos);
  EXPECT_NE(PageText(words, 1).find("Mo 14.12.2026 09:05"), std::string::npos);
  EXPECT_TRUE(SavePdfPagePicture(name, 1, "PrintManagerTransaktion"));
}

TEST_F(PrintManagerTest, TheLogBreaksToANewPageOnlyBeforeAnEventThatNeedsIt) {
  // The 18th event ends below 550: the page is full, but a new one is begun only for a 19th.
  struct {
    // The first event stands at 192 and each takes 22 points, so the 18th begins at 192 + 17 * 22
    // = 566, or 546 without the margin. That is still above 550, while one more would start at
    // 568.
    int events;
    int pages;
  } cases[] = {{18, 1}, {19, 2}};
  for (const auto& c : cases) {
    const auto t = SampleTransaction(c.events);
    const std::string name = manager_.PrintTransaktion(*t);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(ReadPdfInfo(name).Pages, c.pages) << c.events;
    const auto words = ReadPdfWords(name);
    const TPdfWord* last = FindWord(words, "Ereignis" + std::to_string(c.events));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Page, c.pages);
    // On the second page the event stands at 20, the margin alone: the table header is not
    // repeated above it.
    EXPECT_NEAR(last->YMin, c.pages == 1 ? 192 + 17 * 22 : 20, 1.5) << c.events;
  }
}

TEST_F(PrintManagerTest, AnEmptyTransactionStillFormatsItsDate) {
  TTransaction t;
  // Zero is the start of TDateTime, Saturday 30 December 1899. An unset date is therefore printed
  // as that day and not left blank.
  t.SetCreated(0);
  const std::string name = manager_.PrintTransaktion(t);
  const std::string text = PageText(ReadPdfWords(name), 1);
  EXPECT_NE(text.find("Sa 30.12.1899 00:00"), std::string::npos) << text;
  // The four column titles are expected even though there are no events below them.
  EXPECT_NE(text.find("Datum Partner Event Info"), std::string::npos) << text;
}

TEST_F(PrintManagerTest, ReportsOfOneSecondGetNumberedPrivateFiles) {
  // Nothing is set on it, as only the names and modes of the files matter here.
  TTransaction t;
  const std::string first = manager_.PrintTransaktion(t);
  const std::string second = manager_.PrintTransaktion(t);
  const std::string third = manager_.PrintTransaktion(t);
  EXPECT_EQ(first, folder_ / "Temp/Transaktion-2026-12-14-14-30-05.pdf");
  // The first name stays plain and the count begins with 2, so the earlier files are neither
  // overwritten nor reused.
  EXPECT_EQ(second, folder_ / "Temp/Transaktion-2026-12-14-14-30-05-2.pdf");
  EXPECT_EQ(third, folder_ / "Temp/Transaktion-2026-12-14-14-30-05-3.pdf");
  for (const std::string& name : {first, second, third}) {
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat folder {};
  ASSERT_EQ(stat(TempFolder.c_str(), &folder), 0);
  // Masks the bits of group and others: whatever the owner may do, nobody else may list or enter
  // the folder.
  EXPECT_EQ(folder.st_mode & 0077, 0u);
  EXPECT_EQ(opener_.opened.size(), 3u);
}

TEST_F(PrintManagerTest, AFailedReportIsReportedAndAnswersNoName) {
  // Without options the settings report fails while drawing: what was begun is written,
  // not shown, and the caller gets no name.
  options_.reset();
  const std::string name = manager_.PrintEinstellungen();
  EXPECT_EQ(name, "");
  EXPECT_TRUE(opener_.opened.empty());
  const auto exceptions = Exceptions();
  ASSERT_EQ(exceptions.size(), 1u);
  // rfind with position 0 matches only at the start, so this asks whether the text begins with the
  // method's name.
  EXPECT_EQ(exceptions[0].rfind("TPrintManager.PrintEinstellungen... ", 0), 0u) << exceptions[0];
  // The interrupted drawing still leaves a readable one-page PDF at the usual place, although the
  // caller was given an empty name.
  EXPECT_EQ(ReadPdfInfo(folder_ / "Temp/Einstellungen-2026-12-14-14-30-05.pdf").Pages, 1);

  // A second kind of failure: without a temporary folder there is nowhere to put the file. The
  // count of 2 below is the settings failure from above plus this one.
  TempFolder = std::string(FolderNotSet);
  TTransaction t;
  EXPECT_EQ(manager_.PrintTransaktion(t), "");
  EXPECT_EQ(Exceptions().size(), 2u);
}

TEST_F(PrintManagerTest, SettingsReportShowsEveryOption) {
  // The values differ from each other and from the captions, so a line found in the report can
  // come from one option only.
  TOptions& o = *GlobalOptions;
  o.SetServerName("Zentrale Köln");
  o.SetIdentityID("1000000042");
  o.SetMacAddress("0A1B2C3D4E5F");
  o.SetLocalIP("192.168.1.20");
  o.SetServicePort(14091);
  o.SetInternetIP("203.0.113.7");
  o.SetMaxConnections(250);
  o.SetServerKey("GEHEIMERSCHLUESSEL1234");
  o.SetKeineEinschraenkungen(true);
  o.SetNeueTeilnehmerAutomatischZulassen(false);
  o.SetDatensicherungFolder("/home/jörg/Sicherung");
  o.SetUseDatensicherung(true);
  o.SetOnlineUpdateActive(false);
  const std::string name = manager_.PrintEinstellungen();
  EXPECT_EQ(name, folder_ / "Temp/Einstellungen-2026-12-14-14-30-05.pdf");
  const TPdfInfo info = ReadPdfInfo(name);
  EXPECT_EQ(info.Pages, 1);
  EXPECT_DOUBLE_EQ(info.Width, 612);

  // FindWord compares whole words, so "Server" finds the heading and not the "Mail-Server" of the
  // title. Datensicherung also occurs in later rows, but the heading comes first and is the one
  // checked.
  const auto words = ReadPdfWords(name);
  const std::string text = PageText(words, 1);
  // Each entry joins a caption with its value, which also catches a value printed beside the wrong
  // caption. The first one fixes the order of title, date and first heading; switches appear as Ja
  // or Nein.
  for (const char* line :
       {"Einstellungen Velmaris Mail-Server 14.12.2026 Server", "Name: Zentrale Köln",
        "Port: 14091", "Max. gleichzeitige Verbindungen: 250", "Key: GEHEIMERSCHLUESSEL1234",
        "Keine Sende- und Empfangsbeschränk.: Ja", "Neue Teilnehemer autom. zulassen: Nein",
        "Verzeichnis der Datensicherung: /home/jörg/Sicherung", "Datensicherung aktivieren: Ja",
        "Online-Update aktivieren: Nein"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in: " << text;
  // Title 0..16, date 24..40, headings at 10 with rows from 22 below them, 18 apart.
  ExpectWordsAt(words, {{"14.12.2026", -1, 44},
                        {"Server", 30, 64},
                        {"Name:", 30, 86},
                        {"Zentrale", 230, 86},
                        {"Identity-ID:", 30, 104},
                        {"Datensicherung", 30, 266},
                        {"Online-Updates", 30, 324}});
  // The key is in the user's file only, never in the event protocol.
  for (const TProtocolItem& item : GlobalProtocolManager->ProtocolItems().Items())
    EXPECT_EQ(item.Text.find("GEHEIMERSCHLUESSEL1234"), std::string::npos) << item.Text;
  // Arial is drawn as its metric twin.
  EXPECT_NE(RunAndRead("pdffonts " + ShellQuoted(name)).find("LiberationSans"), std::string::npos);
  EXPECT_TRUE(SavePdfPagePicture(name, 1, "PrintManagerEinstellungen"));
}

TEST_F(PrintManagerTest, ACaptionWithoutTranslationShowsTheTablesFallback) {
  // Replaces the captions loaded in SetUp with a text that holds no pair, so the lookup of the
  // title has to fall back.
  GlobalLangManager->LoadFromText("leer\n");
  const std::string name = manager_.PrintEinstellungen();
  EXPECT_NE(PageText(ReadPdfWords(name), 1).find("Language-Error Velmaris Mail-Server"),
            std::string::npos);
}

// ---- The list reports ----

TTransaction& AddTransaction(int number) {
  // Adds a row to the global table, which keeps it; the reference serves to change it afterwards.
  // ID, recipient and Message-ID carry the number, so each row can be found in the PDF and deleted
  // by name, such as "T2" and MSG-2.
  TTransaction& t = *GlobalTransactions->Add();
  t.SetID("T" + std::to_string(number));
  // The minute wraps at 60: row 60 gets 08:00, which keeps the time valid in the test with 60
  // rows.
  t.SetCreated(EncodeDateTime(2026, 12, 14, 8, number % 60, 0, 0));
  t.SetFromEmailAddress("jürgen@example.de");
  t.SetToEmailAddress("empfänger" + std::to_string(number) + "@example.de");
  t.SetMessageID("MSG-" + std::to_string(number));
  t.SetTransactionState(TransactionStateReady);
  return t;
}

// Copies the table's rows into the list in table order, as they are at this moment. Later changes
// to the table do not reach the list: tests delete T2 or T33 afterwards and expect the report to
// cope with the stale entry.
void ListAll(TFilterRecords& records, const TTransactions& table) {
  for (int i = 0; i < table.Count(); ++i) records.AddObject(table.GetItem(i));
}

TEST_F(PrintManagerTest, TransactionsListWithSearchLineAndSecondLine) {
  TTransaction& first = AddTransaction(1);
  first.SetBlocket(true);
  first.SetTransactionState(TransactionStateOpen);
  for (const char* name : {"Übersicht.pdf", "Maße.txt"})
    first.Attachments().Add()->SetFileName(name);
  AddTransaction(2);
  AddTransaction(3);
  TFilterRecords records;
  ListAll(records, *GlobalTransactions);
  // A push replaced the table since the list was built: the row of T2 is gone.
  GlobalTransactions->DeleteItem("T2");

  // The default slice is large enough for these rows, so the file can be read at once without
  // running the event loop.
  const std::string name = manager_.PrintTransaktionen(records, "müller");
  EXPECT_EQ(name, folder_ / "Temp/Transaktionen-2026-12-14-14-30-05.pdf");
  const TPdfInfo info = ReadPdfInfo(name);
  EXPECT_EQ(info.Pages, 1);
  EXPECT_DOUBLE_EQ(info.Width, 792);
  EXPECT_DOUBLE_EQ(info.Height, 612);
  const auto words = ReadPdfWords(name);
  const std::string text = PageText(words, 1);
  EXPECT_NE(text.find("Transaktionen Velmaris Mail-Server Suchbegriff = müller"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Offen / blockiert"), std::string::npos) << text;
  EXPECT_NE(text.find("Übersicht.pdf; Maße.txt"), std::string::npos) << text;
  // The stale row leaves no gap either: MSG-3 is expected at 114, one row of 32 points below the
  // 82 of MSG-1.
  EXPECT_EQ(text.find("MSG-2"), std::string::npos) << text;
  const TPdfWord* search = FindWord(words, "müller");
  ASSERT_NE(search, nullptr);
  EXPECT_NEAR(search->YMin, 40, 1.5);
  // Header at y 44, rows from 62, 32 apart, each with its attachments 12 below; the margin
  // adds 20.
  ExpectWordsAt(words, {{"Datum", 30, 64},
                        {"von", 110, 64},
                        {"an", 230, 64},
                        {"Message-ID", 410, 64},
                        {"Anlagen", 570, 64},
                        {"Status", 615, 64},
                        {"Mo", 30, 82},
                        {"jürgen@example.de", 110, 82},
                        {"empfänger1@example.de", 230, 82},
                        {"MSG-1", 410, 82},
                        {"Übersicht.pdf;", 30, 94},
                        {"MSG-3", 410, 114}});
  // The number of attachments of the first row. Its column begins at 10 + 540 and is 45 wide, so
  // the centre is 550 + 22.5, and 592.5 with the margin.
  const TPdfWord* count = FindWord(words, "2");
  ASSERT_NE(count, nullptr);
  EXPECT_NEAR((count->XMin + count->XMax) / 2, 20 + 10 + 540 + 22.5, 1.5);  // centred
  EXPECT_TRUE(SavePdfPagePicture(name, 1, "PrintManagerTransaktionen"));
}

TEST_F(PrintManagerTest, TransactionsListBreaksBeforeTheRowBelow550) {
  // Rows begin at 62 and take 32 points: the 16th ends at 574, so a 17th goes to page 2.
  struct {
    int rows;
    int pages;
  } cases[] = {{16, 1}, {17, 2}};
  for (const auto& c : cases) {
    // The numbers start from 1 again in each round, so the rows of the previous round have to go
    // first.
    GlobalTransactions->Clear();
    for (int i = 1; i <= c.rows; ++i) AddTransaction(i);
    TFilterRecords records;
    ListAll(records, *GlobalTransactions);
    const std::string name = manager_.PrintTransaktionen(records, "");
    EXPECT_EQ(ReadPdfInfo(name).Pages, c.pages) << c.rows;
    const auto words = ReadPdfWords(name);
    // The 15th row ends at 62 + 15 * 32 = 542, still above 550, so the 16th is drawn there and
    // lands at 562 with the margin. The 17th opens page 2 at 20, directly at the top with no
    // header above it.
    if (c.pages == 1)
      ExpectWordsAt(words, {{"MSG-16", 410, 20 + 62 + 15 * 32}});
    else
      ExpectWordsAt(words, {{"MSG-16", 410, 20 + 62 + 15 * 32}, {"MSG-17", 410, 20, 2}});
  }
}

// Runs the event loop until the reports under way are written, counting its turns.
int FinishReports(const TPrintManager& manager) {
  // The limit ends the loop when a report never finishes, so the test fails on its checks instead
  // of hanging.
  int turns = 0;
  for (; manager.Busy() && turns < 100000; ++turns)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  return turns;
}

TEST_F(PrintManagerTest, ALongListIsDrawnInSlicesWithTheEventLoopRunningBetweenThem) {
  for (int i = 1; i <= 60; ++i) AddTransaction(i);
  TFilterRecords records;
  ListAll(records, *GlobalTransactions);
  // More than the 60 rows, which gives a document drawn in one go. It serves as the reference for
  // the sliced one further down.
  manager_.SliceRows = 1000;
  const std::string whole = manager_.PrintTransaktionen(records, "müller");
  EXPECT_FALSE(manager_.Busy()) << "one slice: written within the call";
  ASSERT_EQ(opener_.opened, std::vector<std::string>{whole});

  // Each slice notes how often a timer of the event loop had fired by then.
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  // An interval of 0 fires whenever the event loop gets its turn, so a growing count proves that
  // control went back to the loop.
  tick.start(0);
  std::vector<std::pair<int, int>> progress;
  std::vector<int> ticksAtSlice;
  // Notes the ticks beside the progress of the same slice, so both lists have the same length and
  // index.
  manager_.OnProgress = [&](int done, int total) {
    progress.emplace_back(done, total);
    ticksAtSlice.push_back(ticks);
  };
  // 60 rows are 8 full slices of 7 and a rest of 4, so progress runs 7, 14 and so on to 56 of 60.
  manager_.SliceRows = 7;
  // Returns the name while the file is still being drawn. A caller may keep the name, but the
  // document is complete only once the opener receives it.
  const std::string sliced = manager_.PrintTransaktionen(records, "müller");
  ASSERT_FALSE(sliced.empty());
  EXPECT_TRUE(manager_.Busy());
  EXPECT_EQ(opener_.opened.size(), 1u) << "shown once it is written";
  FinishReports(manager_);
  tick.stop();
  // The whole list is compared, which shows the order and that neither report was opened twice.
  ASSERT_EQ(opener_.opened, (std::vector<std::string>{whole, sliced}));
  // 8 slices of 7 rows with more to come, the last rows once more when their pages are still
  // being written, then the end.
  ASSERT_GE(progress.size(), 9u);
  ASSERT_LE(progress.size(), 10u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(progress[i], std::make_pair(7 * (i + 1), 60)) << i;
  // Whether 60 of 60 is reported separately depends on pages still being written when the last
  // rows are done, so nine and ten calls are both accepted.
  if (progress.size() == 10) EXPECT_EQ(progress[8], std::make_pair(60, 60));
  // Zero of zero marks the end, so a progress display can tell it from a slice, where the total is
  // 60.
  EXPECT_EQ(progress.back(), std::make_pair(0, 0));
  for (size_t i = 1; i < ticksAtSlice.size(); ++i)
    EXPECT_GT(ticksAtSlice[i], ticksAtSlice[i - 1]) << "the event loop ran before slice " << i;

  // The same document as drawn in one go: the same words at the same places.
  EXPECT_EQ(ReadPdfInfo(sliced).Pages, ReadPdfInfo(whole).Pages);
  // Page 1 holds 16 rows below the title and header. The next pages start at the top and hold a
  // few more, so 60 rows need four pages.
  EXPECT_EQ(ReadPdfInfo(sliced).Pages, 4);
  const auto expected = ReadPdfWords(whole);
  const auto actual = ReadPdfWords(sliced);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].Text, expected[i].Text);
    EXPECT_EQ(actual[i].Page, expected[i].Page);
    EXPECT_NEAR(actual[i].XMin, expected[i].XMin, 0.01);
    EXPECT_NEAR(actual[i].YMin, expected[i].YMin, 0.01);
  }
}

TEST_F(PrintManagerTest, RowsPushedAwayWhileAListIsDrawnAreLeftOutAndAFailureKeepsThePart) {
  for (int i = 1; i <= 40; ++i) AddTransaction(i);
  TFilterRecords records;
  ListAll(records, *GlobalTransactions);
  manager_.SliceRows = 10;
  // The first ten rows are drawn inside this call, the others in later turns of the event loop.
  // T33 is therefore still ahead when it is deleted.
  const std::string name = manager_.PrintTransaktionen(records, "");
  // A push removes a row not drawn yet; a second report waits for the first.
  GlobalTransactions->DeleteItem("T33");
  // Uses the same records, including the stale T33. Its name is known at once, although drawing
  // has to wait until the first report is finished.
  const std::string next = manager_.PrintTransaktionen(records, "");
  FinishReports(manager_);
  const auto words = ReadPdfWords(name);
  // The rows after the deleted one have to appear as well: leaving out a row must not end the
  // report.
  EXPECT_EQ(FindWord(words, "MSG-33"), nullptr);
  EXPECT_NE(FindWord(words, "MSG-34"), nullptr);
  EXPECT_NE(FindWord(words, "MSG-40"), nullptr);
  EXPECT_NE(FindWord(ReadPdfWords(next), "MSG-40"), nullptr);
  ASSERT_EQ(opener_.opened, (std::vector<std::string>{name, next}));
  EXPECT_TRUE(Exceptions().empty());

  // The table goes away while the report is drawn: what was drawn is written, not shown.
  const std::string broken = manager_.PrintTransaktionen(records, "");
  // Kept so that the global can be restored before the remaining checks and before the fixture
  // takes the table down.
  TTransactions* table = GlobalTransactions;
  GlobalTransactions = nullptr;
  FinishReports(manager_);
  GlobalTransactions = table;
  // Still the two reports from above: the broken one was never handed to the opener.
  EXPECT_EQ(opener_.opened.size(), 2u);
  ASSERT_EQ(Exceptions().size(), 1u);
  EXPECT_EQ(Exceptions()[0].rfind("TPrintManager.PrintTransaktionen", 0), 0u) << Exceptions()[0];
  // Rows 1 to 10 were drawn in the first slice, before the table vanished, and row 11 would have
  // been the first of the next. The partial file ends exactly there.
  EXPECT_NE(FindWord(ReadPdfWords(broken), "MSG-10"), nullptr);
  EXPECT_EQ(FindWord(ReadPdfWords(broken), "MSG-11"), nullptr);
}

TEST_F(PrintManagerTest, AnEmptyListKeepsItsHeaderWhereASearchLineWouldPushIt) {
  TFilterRecords records;
  // The header has to stand at 64 in both rounds: the search line goes above it and must not move
  // it down.
  for (const char* suchtext : {"", "x"}) {
    const std::string name = manager_.PrintTransaktionen(records, suchtext);
    const auto words = ReadPdfWords(name);
    EXPECT_EQ(ReadPdfInfo(name).Pages, 1);
    EXPECT_EQ(FindWord(words, "Suchbegriff") != nullptr, *suchtext != '\0');
    ExpectWordsAt(words, {{"Datum", 30, 64}, {"Status", 615, 64}});
  }
}

TEST_F(PrintManagerTest, ConnectionsAndSocketsLists) {
  // No end of the connection is set, unlike for the socket below, so the two lists cover an open
  // and a closed entry.
  TConnection& open = *GlobalConnections->Add();
  open.SetID("C1");
  open.SetCreated(EncodeDateTime(2026, 12, 1, 7, 0, 0, 0));
  open.SetIdentityID("1000000001");
  open.SetEmailAdresse("jürgen@example.de");
  open.SetConnectBegin(EncodeDateTime(2026, 12, 14, 7, 30, 0, 0));
  open.SetRemoteIP("198.51.100.4");
  TSocket& socket = *GlobalSockets->Add();
  socket.SetID("S1");
  socket.SetCreated(EncodeDateTime(2026, 12, 1, 7, 0, 0, 0));
  socket.SetIdentityID("1000000002");
  socket.SetEmailAdresse("björn@example.de");
  socket.SetConnectBegin(EncodeDateTime(2026, 12, 14, 7, 30, 0, 0));
  socket.SetConnectEnd(EncodeDateTime(2026, 12, 14, 8, 45, 0, 0));
  socket.SetRemoteIP("198.51.100.5");
  socket.SetRemotePort(50123);

  TFilterRecords connections;
  connections.AddObject(&open);
  const std::string c = manager_.PrintConnections(connections, "");
  EXPECT_EQ(c, folder_ / "Temp/Verbindungen-2026-12-14-14-30-05.pdf");
  auto words = ReadPdfWords(c);
  const TPdfWord* title = FindWord(words, "Verbindungen");
  ASSERT_NE(title, nullptr);
  EXPECT_NEAR(title->YMin, 20, 1.5);
  // Header at 44, divider at 60, the row at 65; an open connection has no end time.
  ExpectWordsAt(words, {{"Datum", 30, 64},
                        {"Teilnehmer", 110, 64},
                        {"Verbunden", 290, 64},
                        {"Getrennt", 390, 64},
                        {"IP-Adresse", 490, 64},
                        {"1000000001/jürgen@example.de", 110, 85},
                        {"07:30", -1, 85},
                        {"198.51.100.4", 490, 85}});
  // Two dates are expected, the creation on 01.12. and the begin on 14.12.; an end date printed
  // for the open connection would make three.
  int dates = 0;
  for (const TPdfWord& w : words) dates += w.Text.find(".12.2026") != std::string::npos;
  EXPECT_EQ(dates, 2);
  EXPECT_TRUE(SavePdfPagePicture(c, 1, "PrintManagerVerbindungen"));

  TFilterRecords sockets;
  sockets.AddObject(&socket);
  const std::string s = manager_.PrintSockets(sockets, "björn");
  EXPECT_EQ(s, folder_ / "Temp/Sockets-2026-12-14-14-30-05.pdf");
  // Replaces the vector, so title, which points into the old one, must not be used from here on.
  words = ReadPdfWords(s);
  // The port column at 590 belongs to the sockets list. The end time 08:45 must appear here, as
  // this entry is closed.
  ExpectWordsAt(words, {{"Port", 590, 64},
                        {"1000000002/björn@example.de", 110, 85},
                        {"08:45", -1, 85},
                        {"50123", 590, 85}});
  EXPECT_TRUE(SavePdfPagePicture(s, 1, "PrintManagerSockets"));
}

TEST_F(PrintManagerTest, ContactsList) {
  TKontakt& k = *GlobalKontakte->Add();
  k.SetID("K1");
  k.SetAnzeigename("Jörg Müller");
  k.SetEmailAdresse("joerg@example.de");
  k.SetStrasse("Gärtnerweg 5");
  k.SetPlz("50667");
  k.SetOrt("Köln");
  k.SetTelefon("0221 123");
  k.SetMobile("0170 456");
  k.SetBlocked(true);
  // Has just an ID and a name, so the empty fields and the absent block mark are tested beside a
  // full row.
  TKontakt& other = *GlobalKontakte->Add();
  other.SetID("K2");
  other.SetAnzeigename("Anna Schulz");
  TFilterRecords records;
  records.AddObject(&k);
  records.AddObject(&other);
  const std::string name = manager_.PrintKontakte(records, "");
  EXPECT_EQ(name, folder_ / "Temp/Kontakte-2026-12-14-14-30-05.pdf");
  const auto words = ReadPdfWords(name);
  // Telephone and mobile number share one column, joined by a slash.
  EXPECT_NE(PageText(words, 1).find("0221 123 / 0170 456"), std::string::npos);
  // Header at 44, divider at 58, rows from 62, 18 apart.
  ExpectWordsAt(words, {{"Straße", 290, 64},
                        {"Jörg", 30, 82},
                        {"joerg@example.de", 170, 82},
                        {"Gärtnerweg", 290, 82},
                        {"50667", 390, 82},
                        {"Köln", 430, 82},
                        {"0221", 530, 82},
                        {"blockiert", 690, 82},
                        {"Anna", 30, 100}});
  int blocked = 0;
  for (const TPdfWord& w : words) blocked += w.Text == "blockiert";
  // Once for the blocked contact: the second row must not show the mark, and the header has no
  // such word.
  EXPECT_EQ(blocked, 1);
  EXPECT_TRUE(SavePdfPagePicture(name, 1, "PrintManagerKontakte"));
}

// Names in any script keep every character: each is read back from the page and drawn with
// a glyph of a face that has it, in the contacts and in the transactions list alike.
TEST_F(PrintManagerTest, NamesInEveryScriptKeepEveryCharacter) {
  const std::vector<std::string> names = {
      "王小明 東京",            // Chinese, from a CJK face
      "محمد علي",               // Arabic, joined and right to left
      "Σωκράτης Παπαδόπουλος",  // Greek
      "Пётр Чайковский",        // Cyrillic
      "Zoe\u0308 \U0001F600",   // a combining mark and an emoji
  };
  // Brings both sides to the same form: e with a combining diaeresis becomes the single ë. UCS-4
  // makes the emoji one number where UTF-16 would give two.
  const auto codePoints = [](const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toUcs4();
  };
  const auto check = [&](const std::string& file) {
    const auto words = ReadPdfWords(file);
    // A mark may come back joined with its letter.
    const QList<uint> page = codePoints(PageText(words, 1));
    // Asks whether each character occurs on the page, not where. The order is left open because
    // right-to-left text may be read back in another order.
    for (const std::string& name : names)
      for (uint cp : codePoints(name)) {
        if (cp == ' ') continue;
        EXPECT_TRUE(page.contains(cp)) << std::hex << cp << " of " << name << " in " << file;
      }
    // Every word beyond Latin has ink where pdftotext places it (an empty box has none).
    int inked = 0;
    for (const TPdfWord& word : words) {
      const QList<uint> cps = codePoints(word.Text);
      // U+024F ends the Latin Extended-B block, so a word with nothing above it is skipped. "Zoë"
      // falls under this after joining, whereas the emoji beside it is checked.
      if (std::none_of(cps.begin(), cps.end(), [](uint cp) { return cp > 0x24F; })) continue;
      ++inked;
      // Text read back only proves that the character codes are in the file; dark pixels inside
      // the word's box prove that a glyph was drawn.
      EXPECT_GT(InkIn(file, 1, word.XMin, word.YMin, word.XMax - word.XMin, word.YMax - word.YMin),
                5)
          << word.Text;
    }
    // The names hold nine words beyond Latin, counting the emoji. The lower limit keeps the loop
    // from passing with next to nothing checked and allows for one word being read back
    // differently.
    EXPECT_GE(inked, 8);
    // U+FFFD is the replacement character. None may appear, as each of these names is expected to
    // find a face.
    EXPECT_EQ(QString::fromStdString(PageText(words, 1)).toUcs4().count(0xFFFD), 0);
  };

  TFilterRecords contacts;
  for (size_t i = 0; i < names.size(); ++i) {
    TKontakt& k = *GlobalKontakte->Add();
    k.SetID("K" + std::to_string(i));
    k.SetAnzeigename(names[i]);
    contacts.AddObject(&k);
  }
  const std::string kontakte = manager_.PrintKontakte(contacts, "");
  check(kontakte);
  EXPECT_TRUE(SavePdfPagePicture(kontakte, 1, "PrintManagerKontakteScripts"));

  TFilterRecords rows;
  for (size_t i = 0; i < names.size(); ++i) {
    TTransaction& t = AddTransaction(static_cast<int>(i) + 1);
    // Puts the name into the sender column in place of the address, so the same check works on the
    // transactions list.
    t.SetFromEmailAddress(names[i]);
    rows.AddObject(&t);
  }
  const std::string transaktionen = manager_.PrintTransaktionen(rows, "");
  check(transaktionen);
  EXPECT_TRUE(SavePdfPagePicture(transaktionen, 1, "PrintManagerTransaktionenScripts"));

  // A character no installed face has: the replacement character, and the report says so once.
  GlobalProtocolManager->ProtocolItems().Clear();
  TFilterRecords odd;
  TKontakt& k = *GlobalKontakte->Add();
  k.SetID("K-odd");
  // Two different code points from the last private use plane, for which no installed face is
  // expected to have a glyph.
  k.SetAnzeigename("Privat \U0010FFFD \U0010FFFC");
  odd.AddObject(&k);
  const std::string replaced = manager_.PrintKontakte(odd, "");
  const auto words = ReadPdfWords(replaced);
  // Each unknown character is replaced by one U+FFFD, so the reader sees that something stood
  // there.
  EXPECT_EQ(QString::fromStdString(PageText(words, 1)).toUcs4().count(0xFFFD), 2)
      << PageText(words, 1);
  int said = 0;
  for (const TProtocolItem& item : GlobalProtocolManager->ProtocolItems().Items())
    said += item.ProtocolType == ptWarning && item.Text.find("\uFFFD") != std::string::npos;
  // Two characters were replaced but there is one warning: it is given per report and not per
  // character.
  EXPECT_EQ(said, 1);
}

}  // namespace
