#include "PrintManagerFMXUtils.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "DateHelpers.h"
#include "DesignConstants.h"
#include "ErrorGuard.h"
#include "FilesAndFoldersUtils.h"
#include "FilterRecordsUtils.h"
#include "FolderDefs.h"
#include "KontakteTblUtils.h"
#include "LangUtils.h"
#include "OptionsUtils.h"
#include "PDFManagerUtils.h"
#include "ProtocolUtils.h"
#include "SocketsTblUtils.h"
#include "StringsAndCharsUtils.h"
#include "TransactionsTblUtils.h"

TPrintManager* GlobalPrintManager = nullptr;

namespace {

constexpr TAlphaColor Black = 0xFF000000;
constexpr char ListDateTimeFormat[] = "ddd dd/mm/yyyy hh:nn";
constexpr char ProductSuffix[] = " Velmaris Mail-Server";
// A file name stays free unless another report began in the same second.
constexpr int MaxNameAttempts = 1000;

std::string T(const char* caption) { return TranslateText(caption); }

std::string ListDateTime(TDateTime value) {
  return FormatDateTimeOrEmpty(value, ListDateTimeFormat);
}

std::string StateText(TTransactionState state, bool blocket) {
  std::string text = DisplayTransactionState(state);
  if (blocket) text += " / " + T("blockiert");
  return text;
}

// The running position of a report: Y is the top of the current line, IncX the left edge of
// the next cell. A page check only marks the break; the next line to be drawn takes it, so
// a report never ends on an empty page.
class TReportCursor {
 public:
  explicit TReportCursor(TPDFManager& pdf) : pdf_(pdf), pageWidth_(pdf.GetPageWidth()) {}

  TPDFManager& Pdf() { return pdf_; }
  float PageWidth() const { return pageWidth_; }
  float Y = 0;
  float IncX = 0;

  void Cell(const std::string& text, float width, float size, TPDFTextAlign align = gtaLeading) {
    pdf_.PrintTextRectEx(text, IncX, Y, IncX + width, Y + 10, size, IncX, Black, 0, align);
  }
  // Centred over the box from x 0 to right.
  void Centred(const std::string& text, float right, float height, float size) {
    pdf_.PrintTextRect(text, 0, Y, right, Y + height, size, Black, 0, gtaCenter);
  }
  void Text(const std::string& text, float x, float size) {
    pdf_.PrintText(text, x, Y, size, Black, 0);
  }
  void Divider(float width) {
    pdf_.PrintLine(10, Y, pageWidth_ - 40, Y, ColorListLine, gskSolid, width);
  }
  void PageCheck(float limit) {
    if (Y > limit) breakPending_ = true;
  }
  // Before each line that a page check may push onto the next page.
  void TakeBreak() {
    if (!breakPending_) return;
    breakPending_ = false;
    pdf_.NewPage();
    Y = 0;
  }

