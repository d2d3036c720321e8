/*
 * Builds small HTML pages and table cells as strings and converts text into and out of HTML and
 * quoted-printable. Visible text passes through UmlauteOrTagToHTML and style values through
 * AttributeText, so both reach the page as plain ASCII that cannot break the markup around them.
 * The cell builders join CSS pieces that each end in a semicolon and a blank, so a piece can be
 * left out without repair. The methods keep no state, and their results depend on their arguments,
 * apart from the picture cell, which also reads a file.
 */
#include "HTMLUtils.h"

#include <cctype>
#include <cstdio>

#include "FilesAndFoldersUtils.h"
#include "FormatUtils.h"
#include "StringsAndCharsUtils.h"
#include "TextEncoding.h"
#include "WStrings.h"

// Null until someone assigns it, so it cannot be used before that.
THTMLManager* GlobalHTMLManager = nullptr;

namespace {

constexpr const char* CRLF = "\r\n";
// 0xFFFFFF: red, green and blue are all full, so the byte order of the colour does not matter.
constexpr int32_t White = 16777215;
constexpr size_t QPLineLimit = 76;  // characters of an encoded line, its soft break included

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty: it would be found at every position and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

std::string ReplaceAllIgnoringCase(std::string_view text, std::string_view from,
                                   std::string_view to) {
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    // The length test comes first so that the piece compared has the full length of from; near the
    // end of the text the rest is copied byte by byte.
    if (text.size() - i >= from.size() && SameAnsiText(text.substr(i, from.size()), from)) {
      result.append(to);
      i += from.size();
    } else {
      result.push_back(text[i++]);
    }
  }
  return result;
}

// A value inside a double-quoted style attribute (a font name, a border style). Letters,
// digits, blanks and the signs of a font list pass; a quote stays a CSS quote and is written
// as a character reference so it does not end the attribute. Every other character becomes
// a CSS escape ("\3B " for ";"): it can neither end the declaration, the attribute or the
// tag, nor reach the page as raw 8-bit text, so the pages stay plain ASCII as their
// ISO-8859-1 declaration says.
std::string AttributeText(std::string_view text) {
  std::string result;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = NextCodePoint(text, pos);
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
        cp == ' ' || cp == '-' || cp == '_' || cp == ',' || cp == '.' || cp == '\'') {
      result.push_back(static_cast<char>(cp));
    } else if (cp == '"') {
      result += "&quot;";
    } else {
      char escape[16];
      // The blank ends the escape, so a following hex digit is not read as part of it: ";a"
      // becomes "\3B a". CSS has no escape for character 0, hence U+FFFD in its place. The longest
      // code point, "\10FFFF ", fits the buffer easily.
      std::snprintf(escape, sizeof escape, "\\%X ",
                    static_cast<unsigned>(cp == 0 ? char32_t{0xFFFD} : cp));
      result += escape;
    }
  }
  return result;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    // NextCodePoint answers 0xFFFD for bytes it cannot decode, but the text may also hold a real
    // U+FFFD. Only the real one is spelled EF BF BD, so the bytes consumed tell the two apart.
    if (NextCodePoint(text, pos) == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

// Takes both letter cases; -1 marks a character that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The high half of the byte comes first, in upper-case digits: the two UTF-8 bytes of "ü", C3 and
// BC, become "=C3=BC".
void AppendHexByte(std::string& out, unsigned char byte) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  out.push_back('=');
  out.push_back(Hex[byte >> 4]);
  out.push_back(Hex[byte & 15]);
}

// One line of text (no line break in it) as quoted-printable lines joined by soft breaks.
void EncodeQPLine(std::string_view line, std::string& out) {
  size_t width = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    std::string piece;
    // Blanks and tabs stay readable inside a line but are coded at its end, as mail systems may
    // strip trailing white space. "=" is coded because it starts an escape.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
      piece.push_back(static_cast<char>(c));
    else
      AppendHexByte(piece, c);
    // Keep room for the "=" of a soft break unless this piece ends the line.
    const size_t room = last ? QPLineLimit : QPLineLimit - 1;
    // A piece is placed whole, so an escape is not split over two lines. With 73 characters
    // written, "=C3" would make 76: that fits if it ends the line, otherwise the limit is 75 and a
    // soft break comes first.
    if (width + piece.size() > room) {
      out += "=\r\n";
      width = 0;
    }
    out += piece;
    width += piece.size();
  }
}

}  // namespace

// Red is in the low byte but is written first: 255 gives "FF0000" and 16711680 gives "0000FF". The
// top byte is ignored, so a negative colour still gives six digits.
std::string THTMLManager::ColorToWeb(int32_t Color) const {
  const auto c = static_cast<uint32_t>(Color);
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return text;
}

