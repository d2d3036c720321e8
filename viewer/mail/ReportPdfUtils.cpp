#include "ReportPdfUtils.h"

#include <linux/futex.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <QFont>
#include <QRawFont>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DateTimeCore.h"
#include "FontsQt.h"
#include "ProtocolUtils.h"
#include "ReportOpener.h"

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

uint16_t Be16(const QByteArray& data, qsizetype at) {
  if (at < 0 || at + 2 > data.size()) throw std::runtime_error("Schriftdatei ist beschädigt");
  return static_cast<uint16_t>((static_cast<uint8_t>(data[at]) << 8) |
                               static_cast<uint8_t>(data[at + 1]));
}
int16_t Be16s(const QByteArray& data, qsizetype at) { return static_cast<int16_t>(Be16(data, at)); }
uint32_t Be32(const QByteArray& data, qsizetype at) {
  return (static_cast<uint32_t>(Be16(data, at)) << 16) | Be16(data, at + 2);
}
void PutBe16(std::string& out, uint32_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}
void PutBe32(std::string& out, uint32_t value) {
  PutBe16(out, value >> 16);
  PutBe16(out, value & 0xFFFF);
}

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
void DecodeUtf8(std::string_view text, std::vector<char32_t>& out) {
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

// The reports' font as the file carries it: the glyph of every character of the basic plane,
// the advance of every glyph, the vertical metrics and the tables that embedding needs.
// Built once on the GUI thread; read-only afterwards, so the workers share it.
struct TReportFont {
  int UnitsPerEm = 1000;
  int NumGlyphs = 0;
  double Ascent = 0, Descent = 0, CapHeight = 0;  // in units
  int BBox[4] = {0, 0, 0, 0};
  bool LongLoca = false;
  std::vector<uint16_t> GlyphOfChar;  // by code point below 0x10000
  std::vector<char32_t> CharOfGlyph;  // the lowest code point drawn with each glyph
  std::vector<uint16_t> Advance;      // by glyph, in units
  uint16_t Ellipsis = 0;
  std::string Name;
  std::map<std::string, QByteArray> Tables;

  uint16_t GlyphOf(char32_t cp) const { return cp < GlyphOfChar.size() ? GlyphOfChar[cp] : 0; }
  double Width(const std::vector<uint16_t>& glyphs, size_t count) const {
    double units = 0;
    for (size_t i = 0; i < count; ++i) units += Advance[glyphs[i]];
    return units / UnitsPerEm;
  }
};

TReportFont LoadReportFont() {
  RegisterFontSubstitutions();
  const QRawFont raw = QRawFont::fromFont(QFont(QString::fromLatin1(DefaultPDFFontName)));
  if (!raw.isValid()) throw std::runtime_error("Berichtsschrift nicht zu laden");
  TReportFont font;
  for (const char* tag :
       {"head", "hhea", "maxp", "loca", "glyf", "hmtx", "cvt ", "fpgm", "prep", "OS/2"}) {
    QByteArray table = raw.fontTable(tag);
    if (!table.isEmpty()) font.Tables[tag] = std::move(table);
  }
  for (const char* needed : {"head", "hhea", "maxp", "loca", "glyf", "hmtx"})
    if (!font.Tables.count(needed))
      throw std::runtime_error(raw.familyName().toStdString() +
                               ": keine TrueType-Schrift, nicht einzubetten");
  const QByteArray& head = font.Tables["head"];
  font.UnitsPerEm = std::max<int>(16, Be16(head, 18));
  for (int i = 0; i < 4; ++i) font.BBox[i] = Be16s(head, 36 + 2 * i);
  font.LongLoca = Be16s(head, 50) != 0;
  font.NumGlyphs = Be16(font.Tables["maxp"], 4);
  const QByteArray& hhea = font.Tables["hhea"];
  font.Ascent = Be16s(hhea, 4);
  font.Descent = Be16s(hhea, 6);
  const int metrics = std::max<int>(1, Be16(hhea, 34));
  const QByteArray& hmtx = font.Tables["hmtx"];
  font.Advance.resize(static_cast<size_t>(font.NumGlyphs));
  for (int g = 0; g < font.NumGlyphs; ++g)
    font.Advance[static_cast<size_t>(g)] = Be16(hmtx, 4 * std::min(g, metrics - 1));
  font.CapHeight = font.Ascent * 0.7;
  if (auto os2 = font.Tables.find("OS/2");
      os2 != font.Tables.end() && os2->second.size() >= 90 && Be16(os2->second, 0) >= 2)
    font.CapHeight = Be16s(os2->second, 88);

  // Every character of the basic plane but the surrogates, looked up in one call.
  std::vector<QChar> chars;
  std::vector<char32_t> points;
  for (char32_t cp = 0; cp < 0x10000; ++cp)
    if (cp < 0xD800 || cp > 0xDFFF) {
      chars.emplace_back(static_cast<char16_t>(cp));
      points.push_back(cp);
    }
  std::vector<quint32> glyphs(chars.size());
  int count = static_cast<int>(glyphs.size());
  if (!raw.glyphIndexesForChars(chars.data(), static_cast<int>(chars.size()), glyphs.data(),
                                &count) ||
      count != static_cast<int>(chars.size()))
    throw std::runtime_error("Zeichen der Berichtsschrift nicht zu lesen");
  font.GlyphOfChar.assign(0x10000, 0);
  font.CharOfGlyph.assign(static_cast<size_t>(font.NumGlyphs), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    const quint32 g = glyphs[i];
    if (g == 0 || g >= static_cast<quint32>(font.NumGlyphs)) continue;
    font.GlyphOfChar[points[i]] = static_cast<uint16_t>(g);
    if (font.CharOfGlyph[g] == 0) font.CharOfGlyph[g] = points[i];
  }
  font.Ellipsis = font.GlyphOf(U'\u2026');
  for (QChar ch : raw.familyName())
    if (ch.isLetterOrNumber() && ch.unicode() < 0x80) font.Name += static_cast<char>(ch.unicode());
  if (font.Name.empty()) font.Name = "ReportFont";
  return font;
}

const TReportFont& ReportFont() {
  static const TReportFont font = LoadReportFont();
  return font;
}

// The glyphs a cell shows: the whole text when it fits its width, else the longest beginning
// that fits with "…" after it (nothing when not even that fits).
void CellGlyphs(const TReportFont& font, const std::vector<char32_t>& text, double width,
                double size, bool cut, std::vector<uint16_t>& glyphs) {
  glyphs.clear();
  for (char32_t cp : text) glyphs.push_back(font.GlyphOf(cp));
  if (!cut) return;
  const double available = width / size;  // in ems
  if (font.Width(glyphs, glyphs.size()) < available - 1e-3 / size) return;
  const double ellipsis = static_cast<double>(font.Advance[font.Ellipsis]) / font.UnitsPerEm;
  double used = 0;
  size_t keep = 0;
  while (keep < glyphs.size()) {
    const double next = used + static_cast<double>(font.Advance[glyphs[keep]]) / font.UnitsPerEm;
    if (next + ellipsis > available) break;
    used = next;
    ++keep;
  }
  glyphs.resize(keep);
  if (ellipsis <= available) glyphs.push_back(font.Ellipsis);
}

// What a page's content can take at most: a text's operators and numbers (at most 24
// characters each) and four hex digits per glyph, a code point at most one byte of its text
// and one glyph more for "…"; a line's width, colour and points.
constexpr size_t PageContentBase = 16;
constexpr size_t TextContentBase = 192;
constexpr size_t LineContentBound = 224;
size_t TextContentBound(const std::string& text) { return TextContentBase + 4 * text.size(); }

// Writes the content of one page into out (which keeps its room from page to page) and marks
// the glyphs it uses in used, a bit per glyph.
void EncodePage(const TReportPage& page, const TReportFont& font, float pageHeight,
                std::string& out, std::vector<char32_t>& chars, std::vector<uint16_t>& glyphs,
                std::vector<uint64_t>& used) {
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
  out += "BT\n";
  float size = -1;
  TAlphaColor fill = 0;
  bool fillSet = false;
  for (const TReportPageText& text : page.Texts) {
    if (text.Text.empty()) continue;
    DecodeUtf8(text.Text, chars);
    const double boxWidth = std::max(0.0f, text.X2 - text.X1);
    CellGlyphs(font, chars, boxWidth, text.Size, text.Boxed, glyphs);
    if (glyphs.empty()) continue;
    if (text.Size != size) {
      size = text.Size;
      out += "/F1 ";
      AppendNumber(out, size);
      out += " Tf\n";
    }
    if (!fillSet || (text.Color & 0xFFFFFF) != (fill & 0xFFFFFF)) {
      fill = text.Color;
      fillSet = true;
      AppendRgb(out, fill, "rg");
    }
    double x = text.X1;
    if (text.Boxed && text.Alignment != gtaLeading) {
      const double free = boxWidth - font.Width(glyphs, glyphs.size()) * text.Size;
      x += text.Alignment == gtaCenter ? free / 2 : free;
    }
    out += "1 0 0 1 ";
    AppendNumber(out, x + Margin);
    out += ' ';
    AppendNumber(out, pageHeight - text.Y1 - Margin - font.Ascent / font.UnitsPerEm * text.Size);
    out += " Tm <";
    for (uint16_t g : glyphs) {
      AppendHex4(out, g);
      used[g / 64] |= uint64_t{1} << (g % 64);
    }
    out += "> Tj\n";
  }
  out += "ET\n";
}

// The font file reduced to the glyphs used: every other glyph keeps its number but has no
// outline. Composite glyphs bring the glyphs they are built of.
std::string SubsetFontFile(const TReportFont& font, std::vector<bool> used) {
  used.resize(static_cast<size_t>(font.NumGlyphs));
  used[0] = true;
  const QByteArray& loca = font.Tables.at("loca");
  const QByteArray& glyf = font.Tables.at("glyf");
  const auto offset = [&](int g) -> qsizetype {
    return font.LongLoca ? Be32(loca, 4 * g) : 2 * static_cast<qsizetype>(Be16(loca, 2 * g));
  };
  std::vector<int> work;
  for (int g = 0; g < font.NumGlyphs; ++g)
    if (used[static_cast<size_t>(g)]) work.push_back(g);
  while (!work.empty()) {
    const int g = work.back();
    work.pop_back();
    const qsizetype begin = offset(g), end = offset(g + 1);
    if (end - begin < 10 || Be16s(glyf, begin) >= 0) continue;
    for (qsizetype at = begin + 10;;) {
      const uint16_t flags = Be16(glyf, at);
      const uint16_t component = Be16(glyf, at + 2);
      if (component < font.NumGlyphs && !used[component]) {
        used[component] = true;
        work.push_back(component);
      }
      at += 4 + ((flags & 0x0001) ? 4 : 2);
      at += (flags & 0x0008) ? 2 : (flags & 0x0040) ? 4 : (flags & 0x0080) ? 8 : 0;
      if (!(flags & 0x0020)) break;
    }
  }
  std::string newGlyf, newLoca;
  for (int g = 0; g < font.NumGlyphs; ++g) {
    PutBe32(newLoca, static_cast<uint32_t>(newGlyf.size()));
    if (!used[static_cast<size_t>(g)]) continue;
    const qsizetype begin = offset(g), end = offset(g + 1);
    if (end > begin && end <= glyf.size()) newGlyf.append(glyf.constData() + begin, end - begin);
    while (newGlyf.size() % 4 != 0) newGlyf += '\0';
  }
  PutBe32(newLoca, static_cast<uint32_t>(newGlyf.size()));

  std::map<std::string, std::string> tables;
  for (const auto& [tag, data] : font.Tables) tables[tag] = data.toStdString();
  tables["glyf"] = std::move(newGlyf);
  tables["loca"] = std::move(newLoca);
  std::string& head = tables["head"];
  std::memset(head.data() + 8, 0, 4);  // checkSumAdjustment: not kept up
  head[50] = 0;
  head[51] = 1;  // long offsets

  std::string file;
  const auto count = static_cast<uint32_t>(tables.size());
  uint32_t power = 1, log = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++log;
  }
  PutBe32(file, 0x00010000);
  PutBe16(file, count);
  PutBe16(file, power * 16);
  PutBe16(file, log);
  PutBe16(file, count * 16 - power * 16);
  uint32_t at = 12 + 16 * count;
  std::string body;
  for (auto& [tag, data] : tables) {
    uint32_t sum = 0;
    std::string padded = data;
    while (padded.size() % 4 != 0) padded += '\0';
    for (size_t i = 0; i < padded.size(); i += 4)
      sum += (static_cast<uint32_t>(static_cast<uint8_t>(padded[i])) << 24) |
             (static_cast<uint32_t>(static_cast<uint8_t>(padded[i + 1])) << 16) |
             (static_cast<uint32_t>(static_cast<uint8_t>(padded[i + 2])) << 8) |
             static_cast<uint8_t>(padded[i + 3]);
    file += tag;
    PutBe32(file, sum);
    PutBe32(file, at);
    PutBe32(file, static_cast<uint32_t>(data.size()));
    at += static_cast<uint32_t>(padded.size());
    body += padded;
  }
  return file + body;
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

std::string ToUnicodeCMap(const TReportFont& font, const std::vector<uint16_t>& glyphs) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<uint16_t> mapped;
  for (uint16_t g : glyphs)
    if (font.CharOfGlyph[g] != 0) mapped.push_back(g);
  for (size_t i = 0; i < mapped.size(); i += 100) {
    const size_t end = std::min(mapped.size(), i + 100);
    out += std::to_string(end - i) + " beginbfchar\n";
    for (size_t k = i; k < end; ++k) {
      out += '<';
      AppendHex4(out, mapped[k]);
      out += "> <" + Utf16Hex(font.CharOfGlyph[mapped[k]]) + ">\n";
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
  std::string Stream;            // the compressed content; its room made by the GUI thread
  std::vector<uint64_t> Glyphs;  // the glyphs used, a bit each
  std::atomic<bool> Done{false};
  char Error[160] = "";  // why the page failed; empty when it did not
};

namespace {

// The futex of a counter: wait while it holds seen, until the deadline; wake all waiters.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen,
               std::chrono::steady_clock::time_point deadline) {
  timespec until{};
  const timespec* timeout = nullptr;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    until.tv_sec = static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &until;
  }
  // FUTEX_WAIT_BITSET takes an absolute time of CLOCK_MONOTONIC, the steady clock's.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout,
          nullptr, FUTEX_BITSET_MATCH_ANY);
}
void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