 private:
  TPDFManager& pdf_;
  float pageWidth_;
  bool breakPending_ = false;
};

struct TColumn {
  const char* Header;
  float Width;
};

struct TListLayout {
  const char* TitleWord;
  float HeadGap;
  float GapBelowHead;
  float RowGap;
  std::vector<TColumn> Columns;
};

constexpr float ListPageBreak = 550;
constexpr float SettingsPageBreak = 750;

void DrawListHead(TReportCursor& c, const TListLayout& layout, const std::string& suchtext) {
  c.Centred(T(layout.TitleWord) + ProductSuffix, c.PageWidth(), 16, 13);
  c.Y += 20;
  if (!suchtext.empty()) c.Centred(T("Suchbegriff") + " = " + suchtext, c.PageWidth(), 14, 12);
  c.Y += 14;
  c.IncX = 10;
  c.Y += 10;
  for (const TColumn& column : layout.Columns) c.Cell(T(column.Header), column.Width, 10);
  c.IncX = 10;
  c.Y += layout.HeadGap;
  c.Divider(1);
  c.Y += layout.GapBelowHead;
}

// Ends a list row: the divider below it and the page check.
void EndListRow(TReportCursor& c, const TListLayout& layout) {
  c.IncX = 10;
  c.Y += 14;
  c.Divider(0.5f);
  c.Y += layout.RowGap;
  c.PageCheck(ListPageBreak);
}

// The table row behind each entry, looked up by the entry's ID now: a push from the
// service may have replaced or removed rows since the view built its list. An entry whose
// row is gone is left out.
template <class TRow, class TLookup>
std::vector<const TRow*> CurrentRows(const TFilterRecords& records, TLookup&& lookup) {
  std::vector<const TRow*> rows;
  rows.reserve(static_cast<size_t>(records.Count()));
  for (const TFilterRecord& record : records) {
    if (record.ID().empty()) continue;
    const TRow* row = lookup(record.ID());
    if (row != nullptr && row->ID() == record.ID()) rows.push_back(row);
  }
  return rows;
}

template <class TTable>
const TTable& TableOrThrow(const TTable* table) {
  if (table == nullptr) throw std::logic_error("keine Tabelle");
  return *table;
}

// One list report: head, then a row per entry; cellsOf draws a row's cells from x 10 on.
template <class TRow, class TCells>
void DrawList(TReportCursor& c, const TListLayout& layout, const std::string& suchtext,
              const std::vector<const TRow*>& rows, TCells&& cellsOf) {
  DrawListHead(c, layout, suchtext);
  for (const TRow* row : rows) {
    c.TakeBreak();
    c.IncX = 10;
    cellsOf(*row);
    EndListRow(c, layout);
  }
}

const TListLayout TransaktionenLayout{"Transaktionen",
                                      16,
                                      2,
                                      6,
                                      {{"Datum", 80},
                                       {"von", 120},
                                       {"an", 180},
                                       {"Message-ID", 160},
                                       {"Anlagen", 45},
                                       {"Status", 80}}};
const TListLayout ConnectionsLayout{"Verbindungen",
                                    16,
                                    5,
                                    6,
                                    {{"Datum", 80},
                                     {"Teilnehmer", 180},
                                     {"Verbunden seit", 100},
                                     {"Getrennt seit", 100},
                                     {"IP-Adresse", 100}}};
const TListLayout SocketsLayout{"Sockets",
                                16,
                                5,
                                6,
                                {{"Datum", 80},
                                 {"Teilnehmer", 180},
                                 {"Verbunden seit", 100},
                                 {"Getrennt seit", 100},
                                 {"IP-Adresse", 100},
                                 {"Port", 60}}};
const TListLayout KontakteLayout{"Kontakte",
                                 14,
                                 4,
                                 4,
                                 {{"Name", 140},
                                  {"E-Mail-Adresse", 120},
                                  {"Straße", 100},
                                  {"Plz", 40},
                                  {"Ort", 100},
                                  {"Telefon", 160},
                                  {"Status", 80}}};

float Width(const TListLayout& layout, size_t column) { return layout.Columns.at(column).Width; }

void TransaktionCells(TReportCursor& c, const TTransaction& t) {
  const TListLayout& l = TransaktionenLayout;
  c.Cell(ListDateTime(t.Created()), Width(l, 0), 8);
  c.Cell(t.FromEmailAddress(), Width(l, 1), 8);
  c.Cell(t.ToEmailAddress(), Width(l, 2), 8);
  c.Cell(t.MessageID(), Width(l, 3), 8);
  c.Cell(std::to_string(t.Attachments().Count()), Width(l, 4), 8, gtaCenter);
  c.Cell(StateText(t.TransactionState(), t.Blocket()), Width(l, 5), 8);
  c.IncX = 10;
  c.Y += 12;
  c.Pdf().PrintTextRect(t.DisplayAttachments(), 10, c.Y, 250, c.Y + 10, 8, Black, 0, gtaLeading);
}

// Connections and sockets share their first five columns.
template <class TRow>
void ConnectionCells(TReportCursor& c, const TListLayout& l, const TRow& row) {
  c.Cell(ListDateTime(row.Created()), Width(l, 0), 8);
  c.Cell(row.IdentityID() + "/" + row.EmailAdresse(), Width(l, 1), 8);
  c.Cell(ListDateTime(row.ConnectBegin()), Width(l, 2), 8);
  c.Cell(ListDateTime(row.ConnectEnd()), Width(l, 3), 8);
  c.Cell(row.RemoteIP(), Width(l, 4), 8);
}

void KontaktCells(TReportCursor& c, const TKontakt& k) {
  const TListLayout& l = KontakteLayout;
  c.Cell(k.Anzeigename(), Width(l, 0), 8);
  c.Cell(k.EmailAdresse(), Width(l, 1), 8);
  c.Cell(k.Strasse(), Width(l, 2), 8);
  c.Cell(k.Plz(), Width(l, 3), 8);
  c.Cell(k.Ort(), Width(l, 4), 8);
  c.Cell(k.DisplayPhones(), Width(l, 5), 8);
  c.Cell(k.Blocked() ? T("blockiert") : std::string(), Width(l, 6), 8);
}

void DrawLabelLine(TReportCursor& c, const char* label, const std::string& value, float valueX) {
  c.Text(T(label) + ":", 10, 10);
  c.Text(value, valueX, 10);
}

void DrawTransaktion(TReportCursor& c, const TTransaction& t) {
  c.Centred(T("Transaktion"), c.PageWidth() - 40, 16, 13);
  c.Y += 20;
  c.IncX = 10;
  c.Y += 10;
  const std::pair<const char*, std::string> lines[] = {
      {"Datum", FormatDateTime(ListDateTimeFormat, t.Created())},
      {"von", t.FromEmailAddress()},
      {"an", t.ToEmailAddress()},
      {"Message-ID", t.MessageID()},
      {"Anhang", t.DisplayAttachments()},
      {"Status", StateText(t.TransactionState(), t.Blocket())}};
  for (size_t i = 0; i < std::size(lines); ++i) {
    if (i > 0) c.Y += 16;
    DrawLabelLine(c, lines[i].first, lines[i].second, 70);
  }
  c.Y += 14;
  c.IncX = 10;
  c.Y += 10;
  c.Centred(T("Protokoll"), c.PageWidth() - 40, 16, 12);
  c.Y += 16;
  const TColumn head[] = {{"Datum", 80}, {"Partner", 160}, {"Event", 120}, {"Info", 160}};
  for (const TColumn& column : head) c.Cell(T(column.Header), column.Width, 10);
  c.IncX = 10;
  c.Y += 16;
  c.Divider(1);
  c.Y += 6;
  const TTransactionEvents& events = t.TransactionEvents();
  for (int i = 0; i < events.Count(); ++i) {
    const TTransactionEvent& e = *events.GetItem(i);
    c.TakeBreak();
    c.Cell(ListDateTime(e.TimeStamp()), head[0].Width, 8);
    c.Cell(e.Partner(), head[1].Width, 8);
    c.Cell(DisplayEventType(e.EventType()), head[2].Width, 8);
    c.Cell(e.Info(), head[3].Width, 8);
    c.IncX = 10;
    c.Y += 16;
    c.Divider(0.5f);
    c.Y += 6;
    c.PageCheck(ListPageBreak);
  }
}

struct TSettingsRow {
  const char* Label;
  std::string Value;
};

void DrawSettingsSection(TReportCursor& c, const char* heading,
                         const std::vector<TSettingsRow>& rows, bool checkDivider, bool checkRows) {
  c.TakeBreak();
  c.Text(T(heading), 10, 14);
  c.Y += 20;
  c.Divider(1);
  c.Y += 2;
  if (checkDivider) c.PageCheck(SettingsPageBreak);
  for (const TSettingsRow& row : rows) {
    c.TakeBreak();
    DrawLabelLine(c, row.Label, row.Value, 210);
    c.Y += 18;
    if (checkRows) c.PageCheck(SettingsPageBreak);
  }
}

void DrawEinstellungen(TReportCursor& c, const TOptions& o, TDateTime today) {
  c.Centred(T("Einstellungen") + ProductSuffix, c.PageWidth(), 16, 13);
  c.Y += 24;
  c.Centred(DateToStr(today), c.PageWidth(), 16, 10);
  c.Y += 20;
  // The server key is printed as the settings view shows it; the file is the user's alone.
  DrawSettingsSection(
      c, "Server",
      {{"Name", o.ServerName()},
       {"Identity-ID", o.IdentityID()},
       {"MAC-Adresse", o.MacAddress()},
       {"Lokale IP-Adresse", o.LocalIP()},
       {"Port", std::to_string(o.ServicePort())},
       {"Router-IP", o.InternetIP()},
       {"Max. gleichzeitige Verbindungen", std::to_string(o.MaxConnections())},
       {"Key", o.ServerKey()},
       {"Keine Sende- und Empfangsbeschränk.", BoolToJaNein(o.KeineEinschraenkungen())},
       {"Neue Teilnehemer autom. zulassen", BoolToJaNein(o.NeueTeilnehmerAutomatischZulassen())}},
      false, false);
  DrawSettingsSection(c, "Datensicherung",
                      {{"Verzeichnis der Datensicherung", o.DatensicherungFolder()},
                       {"Datensicherung aktivieren", BoolToJaNein(o.UseDatensicherung())}},
                      true, true);
  DrawSettingsSection(c, "Online-Updates",
                      {{"Online-Update aktivieren", BoolToJaNein(o.OnlineUpdateActive())}}, false,
                      true);
}

// "<TempFolder>/<word>-yyyy-mm-dd-hh-nn-ss.pdf", created 0600; "-2", "-3", ... before
// ".pdf" only when that name is taken.
std::unique_ptr<QFile> CreateReportFile(const char* fileWord, TDateTime time,
                                        std::string& fileName) {
  if (!FolderIsSet(TempFolder)) throw std::runtime_error("Temp-Verzeichnis ist nicht gesetzt");
  if (!ForceFolder(TempFolder))
    throw std::runtime_error(TempFolder + ": Verzeichnis nicht anzulegen");
  const std::string stem =
      TempFolder + "/" + fileWord + "-" + FormatDateTime("yyyy-mm-dd-hh-nn-ss", time);
  for (int attempt = 1; attempt <= MaxNameAttempts; ++attempt) {
    const std::string name =
        stem + (attempt == 1 ? std::string() : "-" + std::to_string(attempt)) + ".pdf";
    if (auto file = CreatePrivateFile(name)) {
      fileName = name;
      return file;
    }
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), name);
  }
  throw std::runtime_error(stem + ": kein freier Dateiname");
}

}  // namespace

