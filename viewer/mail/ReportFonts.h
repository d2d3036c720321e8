#pragma once
// The faces of the list reports and the shaping of their texts. The report font (what
// fontconfig gives for the reports' default family) draws what it holds; every character it
// lacks is drawn with a fallback face that fontconfig finds for it among the installed fonts
// with outlines. Text is shaped with HarfBuzz face by face, so Arabic is joined and runs right
// to left and combining marks sit on their letters; each face goes into the document as its
// own subset, made by HarfBuzz's subsetter.
//
// The faces are shared by the whole process and never freed: the page workers shape with them
// while the GUI thread draws the next pages. Looking a fallback face up takes a lock that only
// the workers (and a document's end, after its workers are done) take.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct hb_font_t;
struct hb_face_t;

struct TReportFace {
  std::string File;
  int Index = 0;  // of the face in its file
  hb_face_t* Face = nullptr;
  hb_font_t* Font = nullptr;  // scaled to UnitsPerEm
  int UnitsPerEm = 1000;
  int NumGlyphs = 0;
  double Ascent = 0, Descent = 0, CapHeight = 0;  // in units
  int BBox[4] = {0, 0, 0, 0};
  bool Cff = false;               // CFF outlines: embedded as an OpenType font program
  std::string Name;               // letters and digits of its PostScript name
  std::vector<uint16_t> Advance;  // by glyph, in units
  // The report font only: the lowest character of the basic plane drawn with each glyph, and
  // the glyph of each character of the basic plane (looked up for every cell).
  std::vector<char32_t> CharOfGlyph;
  std::vector<uint16_t> GlyphOfChar;

  uint32_t GlyphOf(char32_t cp) const;  // 0 when the face lacks the character
  double AdvanceEm(uint32_t glyph) const {
    return glyph < Advance.size() ? static_cast<double>(Advance[glyph]) / UnitsPerEm : 0;
  }
};

// One glyph placed by the shaper, in ems of the text size.
struct TPlacedGlyph {
  uint16_t Face;
  uint16_t Glyph;
  double Advance, OffsetX, OffsetY;
  uint32_t Cluster;  // index of the first character it draws
};

// The result of shaping one text, in visual order (left to right).
struct TShapedText {
  std::vector<TPlacedGlyph> Glyphs;
  // For each glyph the shaper made (not the report font's plain path): the characters it
  // stands for, so that the text can be read back from the page.
  struct TGlyphText {
    uint16_t Face, Glyph;
    std::u32string Text;
  };
  std::vector<TGlyphText> Texts;
  bool Replaced = false;  // a character no installed face has was drawn as U+FFFD
  bool Plain = false;     // the report font's glyphs at their own advances, nothing moved
  double Width() const {
    double w = 0;
    for (const TPlacedGlyph& g : Glyphs) w += g.Advance;
    return w;
  }
};

class TReportFonts {
 public:
  // The process's set; its report font is loaded on the first call, which throws when none
  // can be loaded (no scalable face for the family at all).
  static TReportFonts& Shared();

  const TReportFace& Face(size_t index) const { return *faces_[index].load(); }
  size_t FaceCount() const { return count_.load(); }
  const TReportFace& Main() const { return Face(0); }

  // Shapes text (code points) into glyphs; with cutWidth > 0 (in ems) a text not narrower
  // than cutWidth - fitSlack is cut to the longest beginning that fits with "…" after it
  // (nothing when not even that fits). For the worker threads (and tests).
  void Shape(const std::u32string& text, double cutWidth, double fitSlack, TShapedText& out);

  // The subset of a face with the given glyphs (glyph numbers kept), as a font program.
  std::string Subset(size_t face, const std::vector<uint16_t>& glyphs) const;

  static constexpr size_t MaxFaces = 48;

 private:
  TReportFonts();
  // The face for a character the report font lacks; -1 when no installed face has it.
  int FallbackFor(char32_t cp);
  int AddFace(const std::string& file, int index);
  void ShapeRuns(const std::u32string& text, TShapedText& out);

  std::atomic<TReportFace*> faces_[MaxFaces] = {};
  std::atomic<size_t> count_{0};
  std::mutex lock_;  // of the fallback lookups and of adding faces
  std::unordered_map<char32_t, int> fallback_;
};
