#include "PrintManagerFMXUtils.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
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
#include "ReportPdfUtils.h"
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

// The short reports draw through the drawing helper.
class TPdfManagerCanvas final : public TReportCanvas {
 public:
  explicit TPdfManagerCanvas(TPDFManager& pdf) : pdf_(pdf) {}
  float GetPageWidth() const override { return pdf_.GetPageWidth(); }
  void NewPage() override { pdf_.NewPage(); }
  void PrintTextRect(const std::string& Text, float X1, float Y1, float X2, float Y2, float Size,
                     TAlphaColor Color, TPDFTextAlign Alignment) override {
    pdf_.PrintTextRect(Text, X1, Y1, X2, Y2, Size, Color, 0, Alignment);
  }
  void PrintText(const std::string& Text, float X, float Y, float Size,
                 TAlphaColor Color) override {
    pdf_.PrintText(Text, X, Y, Size, Color, 0);
  }
  void PrintLine(float X1, float Y1, float X2, float Y2, TAlphaColor Color, float Width) override {
    pdf_.PrintLine(X1, Y1, X2, Y2, Color, gskSolid, Width);
  }

 private:
  TPDFManager& pdf_;
};

// The running position of a report: Y is the top of the current line, IncX the left edge of
// the next cell. A page check only marks the break; the next line to be drawn takes it, so
// a report never ends on an empty page.
class TReportCursor {
 public:
  explicit TReportCursor(TReportCanvas& pdf) : pdf_(pdf), pageWidth_(pdf.GetPageWidth()) {}

  TReportCanvas& Pdf() { return pdf_; }
  float PageWidth() const { return pageWidth_; }
  float Y = 0;
  float IncX = 0;

  void Cell(const std::string& text, float width, float size, TPDFTextAlign align = gtaLeading) {
    pdf_.PrintTextRect(text, IncX, Y, IncX + width, Y + 10, size, Black, align);
    IncX += width;
  }
  // Centred over the box from x 0 to right.
  void Centred(const std::string& text, float right, float height, float size) {
    pdf_.PrintTextRect(text, 0, Y, right, Y + height, size, Black, gtaCenter);
  }
  void Text(const std::string& text, float x, float size) {
    pdf_.PrintText(text, x, Y, size, Black);
  }
  void Divider(float width) { pdf_.PrintLine(10, Y, pageWidth_ - 40, Y, ColorListLine, width); }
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
  TReportCanvas& pdf_;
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

template <class TTable>
const TTable& TableOrThrow(const TTable* table) {
  if (table == nullptr) throw std::logic_error("keine Tabelle");
  return *table;
}

// Draws the row of an ID and answers true, or answers false when its table no longer holds
// it (a push from the service may replace or remove rows while a report is drawn).
using TDrawRow = std::function<bool(TReportCursor&, std::string_view id)>;

// One list report: the head, then a row per entry of the view's list, in its order, each
// looked up by its ID when its turn comes.
class TListReport final : public TPrintManager::TListJob {
 public:
  TListReport(std::string where, std::unique_ptr<TReportPdf> pdf, const TListLayout& layout,
              std::string suchtext, const TFilterRecords& records, TDrawRow drawRow)
      : where_(std::move(where)),
        pdf_(std::move(pdf)),
        cursor_(*pdf_),
        layout_(layout),
        suchtext_(std::move(suchtext)),
        drawRow_(std::move(drawRow)) {
    // The IDs as of now, in one block: a push may change the list before its rows are drawn.
    size_t bytes = 0;
    for (const TFilterRecord& record : records) bytes += record.ID().size();
    idBytes_.reserve(bytes);
    idEnds_.reserve(static_cast<size_t>(records.Count()));
    for (const TFilterRecord& record : records)
      if (!record.ID().empty()) {
        idBytes_.append(record.ID());
        idEnds_.push_back(idBytes_.size());
      }
  }

