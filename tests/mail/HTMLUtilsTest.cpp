/*
 * Checks the HTML builder on exact output: escaping of text, stripping of tags, quoted-printable
 * coding, and the styles, table cells and pages made from them. The tests share one constant
 * manager, which works because the methods they call are const and each result depends on the
 * arguments alone. Input is UTF-8, while the output built for pages is meant to be plain ASCII
 * with numeric references, so it reads the same whatever character set the page declares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "HTMLUtils.h"
#include "TestFolder.h"

namespace {

const THTMLManager Html;

TEST(HTMLUtils, CharacterReferences) {
  // Simple tags such as "<b>" and "<Br>" pass through in either case, but "<p>" and a lone "<" are
  // escaped. Among ASCII signs the brackets, "@" and "_" stay, while the space, "-" and ":;=?"
  // become references.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"über Maß", "&#252;ber&#32;Ma&#223;"},
      {"a<b>b</B><Br>c", "a<b>b</B><Br>c"},
      {"1<2 ok>", "1&#60;2&#32;ok&#62;"},
      {"<p>", "&#60;p&#62;"},
      {"x<", "x&#60;"},
      {"A-Z@[]_{}", "A&#45;Z@[]_{}"},
      {":;=?", "&#58;&#59;&#61;&#63;"},
      // The euro sign and typographic quotes by their Unicode numbers.
      {"€ „x“", "&#8364;&#32;&#8222;x&#8220;"},
  };
  for (const auto& c : cases) EXPECT_EQ(Html.UmlauteOrTagToHTML(c.in), c.out) << c.in;
}

TEST(HTMLUtils, StrippingTags) {
  // Runs of white space shrink to one space, while "<br/>" and "</DIV>" become line ends and other
  // tags vanish. The references are decoded too, so "&lt;mehr&gt;" ends as visible text and is not
  // taken for a tag.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Hallo  Welt", "Hallo Welt"},
      {"Hallo <b>Welt</b>", "Hallo Welt"},
      {"a \t\r\n  b", "a b"},
      {"eins<br/>zwei</DIV>drei", "eins\r\nzwei\r\ndrei"},
      {"<a href=\"x\" title='y'>Link</a> &amp; &lt;mehr&gt; &quot;q&quot; &apos;s",
       "Link & <mehr> \"q\" 's"},
  };
  for (const auto& c : cases) EXPECT_EQ(Html.StripHTMLTags(c.in), c.out) << c.in;
}

TEST(HTMLUtils, QuotedPrintable) {
  // The rows are checked in both directions. A space at the end of the text is coded as "=20",
  // because trailing white space may be lost in transport. Eighty letters break after 75, as the
  // "=" of the soft break is the 76th character.
  const struct {
    std::string plain;
    std::string coded;
  } cases[] = {
      {"Grüße = 100%", "Gr=C3=BC=C3=9Fe =3D 100%"},
      {"Zeile 1\r\nZeile 2 ", "Zeile 1\r\nZeile 2=20"},
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      // An escape is never split by a soft break.
      {std::string(74, 'x') + "ä", std::string(74, 'x') + "=\r\n=C3=A4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Html.EncoderQuotedPrintable(c.plain), c.coded) << c.plain;
    EXPECT_EQ(Html.ConvertQuotedPrintable(c.coded), c.plain) << c.coded;
  }
  for (const auto& c : cases) {
    const std::string coded = Html.EncoderQuotedPrintable(c.plain);
    // Walks through the coded lines: end is the next CRLF or the end of the text, and end + 2
    // steps over the line break. The length includes the "=" of a soft break, which is why the
    // limit is 76.
    for (size_t start = 0, end; start < coded.size(); start = end + 2) {
      end = coded.find("\r\n", start);
      if (end == std::string::npos) end = coded.size();
      EXPECT_LE(end - start, 76u);
    }
  }
  // Decoding alone: soft breaks with a bare LF, broken escapes kept, Windows-1252 bytes.
  EXPECT_EQ(Html.ConvertQuotedPrintable("ab=\ncd=  \r\nef"), "abcdef");
  EXPECT_EQ(Html.ConvertQuotedPrintable("=G1 =4"), "=G1 =4");
  // These bytes are not valid UTF-8, so they are read as Windows-1252 and returned as UTF-8.
  EXPECT_EQ(Html.ConvertQuotedPrintable("Gr=FC=DFe"), "Grüße");
}

TEST(HTMLUtils, ColoursAndBorders) {
  // A colour keeps red in its lowest byte and the web form puts red first, so the bytes swap:
  // 0xFF8000 has blue FF, green 80 and red 00 and becomes "0080FF".
  EXPECT_EQ(Html.ColorToWeb(255), "FF0000");
  EXPECT_EQ(Html.ColorToWeb(0xFF8000), "0080FF");
  // The first field switches the side on. Here it is off, so the text appears only when the last
  // argument of DoBorder asks for it.
  THTMLBorderItem item{false, 2, 0xFF, "solid"};
  EXPECT_EQ(Html.DoBorder(item, "left", false), "");
  EXPECT_EQ(Html.DoBorder(item, "top", true),
            "border-top-width:2px; border-top-style:solid; border-top-color:#FF0000; ");
}

TEST(HTMLUtils, TableCells) {
  THTMLBorder border;
  // Only the bottom side is switched on, so the expected style names no other side.
  border.BorderBottom = {true, 1, 0, "dotted"};
  // Heights are written with two decimals and widths with three, so 33.3333 becomes 33.333%. In
  // the second call a width of -1 turns into "auto" and a background of -1 leaves that declaration
  // out.
  EXPECT_EQ(Html.BuildTableCell(12.5, 33.3333, "Arial", 10, 255, 0xFFFFFF, true, taRightJustify,
                                "Bär", border, true, false, false, false, false),
            "<TD nowrap style=\"border:1px solid; height:12.50px; width:33.333%; "
            "font-family:Arial; font-size:10px; color:#FF0000; background-color:#FFFFFF; "
            "font-weight:bold; border-bottom-width:1px; border-bottom-style:dotted; "
            "border-bottom-color:#000000; text-align:right;\">B&#228;r</TD>");
  // An empty text keeps the cell's height with a white dot; a quote in the font name stays
  // inside the style attribute.
  EXPECT_EQ(Html.BuildTableCell(10, -1, "\"Segoe UI\"", 9, 0, -1, false, taLeftJustify, "", {},
                                false, false, false, false, false),
            "<TD nowrap style=\"height:10.00px; width:auto; font-family:&quot;Segoe UI&quot;; "
            "font-size:9px; color:#FFFFFF; font-weight:normal; text-align:left;\">&#183;</TD>");
}

// Style values go into pages that declare ISO-8859-1: a ";" must not start a declaration of
// its own, and nothing but ASCII may reach the page.
TEST(HTMLUtils, StyleValuesCannotLeaveTheirDeclaration) {
  // An unwelcome character becomes a backslash, its hexadecimal code and a space: ";" is 3B and
  // gives "\3B ". The space ends the escape, since a following letter or digit could otherwise be
  // read as part of the code. It also explains the two spaces in the second row, one from the
  // escape and one from the input. The double quote becomes a reference instead, because it would
  // end the HTML attribute before CSS sees it.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Segoe UI, sans-serif", "Segoe UI, sans-serif"},
      {"Arial; color:red", "Arial\\3B  color\\3A red"},
      {"Bär", "B\\E4 r"},
      {"€", "\\20AC "},
      {"a\\b}{", "a\\5C b\\7D \\7B "},
      {"x\">y<z", "x&quot;\\3E y\\3C z"},
      {"'Fira Sans'", "'Fira Sans'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The same value goes through the page body, a border style and a table cell, so the three
    // must escape alike.
    const std::string body = Html.CreateEmptyBody(12, c.in);
    EXPECT_NE(body.find(std::string("font-family:") + c.out + ";\""), std::string::npos) << body;
    THTMLBorderItem side{true, 1, 0, c.in};
    EXPECT_EQ(Html.DoBorder(side, "left", false),
              std::string("border-left-width:1px; border-left-style:") + c.out +
                  "; border-left-color:#000000; ");
    const std::string cell = Html.BuildTableCell(10, -1, c.in, 9, 0, -1, false, taLeftJustify, "x",
                                                 {}, false, false, false, false, false);
    EXPECT_NE(cell.find(std::string("font-family:") + c.out + "; font-size:9px;"),
              std::string::npos)
        << cell;
    for (const std::string& html : {body, cell})
      EXPECT_TRUE(std::all_of(html.begin(), html.end(), [](char ch) {
        // char may be signed, and a byte above 127 would then be negative and pass the comparison
        // without the cast.
        return static_cast<unsigned char>(ch) < 128;
      })) << html;
  }
}

TEST(HTMLUtils, PictureCellEmbedsTheFile) {
  TTestFolder folder("velmaris-html");
  const std::string file = folder.Path() + "/p.png";
  // The unnamed stream closes at the end of the statement, so the file is complete before it is
  // read. Its content is no real picture, so the cell must embed the bytes as they are.
  std::ofstream(file, std::ios::binary) << "abc";
  // The cell has its own height of 20 and the picture one of 16; the background of -1 again leaves
  // out the declaration.
  EXPECT_EQ(Html.BuildTableCellPicture(20, 50, 16, -1, taCenter, file, {}),
            "<TD nowrap style=\"height:20.00px; width:50.000%; text-align:center;\">"
            "<img height=\"16.00\" src=\"data:image/png;base64,YWJj\"></TD>");
}

TEST(HTMLUtils, Pages) {
  EXPECT_EQ(Html.CreateEmptyBody(12, "Arial"),
            "<body><p><span style=\"font-family:Arial;\"><span style=\"font-size:12px; "
            "color:#000000;\"></span></span></p></body>");
  // The line break in the text shows up as an empty paragraph between the two lines, and the
  // spaces are escaped like other text.
  const std::string page = Html.CreateSimpleDialogText("Zeile 1\r\nZeile 2", 0xFF);
  EXPECT_NE(page.find("  <BODY>\r\n"
                      "    <P><FONT FACE=\"Verdana\" SIZE=\"2\" Color=\"#FF0000\">Zeile&#32;1"
                      "</FONT></P>\r\n"
                      "    <P><FONT FACE=\"Verdana\" SIZE=\"2\" Color=\"#FF0000\"></FONT></P>\r\n"
                      "    <P><FONT FACE=\"Verdana\" SIZE=\"2\" Color=\"#FF0000\">Zeile&#32;2"
                      "</FONT></P>\r\n"
                      "  </BODY>\r\n</HTML>"),
            std::string::npos)
      << page;
  EXPECT_EQ(Html.CreateMinimalHTMLHeader().substr(0, 16), "<HTML>\r\n  <HEAD>");
  const std::string source = Html.CreateMinimalHTMLSource();
  // The last 28 characters are the empty body and the closing tag with their line ends: 8 + 2 + 9
  // + 2 + 7.
  EXPECT_EQ(source.substr(source.size() - 28), "  <BODY>\r\n  </BODY>\r\n</HTML>");
  EXPECT_EQ(Html.CrToBR("a\r\nb\r\n"), "a<BR>b<BR>");
}

}  // namespace
