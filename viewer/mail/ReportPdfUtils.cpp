#include "ReportPdfUtils.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <thread>

#include "DateTimeCore.h"
#include "ProtocolUtils.h"
#include "ReportFonts.h"
#include "ReportOpener.h"
#include "Threads.h"

namespace {

constexpr float Margin = 20;  // as the drawing helper's Left and Top
constexpr float LetterShort = 612;
constexpr float LetterLong = 792;
// How many pages the workers may be behind the GUI thread before it waits for them.
constexpr size_t PagesAhead = 256;
// Written pages kept to take the next ones, with their room.
constexpr size_t SparePages = 32;
// zlib's fastest level: a page of cells compresses to about a fifth even so.
constexpr int PageCompression = 1;

// Objects: the fixed ones first, then a page object and its content for every page.
constexpr int CatalogObject = 1;
constexpr int PagesObject = 2;
constexpr int FontObject = 3;
constexpr int CidFontObject = 4;
constexpr int DescriptorObject = 5;
constexpr int FontFileObject = 6;
constexpr int ToUnicodeObject = 7;
constexpr int InfoObject = 8;
constexpr int FirstPageObject = 9;
int PageObject(int page) { return FirstPageObject + 2 * page; }

// A number as PDF writes it: at most two decimals, no trailing zeros.
void AppendNumber(std::string& out, double value) {
  long long hundredths = std::llround(value * 100);
  if (hundredths < 0) {
    out += '-';
    hundredths = -hundredths;
  }
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, hundredths / 100).ptr;
  out.append(digits, end);
  if (const long long fraction = hundredths % 100; fraction != 0) {
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
  }
}

void AppendRgb(std::string& out, TAlphaColor color, const char* op) {
  for (int shift : {16, 8, 0}) {
    AppendNumber(out, ((color >> shift) & 0xFF) / 255.0);
    out += ' ';
  }
  out += op;
  out += '\n';
}

void AppendHex4(std::string& out, uint32_t value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// TZipManager::ZipStream packs at zlib's default level and reports its own failure; a page
// wants the fastest level, and a page that cannot be packed fails the report.
std::string Deflate(std::string_view data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                level) != Z_OK)
    throw std::runtime_error("PDF-Seite nicht zu komprimieren");
  out.resize(size);
  return out;
}

// The code points of UTF-8 text; a broken sequence is U+FFFD. Line breaks and tabs show as
// blanks, as a single line of the painter shows them.
void DecodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80         ? 1
                 : (lead >> 5) == 6  ? 2
                 : (lead >> 4) == 14 ? 3
                 : (lead >> 3) == 30 ? 4
                                     : 0;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? lead & 0x1F
                  : length == 3 ? lead & 0x0F
                                : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp == '\r' || cp == '\n' || cp == '\t') cp = ' ';
    out.push_back(cp);
    i += static_cast<size_t>(length);
  }
}

// What a page's content can take at most: a text's operators and numbers (at most 24
// characters each) and four hex digits per glyph, a code point at most one byte of its text
// and one glyph more for "…"; a line's width, colour and points.
constexpr size_t PageContentBase = 16;
constexpr size_t TextContentBase = 192;
constexpr size_t LineContentBound = 224;
size_t TextContentBound(const std::string& text) {
  // Text beyond ASCII may take other faces and glyphs placed one by one.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return TextContentBase + (ascii ? 4 : 64) * text.size();
}

// What a page's encoding gives besides its content: the glyphs it uses (the report font's a
// bit each, in room the GUI thread made; the other faces' as face and glyph) and what the
// shaped glyphs stand for.
struct TPageGlyphs {
  std::vector<uint64_t> Main;
  std::vector<uint32_t> Other;  // face << 16 | glyph
  std::vector<TShapedText::TGlyphText> Texts;
  bool Replaced = false;
};