TPrintManager::TPrintManager() : Clock([] { return Now(); }) {}
TPrintManager::~TPrintManager() = default;

std::string TPrintManager::Report(const char* where, const char* fileWord, bool landscape,
                                  const std::function<void(TPDFManager&)>& draw) {
  return Guarded(where, std::string(), [&] {
    std::string fileName;
    auto file = CreateReportFile(fileWord, Clock(), fileName);
    PDFManager = std::make_unique<TPDFManager>(std::move(file), fileName, true,
                                               landscape ? poLandscape : poPortrait, opener_);
    struct TReleaseHelper {
      std::unique_ptr<TPDFManager>& helper;
      ~TReleaseHelper() { helper.reset(); }
    } release{PDFManager};
    try {
      draw(*PDFManager);
    } catch (...) {
      // What was drawn is kept in the file; it is not shown, and the caller gets no name.
      PDFManager->OpenViewer = false;
      Guarded(where, [&] { PDFManager->EndDocument(); });
      throw;
    }
    PDFManager->EndDocument();
    return fileName;
  });
}

std::string TPrintManager::PrintTransaktion(const TTransaction& Transaction) {
  return Report("TPrintManager.PrintTransaktion", "Transaktion", false, [&](TPDFManager& pdf) {
    TReportCursor cursor(pdf);
    DrawTransaktion(cursor, Transaction);
  });
}

