/*
 * Turns text into positioned glyphs and faces into embeddable font programs. The constructor puts
 * the report font in slot 0 with lookup tables for the basic plane. Shape sends the text through
 * ShapeRuns, which either maps characters straight to that font's glyphs or splits them into runs
 * of one face and direction for HarfBuzz, and then shortens what is too wide. Characters the
 * report font lacks reach fontconfig through FallbackFor, which appends faces under a lock and
 * remembers each answer. Slots are filled once and never replaced, so a face index held in a
 * glyph, run or later Subset call stays valid.
 */
#include "ReportFonts.h"

#include <fontconfig/fontconfig.h>
#include <harfbuzz/hb-ot.h>
#include <harfbuzz/hb-subset.h>
#include <harfbuzz/hb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "PDFManagerUtils.h"

namespace {

// The characters the report font draws as they stand, one glyph each, without shaping:
// Latin, Greek and Cyrillic letters and the common punctuation, but no combining marks,
// nothing that runs right to left and no format characters.
bool Plain(char32_t cp) {
  // Control characters pass here as well; ShapeRuns lets those below 0x20 through even when the
  // font has no glyph for them.
  if (cp < 0x0300) return true;
  if (cp >= 0x0370 && cp < 0x0483) return true;
  // Starts at 0x048A because 0x0483 to 0x0489 are Cyrillic combining marks, which need the shaper
  // to sit on their letter.
  if (cp >= 0x048A && cp < 0x0530) return true;
  if (cp >= 0x1E00 && cp < 0x2000) return true;
  // The gaps around this range and the next leave out the joiners and direction marks below 0x2010
  // and the separators and embedding controls from 0x2028 to 0x202E.
  if (cp >= 0x2010 && cp < 0x2028) return true;
  if (cp >= 0x2030 && cp < 0x205F) return true;
  return cp >= 0x20A0 && cp < 0x20C0;
}

// Characters of these scripts, such as spaces, punctuation and many marks, say nothing about the
// writing they stand in. ShapeRuns therefore lets them join the preceding run and never takes the
// base direction from them.
bool Weak(hb_script_t script) {
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
}

// Returns null for a file that cannot be opened or a face without usable outlines, so callers can
// go on to another candidate. Ascender, descender and cap height get estimates from the em size or
// the ascent where the font gives none.
std::unique_ptr<TReportFace> LoadFace(const std::string& file, int index) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (blob == nullptr) return nullptr;
  hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
  // The face holds its own reference to the blob, so only the local one is dropped here.
  hb_blob_destroy(blob);
  const unsigned glyphs = hb_face_get_glyph_count(face);
  hb_blob_t* glyf = hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'));
  hb_blob_t* cff = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
  hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
  const bool trueType = hb_blob_get_length(glyf) > 0;
  const bool isCff = !trueType && hb_blob_get_length(cff) > 0;
  unsigned headLength = 0;
  const char* headData = hb_blob_get_data(head, &headLength);
  auto face_ = std::make_unique<TReportFace>();
  // Glyph numbers are kept in 16 bits throughout, hence the upper limit. The head table must have
  // its full 54 bytes because the bounding box is read from it below.
  if (glyphs == 0 || glyphs > 65535 || (!trueType && !isCff) || headLength < 54) {
    hb_blob_destroy(glyf);
    hb_blob_destroy(cff);
    hb_blob_destroy(head);
    hb_face_destroy(face);
    return nullptr;
  }
  // Font tables are big-endian and these values signed: the bytes FF 38 give 0xFF38, which is
  // -200. It reads through headData, so it may only be used until the head blob is released.
  const auto be16 = [&](unsigned at) {
    return static_cast<int16_t>((static_cast<uint8_t>(headData[at]) << 8) |
                                static_cast<uint8_t>(headData[at + 1]));
  };
  TReportFace& f = *face_;
  for (int i = 0; i < 4; ++i) f.BBox[i] = be16(36 + 2 * static_cast<unsigned>(i));
  hb_blob_destroy(glyf);
  hb_blob_destroy(cff);
  hb_blob_destroy(head);
  f.File = file;
  f.Index = index;
  f.Face = face;
  f.Cff = isCff;
  f.NumGlyphs = static_cast<int>(glyphs);
  // The lower limit also keeps every later division by UnitsPerEm away from zero.
  f.UnitsPerEm = std::max<int>(16, static_cast<int>(hb_face_get_upem(face)));
  f.Font = hb_font_create(face);
  // With the scale equal to the em size, HarfBuzz reports positions in font units; ShapeRuns
  // divides them by UnitsPerEm to get ems.
  hb_font_set_scale(f.Font, f.UnitsPerEm, f.UnitsPerEm);
  hb_position_t value = 0;
  f.Ascent = hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &value)
                 ? value
                 : f.UnitsPerEm * 0.9;
  f.Descent = hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &value)
                  ? value
                  : -f.UnitsPerEm * 0.2;
  f.CapHeight = hb_ot_metrics_get_position(f.Font, HB_OT_METRICS_TAG_CAP_HEIGHT, &value) && value
                    ? value
                    : f.Ascent * 0.7;
  // Several threads shape with this font at once, so nothing may change it from here on; the scale
  // has to be set before.
  hb_font_make_immutable(f.Font);
  f.Advance.resize(glyphs);
  for (unsigned g = 0; g < glyphs; ++g)
    f.Advance[g] =
        static_cast<uint16_t>(std::clamp(hb_font_get_glyph_h_advance(f.Font, g), 0, 65535));
  char name[128] = "";
  unsigned length = sizeof name;
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name);
  // The name is written unescaped into the PDF as part of /BaseFont, where a blank or slash would
  // end it. "DejaVuSans-Bold" becomes "DejaVuSansBold".
  for (const char* c = name; *c != '\0'; ++c)
    if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))
      f.Name += *c;
  if (f.Name.empty()) f.Name = "ReportFont";
  return face_;
}