// Writes the content of one page into out (which keeps its room from page to page) and notes
// the glyphs it uses in used.
void EncodePage(const TReportPage& page, TReportFonts& fonts, float pageHeight, std::string& out,
                std::u32string& chars, TShapedText& shaped, TPageGlyphs& used) {
  out.clear();
  out += "0 J\n";
  float width = -1;
  TAlphaColor stroke = 0;
  bool strokeSet = false;
  for (const TReportPageLine& line : page.Lines) {
    if (line.Width != width) {
      width = line.Width;
      AppendNumber(out, width);
      out += " w\n";
    }
    if (!strokeSet || (line.Color & 0xFFFFFF) != (stroke & 0xFFFFFF)) {
      stroke = line.Color;
      strokeSet = true;
      AppendRgb(out, stroke, "RG");
    }
    AppendNumber(out, line.X1 + Margin);
    out += ' ';
    AppendNumber(out, pageHeight - line.Y1 - Margin);
    out += " m ";
    AppendNumber(out, line.X2 + Margin);
    out += ' ';
    AppendNumber(out, pageHeight - line.Y2 - Margin);
    out += " l S\n";
  }
  if (page.Texts.empty()) return;
  const TReportFace& main = fonts.Main();
  out += "BT\n";
  float size = -1;
  int face = -1;
  TAlphaColor fill = 0;
  bool fillSet = false;
  for (const TReportPageText& text : page.Texts) {
    if (text.Text.empty()) continue;
    DecodeUtf8(text.Text, chars);
    const double boxWidth = std::max(0.0f, text.X2 - text.X1);
    fonts.Shape(chars, text.Boxed ? boxWidth / text.Size : 0, 1e-3 / text.Size, shaped);
    if (shaped.Glyphs.empty()) continue;
    used.Replaced = used.Replaced || shaped.Replaced;
    for (auto& told : shaped.Texts) used.Texts.push_back(std::move(told));
    if (!fillSet || (text.Color & 0xFFFFFF) != (fill & 0xFFFFFF)) {
      fill = text.Color;
      fillSet = true;
      AppendRgb(out, fill, "rg");
    }
    double x = text.X1;
    if (text.Boxed && text.Alignment != gtaLeading) {
      const double free = boxWidth - shaped.Width() * text.Size;
      x += text.Alignment == gtaCenter ? free / 2 : free;
    }
    x += Margin;
    const double baseline =
        pageHeight - text.Y1 - Margin - main.Ascent / main.UnitsPerEm * text.Size;
    const std::vector<TPlacedGlyph>& glyphs = shaped.Glyphs;
    if (shaped.Plain) {
      // The common cell: the report font's glyphs at their own widths, one string.
      if (face != 0 || text.Size != size) {
        face = 0;
        size = text.Size;
        out += "/F1 ";
        AppendNumber(out, size);
        out += " Tf\n";
      }
      out += "1 0 0 1 ";
      AppendNumber(out, x);
      out += ' ';
      AppendNumber(out, baseline);
      out += " Tm <";
      for (const TPlacedGlyph& g : glyphs) {
        AppendHex4(out, g.Glyph);
        used.Main[g.Glyph / 64] |= uint64_t{1} << (g.Glyph % 64);
      }
      out += "> Tj\n";
      continue;
    }
    // Runs of one face at their advances go as one TJ; a glyph the shaper moved off its
    // place (a mark) starts one of its own.
    for (size_t i = 0; i < glyphs.size();) {
      const TPlacedGlyph& first = glyphs[i];
      if (first.Face != face || text.Size != size) {
        face = first.Face;
        size = text.Size;
        out += "/F";
        AppendNumber(out, face + 1);
        out += ' ';
        AppendNumber(out, size);
        out += " Tf\n";
      }
      const TReportFace& f = fonts.Face(first.Face);
      out += "1 0 0 1 ";
      AppendNumber(out, x + first.OffsetX * text.Size);
      out += ' ';
      AppendNumber(out, baseline + first.OffsetY * text.Size);
      out += " Tm [<";
      const bool placed = first.OffsetX == 0 && first.OffsetY == 0;
      size_t j = i;
      do {
        const TPlacedGlyph& g = glyphs[j];
        if (j > i) {
          // What the viewer moves by the glyph's width, set right to the shaper's advance.
          const double adjust = (f.AdvanceEm(glyphs[j - 1].Glyph) - glyphs[j - 1].Advance) * 1000;
          if (std::abs(adjust) >= 0.05) {
            out += "> ";
            AppendNumber(out, adjust);
            out += " <";
          }
        }
        AppendHex4(out, g.Glyph);
        if (g.Face == 0)
          used.Main[g.Glyph / 64] |= uint64_t{1} << (g.Glyph % 64);
        else
          used.Other.push_back(static_cast<uint32_t>(g.Face) << 16 | g.Glyph);
        x += g.Advance * text.Size;
        ++j;
      } while (placed && j < glyphs.size() && glyphs[j].Face == first.Face &&
               glyphs[j].OffsetX == 0 && glyphs[j].OffsetY == 0);
      out += ">] TJ\n";
      i = j;
    }
  }
  out += "ET\n";
}