// The cores this process may run on, less the GUI thread's: how many workers encode pages.
unsigned EncoderThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0
                        ? CPU_COUNT(&cores)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp(count - 1, 1, 4));
}

}  // namespace

// The worker threads that encode pages, one set for the process, started with its first list
// report and kept: ending them would mean waiting for them. They run at a lower priority than
// the GUI thread, which they must never keep from the user's clicks, and share nothing with
// it that they lock: pages come through a ring of slots and a semaphore, finished pages are
// told by a flag of the page and a counter to wait on.
class TPdfPageEncoders {
 public:
  static TPdfPageEncoders& Shared() {
    // Never destroyed: the workers may still wait for pages when the process ends.
    static TPdfPageEncoders* encoders = new TPdfPageEncoders();
    return *encoders;
  }
  // Hands the page over; false when every slot is taken (the caller posts it later).
  bool Post(TPageJob* job) {
    std::lock_guard lock(producers_);  // between threads that draw; no worker takes it
    const uint64_t ticket = tail_.load(std::memory_order_relaxed);
    std::atomic<TPageJob*>& slot = slots_[ticket % Slots];
    if (slot.load(std::memory_order_acquire) != nullptr) return false;
    slot.store(job, std::memory_order_release);
    tail_.store(ticket + 1, std::memory_order_relaxed);
    sem_post(&available_);
    return true;
  }
  // How many pages were done so far; with WaitFinished, a wait for the next one.
  uint32_t Finished() const { return finished_.load(); }
  void WaitFinished(uint32_t seen, std::chrono::steady_clock::time_point deadline) {
    waiters_.fetch_add(1);
    if (finished_.load() == seen) FutexWait(finished_, seen, deadline);
    waiters_.fetch_sub(1);
  }