std::string THTMLManager::GetTextAlign(TAlignment Alignment) const {
  switch (Alignment) {
    case taRightJustify:
      return "right";
    case taCenter:
      return "center";
    default:
      return "left";
  }
}

// Only the pair CR LF counts as a line break; a lone CR or LF stays, and so does markup already in
// S.
std::string THTMLManager::CrToBR(std::string_view S) const {
  return ReplaceAll(std::string(S), CRLF, "<BR>");
}

std::string THTMLManager::CreateEmptyBody(int32_t FontSize, std::string_view FontFamily) const {
  return "<body><p><span style=\"font-family:" + AttributeText(FontFamily) +
         ";\"><span style=\"font-size:" + std::to_string(FontSize) +
         "px; color:#000000;\"></span></span></p></body>";
}

std::string THTMLManager::UmlauteOrTagToHTML(std::string_view S) const {
  std::string result;
  size_t i = 0;
  while (i < S.size()) {
    if (S[i] == '<') {
      // A "<" without a closing ">" is no tag and falls through to the escaping below, which
      // writes "&#60;".
      const size_t close = S.find('>', i + 1);
      if (close != std::string_view::npos) {
        // The piece includes the ">", so the comparison covers the whole tag: for "<b>" it is
        // "b>". Anything with attributes or a slash at the end, such as "<BR/>", does not match
        // and is escaped as text.
        const std::string_view tag = S.substr(i + 1, close - i);
        if (SameAnsiText(tag, "B>") || SameAnsiText(tag, "/B>") || SameAnsiText(tag, "BR>")) {
          result.push_back('<');
          result.append(tag);
          i = close + 1;
          continue;
        }
      }
    }
    // Code points, not code-page bytes: the signs a Windows code page keeps at 128..159
    // (the euro sign, typographic quotes) have their own Unicode numbers.
    const char32_t cp = NextCodePoint(S, i);
    // Digits (48 to 57) and 64 to 127 pass; the rest becomes a reference. "&" gives "&#38;" and
    // "ü" gives "&#252;", so a reference already in the text shows up literally.
    if (cp >= 128 || cp <= 47 || (cp >= 58 && cp <= 63))
      result += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
    else
      result.push_back(static_cast<char>(cp));
  }
  return result;
}

