#pragma once
// Reads a written PDF back with poppler's tools: pages and their size (pdfinfo), every word
// with its box in points from the page's top-left corner (pdftotext -bbox), and one page
// rendered as a PNG for a person to look at (pdftoppm).

#include <cctype>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#ifndef VELMARIS_BINARY_DIR
#error "test programs define VELMARIS_BINARY_DIR"
#endif

struct TPdfWord {
  int Page = 0;  // from 1
  double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  std::string Text;
};

struct TPdfInfo {
  int Pages = 0;
  double Width = 0, Height = 0;
};

inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

inline std::string RunAndRead(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

inline TPdfInfo ReadPdfInfo(const std::string& fileName) {
  TPdfInfo info;
  const std::string text = RunAndRead("pdfinfo " + ShellQuoted(fileName));
  std::smatch m;
  if (std::regex_search(text, m, std::regex("Pages:\\s+(\\d+)"))) info.Pages = std::stoi(m[1]);
  if (std::regex_search(text, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"))) {
    info.Width = std::stod(m[1]);
    info.Height = std::stod(m[2]);
  }
  return info;
}

inline std::string UnescapeXml(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities)
    for (size_t at; (at = text.find(entity)) != std::string::npos;)
      text.replace(at, std::string(entity).size(), plain);
  return text;
}

inline std::vector<TPdfWord> ReadPdfWords(const std::string& fileName) {
  std::vector<TPdfWord> words;
  const std::string html = RunAndRead("pdftotext -bbox " + ShellQuoted(fileName) + " -");
  const std::regex wordTag(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
      "yMax=\"([0-9.]+)\">([^<]*)</word>");
  int page = 0;
  size_t at = 0;
  while (at < html.size()) {
    const size_t nextPage = html.find("<page ", at);
    const size_t nextWord = html.find("<word ", at);
    if (nextWord == std::string::npos) break;
    if (nextPage != std::string::npos && nextPage < nextWord) {
      ++page;
      at = nextPage + 1;
      continue;
    }
    const size_t end = html.find("</word>", nextWord);
    const std::string tag = html.substr(nextWord, end + 7 - nextWord);
    std::smatch m;
    if (std::regex_match(tag, m, wordTag))
      words.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]),
                       UnescapeXml(m[5])});
    at = end + 7;
  }
  return words;
}

// The first word with this text (on this page, 0 = any); nullptr when there is none.
inline const TPdfWord* FindWord(const std::vector<TPdfWord>& words, const std::string& text,
                                int page = 0) {
  for (const TPdfWord& word : words)
    if (word.Text == text && (page == 0 || word.Page == page)) return &word;
  return nullptr;
}

// The page's words in reading order joined by blanks: for checks on whole lines of text.
inline std::string PageText(const std::vector<TPdfWord>& words, int page) {
  std::string text;
  for (const TPdfWord& word : words)
    if (word.Page == page) text += (text.empty() ? "" : " ") + word.Text;
  return text;
}

// <build>/screenshots/<name>.png of the page at 96 dpi; true when it was written.
inline bool SavePdfPagePicture(const std::string& fileName, int page, const std::string& name) {
  const std::string folder = VELMARIS_BINARY_DIR "/screenshots";
  RunAndRead("mkdir -p " + ShellQuoted(folder));
  const std::string target = folder + "/" + name;
  RunAndRead("pdftoppm -png -r 96 -singlefile -f " + std::to_string(page) + " -l " +
             std::to_string(page) + " " + ShellQuoted(fileName) + " " + ShellQuoted(target));
  FILE* file = fopen((target + ".png").c_str(), "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// How many dark pixels the page shows inside a box (points from the top-left corner),
// rendered in grey at 144 dpi: 0 for a box with nothing drawn in it.
inline int InkIn(const std::string& fileName, int page, double x, double y, double width,
                 double height) {
  const double scale = 144.0 / 72;
  const std::string pgm = RunAndRead(
      "pdftoppm -gray -r 144 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -x " +
      std::to_string(static_cast<int>(x * scale)) + " -y " +
      std::to_string(static_cast<int>(y * scale)) + " -W " +
      std::to_string(static_cast<int>(width * scale) + 1) + " -H " +
      std::to_string(static_cast<int>(height * scale) + 1) + " " + ShellQuoted(fileName));
  // P5 <width> <height> <max>, then a byte a pixel.
  size_t at = 0;
  for (int field = 0; field < 4 && at < pgm.size(); ++field) {
    while (at < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
    while (at < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[at]))) ++at;
  }
  int dark = 0;
  for (size_t i = at + 1; i < pgm.size(); ++i) dark += static_cast<unsigned char>(pgm[i]) < 128;
  return dark;
}