 private:
  static constexpr size_t Slots = 1024;
  TPdfPageEncoders() {
    sem_init(&available_, 0, 0);
    for (auto& slot : slots_) slot.store(nullptr);
    for (unsigned i = 0; i < EncoderThreads(); ++i) std::thread([this] { Work(); }).detach();
  }
  void Work() {
    // On Linux a thread has a nice value of its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    const TReportFont& font = ReportFont();
    std::string content;
    std::vector<char32_t> chars;
    std::vector<uint16_t> glyphs;
    z_stream zip{};
    const bool zipReady = deflateInit(&zip, PageCompression) == Z_OK;
    for (;;) {
      while (sem_wait(&available_) != 0) {
      }
      const uint64_t ticket = head_.fetch_add(1);
      TPageJob* job = nullptr;
      // The post fills the slot before it counts the semaphore up.
      while ((job = slots_[ticket % Slots].exchange(nullptr, std::memory_order_acq_rel)) == nullptr)
        sched_yield();
      try {
        EncodePage(job->Page, font, job->PageHeight, content, chars, glyphs, job->Glyphs);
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
      if (waiters_.load() > 0) FutexWakeAll(finished_);
    }
  }

  std::mutex producers_;
  std::atomic<TPageJob*> slots_[Slots];
  std::atomic<uint64_t> tail_{0};  // the next ticket to post
  std::atomic<uint64_t> head_{0};  // the next ticket a worker takes
  sem_t available_;
  std::atomic<uint32_t> finished_{0};
  std::atomic<int> waiters_{0};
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
  const TReportFont& font = ReportFont();
  usedGlyphs_.assign(static_cast<size_t>(font.NumGlyphs), false);
  offsets_.assign(FirstPageObject, 0);
  Append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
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
  job->Glyphs.assign(usedGlyphs_.size() / 64 + 1, 0);
  job->Done.store(false, std::memory_order_relaxed);
  job->Error[0] = '\0';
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
    if (front.Error[0] != '\0') throw std::runtime_error(FileName + ": " + front.Error);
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
  for (size_t word = 0; word < page.Glyphs.size(); ++word)
    for (uint64_t bits = page.Glyphs[word]; bits != 0; bits &= bits - 1) {
      const size_t g = 64 * word + static_cast<size_t>(__builtin_ctzll(bits));
      if (g < usedGlyphs_.size()) usedGlyphs_[g] = true;
    }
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
    // The workers still at pages are waited for before the pages are dropped.
    AwaitWorkers();
    if (file_->isOpen()) file_->close();
    throw;
  }
  spare_.clear();
  if (!OpenViewer) return;
  TReportOpener& opener = opener_ != nullptr ? *opener_ : DesktopReportOpener();
  if (!opener.OpenReport(FileName))
    SendProtocol(ptWarning, "Kein PDF-Betrachter konnte die Datei öffnen: " + FileName);
}