std::string THTMLManager::StripHTMLTags(std::string_view strHTML) const {
  // The breaks become a marker first, because real line breaks count as white space below and tags
  // vanish. "a <b> b</div>c" ends as "a b", a CR LF and "c".
  std::string text = ReplaceAllIgnoringCase(strHTML, "<br/>", "&crlf;");
  text = ReplaceAllIgnoringCase(text, "</div>", "&crlf;");
  std::string plain;
  bool inTag = false;
  bool blank = false;  // a run of white space (line breaks and tags inside it count) is pending
  for (char c : text) {
    if (c == '<') {
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (inTag) {
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
    } else {
      // The blank is written only when visible text follows, which folds a run into one, even if a
      // tag stands in the middle of it. A run at the very end is kept as one blank after the loop.
      if (blank) plain.push_back(' ');
      blank = false;
      plain.push_back(c);
    }
  }
  if (blank) plain.push_back(' ');
  // "&amp;" is resolved after the other character references; the other way round "&amp;lt;" would
  // turn into "<" instead of the "&lt;" it stands for.
  plain = ReplaceAll(plain, "&quot;", "\"");
  plain = ReplaceAll(plain, "&apos;", "'");
  plain = ReplaceAll(plain, "&gt;", ">");
  plain = ReplaceAll(plain, "&lt;", "<");
  plain = ReplaceAll(plain, "&amp;", "&");
  return ReplaceAll(plain, "&crlf;", CRLF);
}

std::string THTMLManager::ConvertQuotedPrintable(std::string_view AText) const {
  // Bytes are collected first and the character set is judged on the whole text, as one character
  // may span several escapes. "=C3=BC" is valid UTF-8 and stays; "=FC" alone is not, so everything
  // goes through AnsiToUtf8.
  std::string bytes;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '=') {
      bytes.push_back(AText[i]);
      continue;
    }
    // A soft line break (with blanks a mail system may have added before it) joins lines.
    size_t j = i + 1;
    while (j < AText.size() && (AText[j] == ' ' || AText[j] == '\t')) ++j;
    if (j < AText.size() && (AText[j] == '\r' || AText[j] == '\n')) {
      // i stops on the last character of the line break, and the loop's own step then moves past
      // it. CR LF, a lone CR and a lone LF are all accepted.
      i = AText[j] == '\r' && j + 1 < AText.size() && AText[j + 1] == '\n' ? j + 1 : j;
      continue;
    }
    // An "=" with nothing but blanks up to the end of the text is a soft break without its line
    // end and is dropped.
    if (j == AText.size()) break;
    const int high = i + 1 < AText.size() ? HexValue(AText[i + 1]) : -1;
    const int low = i + 2 < AText.size() ? HexValue(AText[i + 2]) : -1;
    if (high < 0 || low < 0) {
      // Only the "=" is taken here; the characters behind it go through the loop as usual.
      bytes.push_back('=');  // not an escape: kept as written
      continue;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Mail from older systems codes Windows-1252 bytes.
  return IsValidUtf8(bytes) ? bytes : AnsiToUtf8(bytes);
}

std::string THTMLManager::EncoderQuotedPrintable(std::string_view AHTML) const {
  std::string out;
  size_t start = 0;
  // The comparison allows start to equal the size, so a text that ends in a line break gets one
  // last empty line, writes nothing for it and leaves the loop.
  while (start <= AHTML.size()) {
    size_t end = AHTML.find_first_of("\r\n", start);
    const bool lastLine = end == std::string_view::npos;
    if (lastLine) end = AHTML.size();
    EncodeQPLine(AHTML.substr(start, end - start), out);
    if (lastLine) break;
    out += CRLF;
    // CR LF is stepped over as one break, a lone CR or LF as one too; each was written as CR LF,
    // so mixed line ends come out uniform.
    start = end + (AHTML.compare(end, 2, CRLF) == 0 ? 2 : 1);
  }
  return out;
}

// The declared ISO-8859-1 suits content written as ASCII with character references. Unlike
// CreateMinimalHTMLHeader this is a closed page, and its style starts a new printed page before
// each h1.
std::string THTMLManager::CreateMinimalHTMLSource() const {
  return std::string("<HTML>\r\n") + "  <HEAD>\r\n" +
         "    <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">\r\n" +
         "    <META NAME=\"Generator\" CONTENT=\"Drennholt GmbH\">\r\n" +
         "    <TITLE></TITLE>\r\n" + "    <style type=\"text/css\">\r\n" +
         "      body { margin-left:10px; margin-top:10px; margin-right:10px; "
         "margin-bottom:10px; padding-left:0px; padding-top:0px; padding-right:0px; "
         "padding-bottom:0px; }\r\n" +
         "      @media print\r\n" + "      {\r\n" + "        h1 { page-break-before:always; }\r\n" +
         "      }\r\n" + "    </style>\r\n" + "  </HEAD>\r\n" + "  <BODY>\r\n" + "  </BODY>\r\n" +
         "</HTML>";
}

// Leaves BODY and HTML open: the caller appends the content and then CreateMinimalHTMLFooter.
std::string THTMLManager::CreateMinimalHTMLHeader() const {
  return std::string("<HTML>\r\n") + "  <HEAD>\r\n" +
         "    <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">\r\n" +
         "    <META NAME=\"Generator\" CONTENT=\"Drennholt GmbH\">\r\n" +
         "    <TITLE></TITLE>\r\n" +
         "    <style type=\"text/css\"> body { margin-left:10px; margin-top:10px; "
         "margin-right:10px; margin-bottom:10px; padding-left:0px; padding-top:0px; "
         "padding-right:0px; padding-bottom:0px; }\r\n" +
         "    </style>\r\n" + "  </HEAD>\r\n" + "  <BODY>\r\n";
}

std::string THTMLManager::CreateMinimalHTMLFooter() const { return "  </BODY>\r\n</HTML>"; }

std::string THTMLManager::CreateSimpleDialogText(std::string_view Text, int32_t Color) const {
  std::string page = std::string("<HTML>\r\n") + "  <HEAD>\r\n" +
                     "    <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                     "charset=ISO-8859-1\">\r\n" +
                     "    <META NAME=\"Generator\" CONTENT=\"Drennholt Software\">\r\n" +
                     "    <TITLE>Info</TITLE>\r\n" +
                     "    <style type=\"text/css\"> body { border:none; margin-left:0px; "
                     "margin-top:0px; margin-right:10px; margin-bottom:10px; padding-left:0px; "
                     "padding-top:0px; padding-right:0px; padding-bottom:0px; } </style>\r\n" +
                     "  </HEAD>\r\n" + "  <BODY>\r\n";
  const std::string color = ColorToWeb(Color);
  // Each token becomes a paragraph with its own FONT tag. The text is escaped, so of its markup
  // only the bold and line break tags take effect.
  TTokenizer tokens(Text, "\r\n", 1);
  while (!tokens.TokenEnd()) {
    page += "    <P><FONT FACE=\"Verdana\" SIZE=\"2\" Color=\"#" + color + "\">" +
            UmlauteOrTagToHTML(tokens.TokenNext()) + "</FONT></P>\r\n";
  }
  return page + CreateMinimalHTMLFooter();
}

// SpecialBool forces a side whose Show is off, still with that item's own width, style and colour.
// Width 1, style solid and colour 0 for "left" give "border-left-width:1px;
// border-left-style:solid; border-left-color:#000000; ".
std::string THTMLManager::DoBorder(const THTMLBorderItem& HTMLBorderItem,
                                   std::string_view Direction, bool SpecialBool) const {
  if (!HTMLBorderItem.Show && !SpecialBool) return {};
  const std::string side = "border-" + std::string(Direction);
  return side + "-width:" + std::to_string(HTMLBorderItem.Width) + "px; " + side +
         "-style:" + AttributeText(HTMLBorderItem.PenStyle) + "; " + side + "-color:#" +
         ColorToWeb(HTMLBorderItem.Color) + "; ";
}

namespace {

// Height is in pixels but Width is a percentage. A Width of -1 or less leaves the width to the
// browser, while 0 is written as a real width.
std::string SizePieces(double Height, double Width) {
  std::string css = "height:" + FloatToStrWithPoint(Height, 2) + "px; ";
  css += Width > -1 ? "width:" + FloatToStrWithPoint(Width, 3) + "%; " : "width:auto; ";
  return css;
}

// A negative colour means no background of its own; 0 is black and is written.
std::string BackgroundPiece(const THTMLManager& html, int32_t Background) {
  return Background >= 0 ? "background-color:#" + html.ColorToWeb(Background) + "; "
                         : std::string();
}

// The flags are handed to DoBorder in the order left, top, right, bottom, each forcing its side.
std::string BorderPieces(const THTMLManager& html, const THTMLBorder& border, bool RL, bool RT,
                         bool RR, bool RB) {
  return html.DoBorder(border.BorderLeft, "left", RL) + html.DoBorder(border.BorderTop, "top", RT) +
         html.DoBorder(border.BorderRight, "right", RR) +
         html.DoBorder(border.BorderBottom, "bottom", RB);
}

}  // namespace

std::string THTMLManager::BuildTableCell(double Height, double Width, std::string_view FontName,
                                         int32_t FontSize, int32_t FontColor, int32_t Background,
                                         bool Bold, TAlignment Alignment, std::string_view Text,
                                         const THTMLBorder& HTMLBorder, bool Rahmen, bool RL,
                                         bool RT, bool RR, bool RB) const {
  // An empty cell would collapse: a white middle dot keeps its height.
  const std::string text = Text.empty() ? std::string("\xC2\xB7") : std::string(Text);
  if (Text.empty()) FontColor = White;
  std::string cell = "<TD nowrap style=\"";
  // The frame for all four sides has to come before the single sides: in CSS the later declaration
  // wins, so BorderPieces can still change a side.
  if (Rahmen) cell += "border:1px solid; ";
  cell += SizePieces(Height, Width);
  cell += "font-family:" + AttributeText(FontName) + "; ";
  cell += "font-size:" + std::to_string(FontSize) + "px; ";
  cell += "color:#" + ColorToWeb(FontColor) + "; ";
  cell += BackgroundPiece(*this, Background);
  cell += std::string("font-weight:") + (Bold ? "bold" : "normal") + "; ";
  cell += BorderPieces(*this, HTMLBorder, RL, RT, RR, RB);
  cell += "text-align:" + GetTextAlign(Alignment) + ";\">";
  return cell + UmlauteOrTagToHTML(text) + "</TD>";
}

std::string THTMLManager::BuildTableCellPicture(double Height, double Width, double ImageHeight,
                                                int32_t Background, TAlignment Alignment,
                                                const std::string& FileName,
                                                const THTMLBorder& HTMLBorder) const {
  // No side is forced here, so only borders with Show set appear.
  std::string cell = "<TD nowrap style=\"" + SizePieces(Height, Width) +
                     BackgroundPiece(*this, Background) +
                     BorderPieces(*this, HTMLBorder, false, false, false, false) +
                     "text-align:" + GetTextAlign(Alignment) + ";\"><img ";
  // Without a positive height the attribute is left out and the picture keeps its natural size.
  if (ImageHeight > 0) cell += "height=\"" + FloatToStrWithPoint(ImageHeight, 2) + "\" ";
  // The picture is embedded in the page, so the page does not refer to the file. It is labelled
  // PNG whatever the file holds.
  return cell + "src=\"data:image/png;base64," + FileToBase64(FileName) + "\"></TD>";
}