// The file and face index fontconfig gives for a pattern's best match, when it has outlines.
bool MatchFile(FcPattern* pattern, std::string& file, int& index) {
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // Fontconfig answers with the nearest font it has, so the match may belong to another family
  // than the one asked for.
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  bool found = false;
  FcChar8* path = nullptr;
  FcBool outline = FcFalse;
  if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
      FcPatternGetBool(match, FC_OUTLINE, 0, &outline) == FcResultMatch && outline) {
    // The path belongs to the match, so it is copied before the match is destroyed.
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    found = true;
  }
  if (match != nullptr) FcPatternDestroy(match);
  return found;
}

}  // namespace

// Only the report font has the table, so fallback faces, whose table is empty, always ask
// HarfBuzz, as does the report font for characters from 0x10000 up. A character skipped when the
// table was built, such as a control character, gives 0.
uint32_t TReportFace::GlyphOf(char32_t cp) const {
  if (cp < GlyphOfChar.size()) return GlyphOfChar[cp];
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(Font, cp, &glyph) ? glyph : 0;
}

// If the constructor throws, the static stays uninitialised and the next call tries again.
TReportFonts& TReportFonts::Shared() {
  // Never destroyed: workers may shape with its faces until the process ends.
  static TReportFonts* fonts = new TReportFonts();
  return *fonts;
}