std::string TPrintManager::PrintEinstellungen() {
  return Report("TPrintManager.PrintEinstellungen", "Einstellungen", false, [&](TPDFManager& pdf) {
    if (GlobalOptions == nullptr) throw std::logic_error("keine Einstellungen");
    TReportCursor cursor(pdf);
    DrawEinstellungen(cursor, *GlobalOptions, DateOf(Clock()));
  });
}

std::string TPrintManager::PrintTransaktionen(const TFilterRecords& FilterRecords,
                                              const std::string& Suchtext) {
  return Report("TPrintManager.PrintTransaktionen", "Transaktionen", true, [&](TPDFManager& pdf) {
    const TTransactions& table = TableOrThrow(GlobalTransactions);
    const auto rows = CurrentRows<TTransaction>(
        FilterRecords, [&](std::string_view id) { return table.ItemOfID(id); });
    TReportCursor cursor(pdf);
    DrawList(cursor, TransaktionenLayout, Suchtext, rows,
             [&](const TTransaction& t) { TransaktionCells(cursor, t); });
  });
}

std::string TPrintManager::PrintConnections(const TFilterRecords& FilterRecords,
                                            const std::string& Suchtext) {
  return Report("TPrintManager.PrintConnections", "Verbindungen", true, [&](TPDFManager& pdf) {
    const TConnections& table = TableOrThrow(GlobalConnections);
    const auto rows = CurrentRows<TConnection>(
        FilterRecords, [&](std::string_view id) { return table.ConnectionOfID(id); });
    TReportCursor cursor(pdf);
    DrawList(cursor, ConnectionsLayout, Suchtext, rows,
             [&](const TConnection& row) { ConnectionCells(cursor, ConnectionsLayout, row); });
  });
}

std::string TPrintManager::PrintSockets(const TFilterRecords& FilterRecords,
                                        const std::string& Suchtext) {
  return Report("TPrintManager.PrintSockets", "Sockets", true, [&](TPDFManager& pdf) {
    const TSockets& table = TableOrThrow(GlobalSockets);
    const auto rows = CurrentRows<TSocket>(
        FilterRecords, [&](std::string_view id) { return table.SocketOfID(id); });
    TReportCursor cursor(pdf);
    DrawList(cursor, SocketsLayout, Suchtext, rows, [&](const TSocket& row) {
      ConnectionCells(cursor, SocketsLayout, row);
      cursor.Cell(std::to_string(row.RemotePort()), Width(SocketsLayout, 5), 8);
    });
  });
}

std::string TPrintManager::PrintKontakte(const TFilterRecords& FilterRecords,
                                         const std::string& Suchtext) {
  return Report("TPrintManager.PrintKontakte", "Kontakte", true, [&](TPDFManager& pdf) {
    const TKontakte& table = TableOrThrow(GlobalKontakte);
    const auto rows = CurrentRows<TKontakt>(
        FilterRecords, [&](std::string_view id) { return table.ItemOfID(id); });
    TReportCursor cursor(pdf);
    DrawList(cursor, KontakteLayout, Suchtext, rows,
             [&](const TKontakt& k) { KontaktCells(cursor, k); });
  });
}