  bool DrawSlice(int rows) override {
    const bool first = !headDrawn_;
    // The first slice runs within the call that began the report, which has taken its share.
    const auto deadline = (first ? begun_ : std::chrono::steady_clock::now()) + SliceTime;
    if (first) {
      DrawListHead(cursor_, layout_, suchtext_);
      headDrawn_ = true;
    }
    const size_t begin = next_;
    const size_t end = std::min(idEnds_.size(), next_ + static_cast<size_t>(std::max(rows, 1)));
    // While the workers are far behind, the slice draws no more pages for them to take.
    while (next_ < end && !pdf_->Behind()) {
      if (drawRow_(cursor_, ID(next_++))) EndListRow(cursor_, layout_);
      if (next_ - begin >= MinSliceRows && std::chrono::steady_clock::now() >= deadline) break;
    }
    const bool drawn = next_ >= idEnds_.size();
    if (drawn) pdf_->FinishPages();
    // The pages the workers finished go to the file; once every row is drawn, the slice
    // waits for the rest until its time is up. A list drawn in its first slice is short and
    // is written before the call returns.
    const auto until = drawn && first ? std::chrono::steady_clock::time_point::max() : deadline;
    if (!pdf_->WriteReady(until, drawn) || !drawn) return false;
    pdf_->EndDocument();
    return true;
  }
  void Abandon() override {
    pdf_->OpenViewer = false;
    Guarded(where_, [&] { pdf_->EndDocument(); });
  }
  int Done() const override { return static_cast<int>(next_); }
  int Total() const override { return static_cast<int>(idEnds_.size()); }
  const std::string& Where() const override { return where_; }