TReportFonts::TReportFonts() {
  if (!FcInit()) throw std::runtime_error("Schriftenverwaltung (fontconfig) nicht verfügbar");
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(DefaultPDFFontName));
  std::string file;
  int index = 0;
  const bool found = pattern != nullptr && MatchFile(pattern, file, index);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  std::unique_ptr<TReportFace> face = found ? LoadFace(file, index) : nullptr;
  if (!face)
    throw std::runtime_error(std::string("keine einbettbare Schrift für \"") + DefaultPDFFontName +
                             "\" installiert");
  face->CharOfGlyph.assign(static_cast<size_t>(face->NumGlyphs), 0);
  // Filled as a local and moved into the face only when complete: GlyphOf reads the face's own
  // table as soon as it is not empty, and would find nothing but zeros during this loop.
  std::vector<uint16_t> glyphOfChar(0x10000, 0);
  for (char32_t cp = 0x20; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const uint32_t glyph = face->GlyphOf(cp);
    if (glyph == 0 || glyph >= face->CharOfGlyph.size()) continue;
    glyphOfChar[cp] = static_cast<uint16_t>(glyph);
    // Characters come in ascending order, so the first one stays: where U+0020 and U+00A0 share a
    // glyph, it reads back as U+0020.
    if (face->CharOfGlyph[glyph] == 0) face->CharOfGlyph[glyph] = cp;
  }
  face->GlyphOfChar = std::move(glyphOfChar);
  faces_[0].store(face.release());
  count_.store(1);
}

// The caller must hold lock_, as FallbackFor does; two threads adding at once could take the same
// slot. Gives the existing index for a face already present, and -1 when the slots are full or the
// face does not load.
int TReportFonts::AddFace(const std::string& file, int index) {
  const size_t count = count_.load();
  for (size_t i = 0; i < count; ++i)
    if (Face(i).File == file && Face(i).Index == index) return static_cast<int>(i);
  if (count >= MaxFaces) return -1;
  std::unique_ptr<TReportFace> face = LoadFace(file, index);
  if (!face) return -1;
  // The pointer is stored before the count goes up, so whoever sees the new count finds a face in
  // the slot.
  faces_[count].store(face.release());
  count_.store(count + 1);
  return static_cast<int>(count);
}

// The lock is held for the whole search and is not recursive. Failures are remembered as -1 too,
// so a character nobody has costs only one fontconfig search.
int TReportFonts::FallbackFor(char32_t cp) {
  std::lock_guard lock(lock_);
  if (auto known = fallback_.find(cp); known != fallback_.end()) return known->second;
  int chosen = -1;
  // A face already taken for other characters keeps a text in fewer faces.
  for (size_t i = 1; i < count_.load() && chosen < 0; ++i)
    if (Face(i).GlyphOf(cp) != 0) chosen = static_cast<int>(i);
  if (chosen < 0) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, cp);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Untrimmed, so the list also keeps fonts that add no new characters to those before them; one
    // of them may be the first with usable outlines.
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    for (int i = 0; fonts != nullptr && i < fonts->nfont && chosen < 0; ++i) {
      FcPattern* font = fonts->fonts[i];
      FcCharSet* has = nullptr;
      FcBool outline = FcFalse, color = FcFalse;
      FcChar8* path = nullptr;
      int index = 0;
      // The sort ranks by closeness and does not promise the character, so each candidate is
      // checked for it.
      if (FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch ||
          !FcCharSetHasChar(has, cp))
        continue;
      if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline) continue;
      // Colour bitmaps cannot go into the page as outlines.
      if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
      if (FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch) continue;
      if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
      const int face = AddFace(reinterpret_cast<const char*>(path), index);
      // Index 0 is the report font, already known to lack the character. The face's own character
      // map has the last word over fontconfig's list.
      if (face > 0 && Face(static_cast<size_t>(face)).GlyphOf(cp) != 0) chosen = face;
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
  }
  fallback_[cp] = chosen;
  return chosen;
}