void TReportPdf::WriteTrailer() {
  const TReportFont& font = ReportFont();
  std::vector<uint16_t> glyphs;
  for (size_t g = 0; g < usedGlyphs_.size(); ++g)
    if (usedGlyphs_[g]) glyphs.push_back(static_cast<uint16_t>(g));
  const std::string name = SubsetTag(glyphs) + "+" + font.Name;
  const auto units = [&](double value) {
    std::string out;
    AppendNumber(out, value * 1000 / font.UnitsPerEm);
    return out;
  };

  BeginObject(FontObject);
  Append("<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
         " /Encoding /Identity-H /DescendantFonts [4 0 R] /ToUnicode 7 0 R >>\nendobj\n");
  std::string widths = "[";
  for (uint16_t g : glyphs) widths += std::to_string(g) + " [" + units(font.Advance[g]) + "] ";
  widths += "]";
  BeginObject(CidFontObject);
  Append("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + name +
         " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
         " /FontDescriptor 5 0 R /CIDToGIDMap /Identity /DW " +
         units(font.UnitsPerEm / 2.0) + " /W " + widths + " >>\nendobj\n");
  BeginObject(DescriptorObject);
  Append("<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 /FontBBox [" +
         units(font.BBox[0]) + " " + units(font.BBox[1]) + " " + units(font.BBox[2]) + " " +
         units(font.BBox[3]) + "] /ItalicAngle 0 /Ascent " + units(font.Ascent) + " /Descent " +
         units(font.Descent) + " /CapHeight " + units(font.CapHeight) +
         " /StemV 80 /FontFile2 6 0 R >>\nendobj\n");
  const std::string program = SubsetFontFile(font, usedGlyphs_);
  const std::string packed = Deflate(program, Z_BEST_COMPRESSION);
  BeginObject(FontFileObject);
  Append("<< /Length " + std::to_string(packed.size()) + " /Length1 " +
         std::to_string(program.size()) + " /Filter /FlateDecode >>\nstream\n");
  Append(packed);
  Append("\nendstream\nendobj\n");
  const std::string cmap = ToUnicodeCMap(font, glyphs);
  BeginObject(ToUnicodeObject);
  Append("<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap +
         "endstream\nendobj\n");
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
         " /MediaBox [0 0 " + size + "] /Resources << /Font << /F1 3 0 R >> >> >>\nendobj\n");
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