std::string Utf16Hex(char32_t cp) {
  std::string out;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    AppendHex4(out, 0xD800 + (cp >> 10));
    AppendHex4(out, 0xDC00 + (cp & 0x3FF));
  } else {
    AppendHex4(out, cp);
  }
  return out;
}

// What each glyph of a face stands for, for the text to be read back from the page.
std::string ToUnicodeCMap(const std::vector<std::pair<uint16_t, std::u32string>>& mapped) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (size_t i = 0; i < mapped.size(); i += 100) {
    const size_t end = std::min(mapped.size(), i + 100);
    out += std::to_string(end - i) + " beginbfchar\n";
    for (size_t k = i; k < end; ++k) {
      out += '<';
      AppendHex4(out, mapped[k].first);
      out += "> <";
      for (char32_t cp : mapped[k].second) out += Utf16Hex(cp);
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

// Six capital letters that name this subset of the font.
std::string SubsetTag(const std::vector<uint16_t>& glyphs) {
  uint32_t hash = 2166136261u;
  for (uint16_t g : glyphs) hash = (hash ^ g) * 16777619u;
  std::string tag;
  for (int i = 0; i < 6; ++i, hash /= 26) tag += static_cast<char>('A' + hash % 26);
  return tag;
}

std::string PdfDate() { return "D:" + FormatDateTime("yyyymmddhhnnss", Now()); }

}  // namespace

// A page on its way through a worker. The GUI thread makes every part of it, sizes the room
// for the result and frees it; the worker only reads the page and writes into that room. So
// no block of one thread's heap is freed or grown by the other: glibc would take the other
// thread's heap lock for it, and a worker that waits for a core while holding it would keep
// the GUI thread waiting as long.
struct TPageJob {
  TReportPage Page;
  float PageHeight = 0;
  std::string Stream;  // the compressed content; its room made by the GUI thread
  TPageGlyphs Glyphs;  // the glyphs used
  std::atomic<bool> Done{false};
  bool Fail = false;     // the page is to fail (TReportPdf::FailingPage)
  char Error[160] = "";  // why the page failed; empty when it did not
};

namespace {

// The cores this process may run on, less the GUI thread's: how many workers encode pages.
unsigned EncoderThreads() {
  return static_cast<unsigned>(std::clamp(static_cast<int>(platform::UsableCores()) - 1, 1, 4));
}

}  // namespace

// The worker threads that encode pages, one set for the process, started with its first list
// report and kept: ending them would mean waiting for them. They run at a lower priority than
// the GUI thread, which they must never keep from the user's clicks, and share nothing with
// it that they lock: pages come through a ring of slots and a semaphore, finished pages are
// told by a flag of the page, a counter and a semaphore a waiter is woken by. They end, joined,
// with the process.
class TPdfPageEncoders {
 public:
  static TPdfPageEncoders& Shared() {
    static TPdfPageEncoders encoders;
    return encoders;
  }
  ~TPdfPageEncoders() {
    stopping_.store(true);
    available_.release(static_cast<std::ptrdiff_t>(workers_.size()));
    workers_.clear();  // joins each
  }
  // Hands the page over; false when every slot is taken (the caller posts it later).
  bool Post(TPageJob* job) {
    std::lock_guard lock(producers_);  // between threads that draw; no worker takes it
    const uint64_t ticket = tail_.load(std::memory_order_relaxed);
    std::atomic<TPageJob*>& slot = slots_[ticket % Slots];
    if (slot.load(std::memory_order_acquire) != nullptr) return false;
    slot.store(job, std::memory_order_release);
    tail_.store(ticket + 1, std::memory_order_relaxed);
    available_.release();
    return true;
  }
  // How many pages were done so far; with WaitFinished, a wait for the next one.
  uint32_t Finished() const { return finished_.load(); }
  // May return before either (the callers look again).
  void WaitFinished(uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    waiters_.fetch_add(1);
    if (finished_.load() == seen) {
      if (deadline == std::chrono::steady_clock::time_point::max())
        finishedSignal_.acquire();
      else
        (void)finishedSignal_.try_acquire_until(deadline);
    }
    waiters_.fetch_sub(1);
  }

 private:
  static constexpr size_t Slots = 1024;
  TPdfPageEncoders() {
    for (auto& slot : slots_) slot.store(nullptr);
    const unsigned threads = EncoderThreads();
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
      workers_.emplace_back("pdf-encode", platform::TThreadPriority::Lower(10), [this] { Work(); });
  }
  void Work() {
    TReportFonts& fonts = TReportFonts::Shared();
    std::string content;
    std::u32string chars;
    TShapedText shaped;
    z_stream zip{};
    const bool zipReady = deflateInit(&zip, PageCompression) == Z_OK;
    for (;;) {
      available_.acquire();
      if (stopping_.load()) break;
      const uint64_t ticket = head_.fetch_add(1);
      TPageJob* job = nullptr;
      // The post fills the slot before it counts the semaphore up.
      while ((job = slots_[ticket % Slots].exchange(nullptr, std::memory_order_acq_rel)) == nullptr)
        std::this_thread::yield();
      try {
        if (job->Fail) throw std::runtime_error("PDF-Seite nicht zu erzeugen");
        EncodePage(job->Page, fonts, job->PageHeight, content, chars, shaped, job->Glyphs);
        if (!zipReady || deflateReset(&zip) != Z_OK)
          throw std::runtime_error("PDF-Seite nicht zu komprimieren");
        // Within the room made for it, as the content's bound promises.
        const size_t bound = deflateBound(&zip, static_cast<uLong>(content.size()));
        if (bound > job->Stream.size()) job->Stream.resize(bound);
        zip.next_in = reinterpret_cast<Bytef*>(content.data());
        zip.avail_in = static_cast<uInt>(content.size());
        zip.next_out = reinterpret_cast<Bytef*>(job->Stream.data());
        zip.avail_out = static_cast<uInt>(bound);
        if (deflate(&zip, Z_FINISH) != Z_STREAM_END)
          throw std::runtime_error("PDF-Seite nicht zu komprimieren");
        job->Stream.resize(bound - zip.avail_out);
      } catch (const std::exception& error) {
        std::snprintf(job->Error, sizeof job->Error, "%s", error.what());
        if (job->Error[0] == '\0') std::snprintf(job->Error, sizeof job->Error, "PDF-Seite");
      }
      job->Done.store(true, std::memory_order_release);
      finished_.fetch_add(1);
      // Each waiter takes one; one left over only makes a later wait look again at once.
      if (const int waiters = waiters_.load(); waiters > 0) finishedSignal_.release(waiters);
    }
    if (zipReady) deflateEnd(&zip);
  }

  std::mutex producers_;
  std::atomic<TPageJob*> slots_[Slots];
  std::atomic<uint64_t> tail_{0};  // the next ticket to post
  std::atomic<uint64_t> head_{0};  // the next ticket a worker takes
  std::counting_semaphore<> available_{0};
  std::atomic<uint32_t> finished_{0};
  std::atomic<int> waiters_{0};
  std::counting_semaphore<> finishedSignal_{0};
  std::atomic<bool> stopping_{false};
  std::vector<platform::TNamedThread> workers_;  // last: they start once the rest is made
};

TReportPdf::TReportPdf(std::unique_ptr<QFile> file, std::string fileName, bool openViewer,
                       TPageOrientation orientation, TReportOpener* opener)
    : FileName(std::move(fileName)),
      OpenViewer(openViewer),
      file_(std::move(file)),
      opener_(opener),
      width_(orientation == poLandscape ? LetterLong : LetterShort),
      height_(orientation == poLandscape ? LetterShort : LetterLong) {
  if (!file_ || !file_->isOpen()) throw std::invalid_argument("TReportPdf: keine offene Datei");
  KeepPageBuffersInHeap();
  // Without a face for the reports' font nothing can be written: the caller is told before
  // the file gets its first byte.
  const TReportFonts& fonts = TReportFonts::Shared();
  usedGlyphs_.assign(1, std::vector<bool>(static_cast<size_t>(fonts.Main().NumGlyphs), false));
  offsets_.assign(FirstPageObject, 0);
  Append("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

TReportPdf::~TReportPdf() {
  if (!ended_) {
    try {
      EndDocument();
    } catch (...) {
      ReportCurrentException("TReportPdf.Destroy");
    }
  }
  // No worker may be left at a page that goes with this document.
  if (!pending_.empty()) AwaitWorkers();
}

void TReportPdf::PrintTextRect(const std::string& Text, float X1, float Y1, float X2, float,
                               float Size, TAlphaColor Color, TPDFTextAlign Alignment) {
  if (Text.empty()) return;
  page_.Texts.push_back(
      {Text, std::min(X1, X2), Y1, std::max(X1, X2), Size, Color, Alignment, true});
  pageBound_ += TextContentBound(Text);
}

void TReportPdf::PrintText(const std::string& Text, float X, float Y, float Size,
                           TAlphaColor Color) {
  if (Text.empty()) return;
  page_.Texts.push_back({Text, X, Y, X, Size, Color, gtaLeading, false});
  pageBound_ += TextContentBound(Text);
}

void TReportPdf::PrintLine(float X1, float Y1, float X2, float Y2, TAlphaColor Color, float Width) {
  page_.Lines.push_back({X1, Y1, X2, Y2, Width, Color});
  pageBound_ += LineContentBound;
}

void TReportPdf::NewPage() {
  if (finished_) throw std::logic_error(FileName + ": Dokument ist beendet");
  HandOver();
}

void TReportPdf::FinishPages() {
  if (finished_) return;
  finished_ = true;
  HandOver();
}

void TReportPdf::HandOver() {
  std::unique_ptr<TPageJob> job;
  if (spare_.empty()) {
    job = std::make_unique<TPageJob>();
  } else {
    job = std::move(spare_.back());
    spare_.pop_back();
  }
  std::swap(job->Page, page_);
  page_.Texts.clear();
  page_.Lines.clear();
  job->PageHeight = height_;
  // The room for the result, made and touched here (so the worker neither grows it nor
  // faults its pages in): deflate's bound for the content's bound.
  job->Stream.resize(compressBound(static_cast<uLong>(PageContentBase + pageBound_)) + 64);
  pageBound_ = 0;
  job->Glyphs.Main.assign(usedGlyphs_[0].size() / 64 + 1, 0);
  job->Glyphs.Other.clear();
  job->Glyphs.Texts.clear();
  job->Glyphs.Replaced = false;
  job->Done.store(false, std::memory_order_relaxed);
  job->Error[0] = '\0';
  job->Fail = FailingPage >= 0 &&
              static_cast<size_t>(FailingPage) == static_cast<size_t>(pageCount_) + pending_.size();
  pending_.push_back(std::move(job));
  Post();
}

void TReportPdf::Post() {
  TPdfPageEncoders& encoders = TPdfPageEncoders::Shared();
  while (posted_ < pending_.size() && encoders.Post(pending_[posted_].get())) ++posted_;
}

bool TReportPdf::Behind() const { return pending_.size() > PagesAhead; }

bool TReportPdf::WriteReady(std::chrono::steady_clock::time_point deadline, bool allHandedOver) {
  TPdfPageEncoders& encoders = TPdfPageEncoders::Shared();
  while (!pending_.empty()) {
    Post();
    TPageJob& front = *pending_.front();
    if (!front.Done.load(std::memory_order_acquire)) {
      const bool mustWait = allHandedOver || pending_.size() > PagesAhead;
      if (!mustWait || std::chrono::steady_clock::now() >= deadline) break;
      const uint32_t seen = encoders.Finished();
      if (!front.Done.load(std::memory_order_acquire)) encoders.WaitFinished(seen, deadline);
      continue;
    }
    if (front.Error[0] != '\0') {
      failed_ = true;
      throw std::runtime_error(FileName + ": " + front.Error);
    }
    WritePage(front);
    std::unique_ptr<TPageJob> done = std::move(pending_.front());
    pending_.pop_front();
    --posted_;
    // The page's texts are freed here, by the thread that made them; the room stays.
    done->Page.Texts.clear();
    done->Page.Lines.clear();
    if (spare_.size() < SparePages) spare_.push_back(std::move(done));
  }
  Flush();
  return pending_.empty();
}

void TReportPdf::AwaitWorkers() {
  TPdfPageEncoders& encoders = TPdfPageEncoders::Shared();
  while (posted_ < pending_.size()) {
    Post();
    if (posted_ < pending_.size()) {
      const uint32_t seen = encoders.Finished();
      encoders.WaitFinished(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    }
  }
  for (const auto& job : pending_)
    while (!job->Done.load(std::memory_order_acquire)) {
      const uint32_t seen = encoders.Finished();
      if (!job->Done.load(std::memory_order_acquire))
        encoders.WaitFinished(seen, std::chrono::steady_clock::time_point::max());
    }
  pending_.clear();
  posted_ = 0;
}

void TReportPdf::Discard() {
  ended_ = true;
  // The workers still at pages are waited for before the pages are dropped.
  AwaitWorkers();
  spare_.clear();
  if (file_->isOpen()) file_->close();
  std::error_code error;
  std::filesystem::remove(FileName, error);
}

void TReportPdf::Append(std::string_view bytes) {
  buffer_.append(bytes);
  written_ += bytes.size();
  if (buffer_.size() >= (1u << 20)) Flush();
}

void TReportPdf::Flush() {
  if (buffer_.empty()) return;
  const qint64 done = file_->write(buffer_.data(), static_cast<qint64>(buffer_.size()));
  if (done != static_cast<qint64>(buffer_.size()))
    throw std::runtime_error(
        FileName + ": PDF-Datei nicht geschrieben: " + file_->errorString().toStdString());
  buffer_.clear();
}

void TReportPdf::BeginObject(int number) {
  if (offsets_.size() <= static_cast<size_t>(number))
    offsets_.resize(static_cast<size_t>(number) + 1, 0);
  offsets_[static_cast<size_t>(number)] = written_;
  Append(std::to_string(number) + " 0 obj\n");
}

void TReportPdf::WritePage(const TPageJob& page) {
  const TPageGlyphs& used = page.Glyphs;
  for (size_t word = 0; word < used.Main.size(); ++word)
    for (uint64_t bits = used.Main[word]; bits != 0; bits &= bits - 1) {
      const size_t g = 64 * word + static_cast<size_t>(__builtin_ctzll(bits));
      if (g < usedGlyphs_[0].size()) usedGlyphs_[0][g] = true;
    }
  const TReportFonts& fonts = TReportFonts::Shared();
  for (uint32_t entry : used.Other) {
    const size_t face = entry >> 16;
    if (usedGlyphs_.size() <= face) usedGlyphs_.resize(face + 1);
    std::vector<bool>& glyphs = usedGlyphs_[face];
    if (glyphs.empty()) glyphs.assign(static_cast<size_t>(fonts.Face(face).NumGlyphs), false);
    if ((entry & 0xFFFF) < glyphs.size()) glyphs[entry & 0xFFFF] = true;
  }
  for (const TShapedText::TGlyphText& told : used.Texts)
    glyphTexts_.emplace(static_cast<uint32_t>(told.Face) << 16 | told.Glyph, told.Text);
  replaced_ = replaced_ || used.Replaced;
  const int object = PageObject(pageCount_);
  BeginObject(object);
  Append("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(object + 1) +
         " 0 R >>\nendobj\n");
  BeginObject(object + 1);
  Append("<< /Length " + std::to_string(page.Stream.size()) + " /Filter /FlateDecode >>\nstream\n");
  Append(page.Stream);
  Append("\nendstream\nendobj\n");
  ++pageCount_;
}

void TReportPdf::EndDocument() {
  if (ended_) return;
  ended_ = true;
  // The failure was told when the page failed; a file without that page is no report.
  if (failed_) {
    Discard();
    return;
  }
  try {
    FinishPages();
    WriteReady(std::chrono::steady_clock::time_point::max(), true);
    WriteTrailer();
    Flush();
    const bool flushed = file_->flush();
    const bool clean = file_->error() == QFileDevice::NoError;
    const std::string error = file_->errorString().toStdString();
    file_->close();
    if (!flushed || !clean)
      throw std::runtime_error(FileName + ": PDF-Datei nicht geschrieben: " + error);
  } catch (...) {
    // No file that only looks like a report is left: the caller tells the failure.
    Discard();
    throw;
  }
  spare_.clear();
  if (replaced_)
    SendProtocol(ptWarning, FileName +
                                ": Zeichen, die keine installierte Schrift enthält, sind als "
                                "\"\uFFFD\" gedruckt");
  if (!OpenViewer) return;
  TReportOpener& opener = opener_ != nullptr ? *opener_ : DesktopReportOpener();
  if (!opener.OpenReport(FileName))
    SendProtocol(ptWarning, "Kein PDF-Betrachter konnte die Datei öffnen: " + FileName);
}

void TReportPdf::WriteTrailer() {
  const TReportFonts& fonts = TReportFonts::Shared();
  // The report font keeps the fixed objects; every other face used gets five after the pages.
  int next = PageObject(pageCount_);
  std::string resources;
  for (size_t index = 0; index < usedGlyphs_.size(); ++index) {
    std::vector<uint16_t> glyphs;
    for (size_t g = 0; g < usedGlyphs_[index].size(); ++g)
      if (usedGlyphs_[index][g]) glyphs.push_back(static_cast<uint16_t>(g));
    if (index > 0 && glyphs.empty()) continue;
    const TReportFace& face = fonts.Face(index);
    int objects[5] = {FontObject, CidFontObject, DescriptorObject, FontFileObject, ToUnicodeObject};
    if (index > 0)
      for (int& object : objects) object = next++;
    const auto ref = [&](int k) { return std::to_string(objects[k]) + " 0 R"; };
    resources += "/F" + std::to_string(index + 1) + " " + ref(0) + " ";
    const std::string name = SubsetTag(glyphs) + "+" + face.Name;
    const auto units = [&](double value) {
      std::string out;
      AppendNumber(out, value * 1000 / face.UnitsPerEm);
      return out;
    };
    BeginObject(objects[0]);
    Append("<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
           " /Encoding /Identity-H /DescendantFonts [" + ref(1) + "] /ToUnicode " + ref(4) +
           " >>\nendobj\n");
    std::string widths = "[";
    for (uint16_t g : glyphs)
      widths +=
          std::to_string(g) + " [" + units(g < face.Advance.size() ? face.Advance[g] : 0) + "] ";
    widths += "]";
    BeginObject(objects[1]);
    // CFF outlines go as an OpenType program, whose glyphs the page names by number as well.
    Append(std::string("<< /Type /Font /Subtype /") + (face.Cff ? "CIDFontType0" : "CIDFontType2") +
           " /BaseFont /" + name +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           " /FontDescriptor " +
           ref(2) + (face.Cff ? "" : " /CIDToGIDMap /Identity") + " /DW " +
           units(face.UnitsPerEm / 2.0) + " /W " + widths + " >>\nendobj\n");
    BeginObject(objects[2]);
    Append("<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [" +
           units(face.BBox[0]) + " " + units(face.BBox[1]) + " " + units(face.BBox[2]) + " " +
           units(face.BBox[3]) + "] /ItalicAngle 0 /Ascent " + units(face.Ascent) + " /Descent " +
           units(face.Descent) + " /CapHeight " + units(face.CapHeight) + " /StemV 80 " +
           (face.Cff ? "/FontFile3 " : "/FontFile2 ") + ref(3) + " >>\nendobj\n");
    const std::string program = fonts.Subset(index, glyphs);
    const std::string packed = Deflate(program, Z_BEST_COMPRESSION);
    BeginObject(objects[3]);
    Append("<< /Length " + std::to_string(packed.size()) +
           (face.Cff ? std::string(" /Subtype /OpenType")
                     : " /Length1 " + std::to_string(program.size())) +
           " /Filter /FlateDecode >>\nstream\n");
    Append(packed);
    Append("\nendstream\nendobj\n");
    std::vector<std::pair<uint16_t, std::u32string>> mapped;
    for (uint16_t g : glyphs) {
      if (g == 0) continue;  // what no face has stands for nothing
      const auto told = glyphTexts_.find(static_cast<uint32_t>(index) << 16 | g);
      if (told != glyphTexts_.end() && !told->second.empty())
        mapped.emplace_back(g, told->second);
      else if (index == 0 && g < face.CharOfGlyph.size() && face.CharOfGlyph[g] != 0)
        mapped.emplace_back(g, std::u32string(1, face.CharOfGlyph[g]));
    }
    const std::string cmap = ToUnicodeCMap(mapped);
    BeginObject(objects[4]);
    Append("<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap +
           "endstream\nendobj\n");
  }
  BeginObject(InfoObject);
  Append("<< /Creator (Velmaris Mail-Server) /Producer (Velmaris Mail-Server) /CreationDate (" +
         PdfDate() + ") >>\nendobj\n");

  std::string size;
  AppendNumber(size, width_);
  size += ' ';
  AppendNumber(size, height_);
  BeginObject(PagesObject);
  std::string kids = "[";
  for (int page = 0; page < pageCount_; ++page) kids += std::to_string(PageObject(page)) + " 0 R ";
  kids += "]";
  Append("<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(pageCount_) +
         " /MediaBox [0 0 " + size + "] /Resources << /Font << " + resources +
         ">> >> >>\nendobj\n");
  BeginObject(CatalogObject);
  Append("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

  const uint64_t xref = written_;
  std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n0000000000 65535 f \n";
  char entry[24];
  for (size_t i = 1; i < offsets_.size(); ++i) {
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                  static_cast<unsigned long long>(offsets_[i]));
    table += entry;
  }
  Append(table);
  Append("trailer\n<< /Size " + std::to_string(offsets_.size()) +
         " /Root 1 0 R /Info 8 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}