void TReportFonts::Shape(const std::u32string& text, double cutWidth, double fitSlack,
                         TShapedText& out) {
  out.Glyphs.clear();
  out.Texts.clear();
  out.Replaced = false;
  out.Plain = false;
  ShapeRuns(text, out);
  // A width of zero or less means no cutting, as for text printed without a box.
  if (cutWidth <= 0 || out.Width() < cutWidth - fitSlack) return;
  const TReportFace& main = Main();
  // Room for the ellipsis is reserved in the loop below. With a width of 3.0, characters of 0.5
  // and an ellipsis of 1.0, four are kept: 2.0 + 1.0 still fits, a fifth would make 3.5.
  const double ellipsis = main.AdvanceEm(main.GlyphOf(U'\u2026'));
  // The width each character takes, its glyphs' counted at the first character they draw.
  std::vector<double> widths(text.size() + 1, 0);
  for (const TPlacedGlyph& g : out.Glyphs)
    widths[std::min<size_t>(g.Cluster, text.size())] += g.Advance;
  double used = 0;
  size_t keep = 0;
  while (keep < text.size() && used + widths[keep] + ellipsis <= cutWidth) used += widths[keep++];
  // Marks stay with their letter.
  while (keep > 0 && keep < text.size() &&
         hb_unicode_general_category(hb_unicode_funcs_get_default(), text[keep]) ==
             HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK)
    --keep;
  const bool replaced = out.Replaced;
  out.Glyphs.clear();
  out.Texts.clear();
  out.Plain = false;
  if (ellipsis > cutWidth) return;
  // Shaped afresh instead of dropping glyphs, since the cut can change joined forms and ligatures
  // at the new end.
  ShapeRuns(text.substr(0, keep) + U'\u2026', out);
  out.Replaced = out.Replaced || replaced;
}

void TReportFonts::ShapeRuns(const std::u32string& source, TShapedText& out) {
  const TReportFace& main = Main();
  // The report font's plain path: one glyph a character, its own advance.
  bool plain = true;
  for (char32_t cp : source)
    if (!Plain(cp) || (cp >= 0x20 && main.GlyphOf(cp) == 0)) {
      plain = false;
      break;
    }
  if (plain) {
    // Texts stays empty on this path; the document reads these glyphs back through CharOfGlyph
    // instead.
    out.Plain = true;
    const double perUnit = 1.0 / main.UnitsPerEm;
    for (size_t i = 0; i < source.size(); ++i) {
      const auto glyph = static_cast<uint16_t>(main.GlyphOf(source[i]));
      out.Glyphs.push_back(
          {0, glyph, main.Advance[glyph] * perUnit, 0, 0, static_cast<uint32_t>(i)});
    }
    return;
  }

  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  // A copy, because characters without any face are overwritten in it. It keeps its length, so
  // clusters still index the source.
  std::u32string text = source;
  struct TRun {
    size_t Begin, End;
    int Face;
    bool Rtl;
  };
  std::vector<TRun> runs;
  bool baseRtl = false, baseSet = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    const hb_script_t script = hb_unicode_script(unicode, cp);
    const bool weak = Weak(script);
    int face = -1;
    bool rtl = false;
    if (weak && !runs.empty() && Face(static_cast<size_t>(runs.back().Face)).GlyphOf(cp) != 0) {
      face = runs.back().Face;
      rtl = runs.back().Rtl;
    } else {
      if (main.GlyphOf(cp) != 0 || cp < 0x20) {
        face = 0;
      } else {
        face = FallbackFor(cp);
        if (face < 0) {
          // No installed face has it.
          cp = text[i] = U'\uFFFD';
          out.Replaced = true;
          // If no face has U+FFFD either, the report font draws its glyph 0.
          face = main.GlyphOf(cp) != 0 ? 0 : std::max(0, FallbackFor(cp));
        }
      }
      rtl = !weak && hb_script_get_horizontal_direction(script) == HB_DIRECTION_RTL;
      // The first character with a script of its own sets the direction of the whole text.
      if (!weak && !baseSet) {
        baseRtl = rtl;
        baseSet = true;
      }
    }
    if (runs.empty() || runs.back().Face != face || runs.back().Rtl != rtl)
      runs.push_back({i, i + 1, face, rtl});
    else
      runs.back().End = i + 1;
  }
  // Runs were collected in reading order but glyphs are stored left to right: a Hebrew run
  // followed by a Latin one puts the Latin run first.
  if (baseRtl) std::reverse(runs.begin(), runs.end());

  // One per thread, freed when the thread ends (the page encoders end with the process).
  thread_local const std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> owned(
      hb_buffer_create(), &hb_buffer_destroy);
  hb_buffer_t* buffer = owned.get();
  for (const TRun& run : runs) {
    const TReportFace& face = Face(static_cast<size_t>(run.Face));
    hb_buffer_clear_contents(buffer);
    // The whole text goes in with the run marked inside it, so Arabic letters see their neighbours
    // across a run's border and cluster values index the whole text.
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()),
                        static_cast<int>(text.size()), static_cast<unsigned>(run.Begin),
                        static_cast<int>(run.End - run.Begin));
    // Set before the guess below, which fills in only what is still unset, here script and
    // language.
    hb_buffer_set_direction(buffer, run.Rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Marks keep cluster numbers of their own instead of merging with their letter, which lets
    // Shape count widths by character.
    hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(face.Font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    const double em = face.UnitsPerEm;
    // The characters of a cluster: up to the next cluster of the run in logical order.
    std::vector<uint32_t> starts;
    for (unsigned k = 0; k < count; ++k) starts.push_back(infos[k].cluster);
    // Right-to-left runs deliver clusters in falling order. For a run from 3 to 7 with clusters 6,
    // 5, 3 the sorted starts are 3, 5, 6, so cluster 3 stands for characters 3 and 4.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<bool> told(starts.size(), false);
    for (unsigned k = 0; k < count; ++k) {
      const uint32_t cluster = infos[k].cluster;
      out.Glyphs.push_back({static_cast<uint16_t>(run.Face),
                            static_cast<uint16_t>(infos[k].codepoint), positions[k].x_advance / em,
                            positions[k].x_offset / em, positions[k].y_offset / em, cluster});
      const size_t at = static_cast<size_t>(
          std::lower_bound(starts.begin(), starts.end(), cluster) - starts.begin());
      // Only the first glyph of a cluster carries its text; otherwise the characters would be read
      // back once for each glyph.
      if (told[at]) continue;
      told[at] = true;
      const size_t end = at + 1 < starts.size() ? starts[at + 1] : run.End;
      out.Texts.push_back({static_cast<uint16_t>(run.Face),
                           static_cast<uint16_t>(infos[k].codepoint),
                           text.substr(cluster, end - cluster)});
    }
  }
}