 private:
  // What one slice takes of the GUI thread at most, its rows and the pages it waits for.
  static constexpr std::chrono::milliseconds SliceTime{10};
  // Rows a slice draws before it looks at the time.
  static constexpr size_t MinSliceRows = 100;
  std::string where_;
  std::unique_ptr<TReportPdf> pdf_;
  TReportCursor cursor_;
  const TListLayout& layout_;
  std::string suchtext_;
  TDrawRow drawRow_;
  std::string_view ID(size_t index) const {
    const size_t begin = index == 0 ? 0 : idEnds_[index - 1];
    return std::string_view(idBytes_).substr(begin, idEnds_[index] - begin);
  }
  std::string idBytes_;
  std::vector<size_t> idEnds_;
  size_t next_ = 0;
  bool headDrawn_ = false;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

// The drawer of one kind of row: lookup finds the row in its table now, cells draws its
// cells from x 10 on.
template <class TRow, class TLookup, class TCells>
TDrawRow RowDrawer(TLookup lookup, TCells cells) {
  return [lookup, cells](TReportCursor& c, std::string_view id) {
    const TRow* row = lookup(id);
    if (row == nullptr || row->ID() != id) return false;
    c.TakeBreak();
    c.IncX = 10;
    cells(c, *row);
    return true;
  };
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
  c.Pdf().PrintTextRect(t.DisplayAttachments(), 10, c.Y, 250, c.Y + 10, 8, Black, gtaLeading);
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

TPrintManager::~TPrintManager() {
  // A list not finished is written as far as it was drawn and not shown.
  sliceTimer_.reset();
  for (auto& list : lists_) list->Abandon();
}

std::string TPrintManager::Report(const char* where, const char* fileWord, bool landscape,
                                  const std::function<void(TReportCanvas&)>& draw) {
  return Guarded(where, std::string(), [&] {
    std::string fileName;
    auto file = CreateReportFile(fileWord, Clock(), fileName);
    PDFManager = std::make_unique<TPDFManager>(std::move(file), fileName, true,
                                               landscape ? poLandscape : poPortrait, opener_);
    TPdfManagerCanvas canvas(*PDFManager);
    struct TReleaseHelper {
      std::unique_ptr<TPDFManager>& helper;
      ~TReleaseHelper() { helper.reset(); }
    } release{PDFManager};
    try {
      draw(canvas);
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

std::string TPrintManager::ListReport(const char* where, const char* fileWord,
                                      const TMakeList& make) {
  return Guarded(where, std::string(), [&] {
    std::string fileName;
    auto file = CreateReportFile(fileWord, Clock(), fileName);
    std::unique_ptr<TReportPdf> pdf;
    try {
      pdf = std::make_unique<TReportPdf>(std::move(file), fileName, true, poLandscape, opener_);
    } catch (...) {
      // No face to write with: told once by the guard, and no empty file is left.
      std::error_code error;
      std::filesystem::remove(fileName, error);
      throw;
    }
    lists_.push_back(make(std::move(pdf)));
    // Another list under way: this one follows it. Otherwise its first slice is drawn now,
    // and a short list is done when the call returns.
    if (lists_.size() > 1) return fileName;
    const bool ok = DrawListSlice();
    if (!lists_.empty()) ContinueLists();
    return ok ? fileName : std::string();
  });
}

bool TPrintManager::DrawListSlice() {
  if (lists_.empty()) return true;
  TListJob& list = *lists_.front();
  const std::optional<bool> finished = Guarded(list.Where(), std::optional<bool>(), [&] {
    return std::optional<bool>(list.DrawSlice(SliceRows));
  });
  if (finished == false) {
    // A slice that only waited for pages to be written has no news.
    if (OnProgress && list.Done() != reported_) OnProgress(list.Done(), list.Total());
    reported_ = list.Done();
    return true;
  }
  if (!finished) list.Abandon();
  lists_.pop_front();
  if (reported_ >= 0 && OnProgress) OnProgress(0, 0);
  reported_ = -1;
  return finished.has_value();
}

void TPrintManager::ContinueLists() {
  if (QCoreApplication::instance() == nullptr) {
    while (!lists_.empty()) DrawListSlice();
    return;
  }
  if (!sliceTimer_) {
    sliceTimer_ = std::make_unique<QTimer>();
    sliceTimer_->setSingleShot(true);
    sliceTimer_->setInterval(0);
    QObject::connect(sliceTimer_.get(), &QTimer::timeout, [this] {
      DrawListSlice();
      if (!lists_.empty()) ContinueLists();
    });
  }
  sliceTimer_->start();
}

std::string TPrintManager::PrintTransaktion(const TTransaction& Transaction) {
  return Report("TPrintManager.PrintTransaktion", "Transaktion", false, [&](TReportCanvas& pdf) {
    TReportCursor cursor(pdf);
    DrawTransaktion(cursor, Transaction);
  });
}

std::string TPrintManager::PrintEinstellungen() {
  return Report("TPrintManager.PrintEinstellungen", "Einstellungen", false,
                [&](TReportCanvas& pdf) {
                  if (GlobalOptions == nullptr) throw std::logic_error("keine Einstellungen");
                  TReportCursor cursor(pdf);
                  DrawEinstellungen(cursor, *GlobalOptions, DateOf(Clock()));
                });
}

std::string TPrintManager::PrintTransaktionen(const TFilterRecords& FilterRecords,
                                              const std::string& Suchtext) {
  return ListReport("TPrintManager.PrintTransaktionen", "Transaktionen", [&](auto pdf) {
    return std::make_unique<TListReport>(
        "TPrintManager.PrintTransaktionen", std::move(pdf), TransaktionenLayout, Suchtext,
        FilterRecords,
        RowDrawer<TTransaction>(
            [](std::string_view id) { return TableOrThrow(GlobalTransactions).ItemOfID(id); },
            TransaktionCells));
  });
}

std::string TPrintManager::PrintConnections(const TFilterRecords& FilterRecords,
                                            const std::string& Suchtext) {
  return ListReport("TPrintManager.PrintConnections", "Verbindungen", [&](auto pdf) {
    return std::make_unique<TListReport>(
        "TPrintManager.PrintConnections", std::move(pdf), ConnectionsLayout, Suchtext,
        FilterRecords,
        RowDrawer<TConnection>(
            [](std::string_view id) { return TableOrThrow(GlobalConnections).ConnectionOfID(id); },
            [](TReportCursor& c, const TConnection& row) {
              ConnectionCells(c, ConnectionsLayout, row);
            }));
  });
}

std::string TPrintManager::PrintSockets(const TFilterRecords& FilterRecords,
                                        const std::string& Suchtext) {
  return ListReport("TPrintManager.PrintSockets", "Sockets", [&](auto pdf) {
    return std::make_unique<TListReport>(
        "TPrintManager.PrintSockets", std::move(pdf), SocketsLayout, Suchtext, FilterRecords,
        RowDrawer<TSocket>(
            [](std::string_view id) { return TableOrThrow(GlobalSockets).SocketOfID(id); },
            [](TReportCursor& c, const TSocket& row) {
              ConnectionCells(c, SocketsLayout, row);
              c.Cell(std::to_string(row.RemotePort()), Width(SocketsLayout, 5), 8);
            }));
  });
}

std::string TPrintManager::PrintKontakte(const TFilterRecords& FilterRecords,
                                         const std::string& Suchtext) {
  return ListReport("TPrintManager.PrintKontakte", "Kontakte", [&](auto pdf) {
    return std::make_unique<TListReport>(
        "TPrintManager.PrintKontakte", std::move(pdf), KontakteLayout, Suchtext, FilterRecords,
        RowDrawer<TKontakt>(
            [](std::string_view id) { return TableOrThrow(GlobalKontakte).ItemOfID(id); },
            KontaktCells));
  });
}