std::string TReportFonts::Subset(size_t index, const std::vector<uint16_t>& glyphs) const {
  const TReportFace& face = Face(index);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (input == nullptr) throw std::runtime_error("Schrift nicht einzubetten: " + face.File);
  // This set and the one of dropped tables belong to the input and go with it, so neither is freed
  // here.
  hb_set_t* keep = hb_subset_input_glyph_set(input);
  // Glyph 0 is always included, as it is what gets drawn for a missing character.
  hb_set_add(keep, 0);
  for (uint16_t g : glyphs) hb_set_add(keep, g);
  // The page names glyphs by their numbers in the whole face; the layout tables are the
  // shaper's business and need not travel.
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING |
                                       HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
  hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag :
       {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
        HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
        HB_TAG('k', 'e', 'r', 'n'), HB_TAG('V', 'O', 'R', 'G')})
    hb_set_add(drop, tag);
  hb_face_t* subset = hb_subset_or_fail(face.Face, input);
  hb_subset_input_destroy(input);
  if (subset == nullptr) throw std::runtime_error("Schrift nicht einzubetten: " + face.File);
  hb_blob_t* blob = hb_face_reference_blob(subset);
  unsigned length = 0;
  const char* data = hb_blob_get_data(blob, &length);
  // Copied out while the blob still holds the bytes.
  std::string program(data != nullptr ? data : "", length);
  hb_blob_destroy(blob);
  hb_face_destroy(subset);
  if (program.empty()) throw std::runtime_error("Schrift nicht einzubetten: " + face.File);
  return program;
}
