/*
 * Writes PDFs with TPDFManager into a test folder, reads them back and compares page count, page
 * size, words and word positions. The drawing tests keep the manager in a block of its own,
 * because its destructor completes the file and the read-back has to come after that. Positions
 * passed in are shifted by a margin of 20 points, so a word printed at 0, 0 is expected at 20, 20
 * until NoBorder is called. Further tests look at file permissions, at the hand-over to a report
 * opener and at a device that refuses writes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cerrno>
#include <fstream>
#include <memory>

#include "FontsQt.h"
#include "GlobalObject.h"
#include "PDFManagerUtils.h"
#include "PdfReadBack.h"
#include "ProtocolUtils.h"
#include "ReportOpener.h"
#include "TestFolder.h"

namespace {

// Answers OpenReport with a value fixed at construction, so a test can play both a viewer that
// starts and one that refuses. Names are appended, not overwritten, so a second opening of the
// same report would show up.
class TRecordingOpener : public TReportOpener {
 public:
  explicit TRecordingOpener(bool answer) : answer_(answer) {}
  bool OpenReport(const std::string& fileName) override {
    opened.push_back(fileName);
    // Read during the call, not after the test: a file completed only later would give a page
    // count of 0 here, since ReadPdfInfo leaves Pages at 0 when pdfinfo reports none.
    pagesWhenOpened = ReadPdfInfo(fileName).Pages;
    return answer_;
  }
  std::vector<std::string> opened;
  int pagesWhenOpened = 0;

 private:
  bool answer_;
};

// Keeps the nine permission bits. When stat fails the zeroed struct gives 0, so a missing file
// cannot pass a comparison with 0600.
mode_t ModeOf(const std::string& fileName) {
  struct stat st {};
  stat(fileName.c_str(), &st);
  return st.st_mode & 0777;
}

class PDFManagerTest : public testing::Test {
 protected:
  std::string File(const std::string& name) { return folder_ / name; }
  TTestFolder folder_{"velmaris-pdf"};
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
};

TEST_F(PDFManagerTest, PagesAreLetterInBothOrientationsAndTextKeepsItsUmlauts) {
  // US Letter is 8.5 by 11 inches, which at 72 points an inch gives 612 by 792; landscape swaps
  // the two.
  struct {
    TPageOrientation orientation;
    double width, height;
  } cases[] = {{poPortrait, 612, 792}, {poLandscape, 792, 612}};
  for (const auto& c : cases) {
    const std::string name = File("page.pdf");
    {
      // Both orientations use the same file name, so the second run also needs the manager to
      // replace a finished PDF.
      TPDFManager pdf(name, false, c.orientation);
      EXPECT_FLOAT_EQ(pdf.GetPageWidth(), c.width);
      EXPECT_FLOAT_EQ(pdf.GetPageHeight(), c.height);
      pdf.PrintText("Grüße aus Köln: Maße, Öfen, Übermut", 0, 0, 10, 0xFF000000, 0);
      pdf.NewPage();
      pdf.PrintText("zweite", 0, 0, 10, 0xFF000000, 0);
    }
    const TPdfInfo info = ReadPdfInfo(name);
    EXPECT_EQ(info.Pages, 2);
    EXPECT_DOUBLE_EQ(info.Width, c.width);
    EXPECT_DOUBLE_EQ(info.Height, c.height);
    const auto words = ReadPdfWords(name);
    // Compares the whole page text, so a stray word on page 1 or a changed umlaut fails as well as
    // a lost one.
    EXPECT_EQ(PageText(words, 1), "Grüße aus Köln: Maße, Öfen, Übermut");
    ASSERT_NE(FindWord(words, "zweite", 2), nullptr);
  }
}

TEST_F(PDFManagerTest, MarginShiftsEveryPositionUntilNoBorder) {
  const std::string name = File("margin.pdf");
  {
    TPDFManager pdf(name, false, poPortrait);
    const QRectF shifted = pdf.PrintText("oben", 0, 0, 10, 0xFF000000, 0);
    EXPECT_NEAR(shifted.left(), 20, 0.01);  // the writer's rectangle, in page positions
    EXPECT_NEAR(shifted.top(), 20, 0.01);
    // The two calls answer in different coordinates. PrintText returns the shifted rectangle,
    // PrintTextRect the one asked for: this cell reports 100, 200 although its word is found at
    // 120, 220 below.
    const QRectF cell =
        pdf.PrintTextRect("zelle", 100, 200, 200, 210, 8, 0xFF000000, 0, gtaLeading);
    EXPECT_NEAR(cell.left(), 100, 0.01);  // moved back by the shift
    EXPECT_NEAR(cell.top(), 200, 0.01);
    pdf.NoBorder();
    EXPECT_FALSE(pdf.UsesMargin);
    pdf.PrintText("ecke", 5, 5, 10, 0xFF000000, 0);
  }
  const auto words = ReadPdfWords(name);
  const TPdfWord* oben = FindWord(words, "oben");
  const TPdfWord* zelle = FindWord(words, "zelle");
  const TPdfWord* ecke = FindWord(words, "ecke");
  // FindWord answers nullptr for an absent word, so the pointers are checked before they are read.
  // The word boxes come from pdftotext and not from the layout, hence 1.5 points of tolerance
  // instead of 0.01.
  ASSERT_TRUE(oben && zelle && ecke) << PageText(words, 1);
  EXPECT_NEAR(oben->XMin, 20, 1.5);
  EXPECT_NEAR(oben->YMin, 20, 1.5);
  EXPECT_NEAR(zelle->XMin, 120, 1.5);
  EXPECT_NEAR(zelle->YMin, 220, 1.5);
  EXPECT_NEAR(ecke->XMin, 5, 1.5);
  EXPECT_NEAR(ecke->YMin, 5, 1.5);
}

TEST_F(PDFManagerTest, CellsLieSideBySideAndAlignInTheirBoxes) {
  const std::string name = File("cells.pdf");
  {
    TPDFManager pdf(name, false, poLandscape);
    // Carries the right edge of one cell to the left edge of the next: 10 goes in, then 90, 190
    // and 290 come out.
    float incX = 10;
    pdf.PrintTextRectEx("links", 10, 50, 90, 60, 8, incX, 0xFF000000, 0, gtaLeading);
    EXPECT_FLOAT_EQ(incX, 90);
    pdf.PrintTextRectEx("mitte", incX, 50, incX + 100, 60, 8, incX, 0xFF000000, 0, gtaCenter);
    pdf.PrintTextRectEx("rechts", incX, 50, incX + 100, 60, 8, incX, 0xFF000000, 0, gtaTrailing);
    EXPECT_FLOAT_EQ(incX, 290);
    // Longer than its box: cut, so that it stays out of the next cell.
    pdf.PrintTextRect("eine sehr lange Zelle ohne Ende und noch mehr", 10, 80, 60, 90, 8,
                      0xFF000000, 0, gtaLeading);
  }
  const auto words = ReadPdfWords(name);
  const TPdfWord* links = FindWord(words, "links");
  const TPdfWord* mitte = FindWord(words, "mitte");
  const TPdfWord* rechts = FindWord(words, "rechts");
  ASSERT_TRUE(links && mitte && rechts);
  EXPECT_NEAR(links->XMin, 30, 1.5);
  // The cell runs from 90 to 190, so its centre is 140, and the margin makes it 160. The next cell
  // ends at 290, which puts the right edge of its text at 310.
  EXPECT_NEAR((mitte->XMin + mitte->XMax) / 2, 20 + 140, 1.5);
  EXPECT_NEAR(rechts->XMax, 20 + 290, 1.5);
  // Finds the right end of the long text. It was printed at y 80 and so lies near 100 on the page,
  // while the first row lies near 70 and stays outside the band. The box spans 30 to 80 with the
  // margin: more than 30 shows that something was drawn, at most 80.5 that it was cut.
  double right = 0;
  for (const TPdfWord& w : words)
    if (w.YMin > 95 && w.YMin < 105) right = std::max(right, w.XMax);
  EXPECT_GT(right, 30);
  EXPECT_LE(right, 80.5);
}

// The cells are drawn from their own layout of the text (kept for texts that repeat): the
// words and the rectangles must be those of the painter's drawText of the elided text in the
// same box, whatever the alignment, length, spacing, style or repetition.
TEST_F(PDFManagerTest, CellsLieWhereTheWritersOwnTextDrawingPutsThem) {
  // Both drawings walk this table with y starting at 10 and growing by 20, so a new case needs no
  // other change. The 14 rows end at y 280, well inside the landscape height of 612.
  struct {
    const char* text;
    float x1, x2;
    TPDFTextAlign align;
    TFontStyles style;
  } cases[] = {{"links", 10, 90, gtaLeading, 0},
               {"mitte", 10, 110, gtaCenter, 0},
               {"rechts", 10, 110, gtaTrailing, 0},
               {"rechts mit Leerraum   ", 10, 200, gtaTrailing, 0},
               {"eine sehr lange Zelle ohne Ende und noch mehr", 10, 60, gtaLeading, 0},
               {"eine sehr lange Zelle ohne Ende und noch mehr", 100, 150, gtaCenter, 0},
               {"eine sehr lange Zelle ohne Ende und noch mehr", 200, 250, gtaTrailing, 0},
               {"Zeile\nzwei\tTab", 10, 200, gtaLeading, 0},
               {"", 10, 90, gtaCenter, 0},
               {"AVAWAY Tor, Größe", 300, 500, gtaCenter, 0},
               {"links", 10, 90, gtaLeading, 0},  // again: from the kept layout
               {"fett und schräg", 10, 200, gtaLeading, fsBold | fsItalic},
               {"unterstrichen", 10, 200, gtaTrailing, fsUnderline},
               {"Grüße שלום", 10, 200, gtaLeading, 0}};
  const std::string drawn = File("cells-drawn.pdf");
  const std::string reference = File("cells-reference.pdf");
  // Filled in table order by the two blocks and compared index by index, so each loop has to add
  // exactly one rectangle per case.
  std::vector<QRectF> used, expected;
  {
    TPDFManager pdf(drawn, false, poLandscape);
    float y = 10;
    for (const auto& c : cases) {
      used.push_back(
          pdf.PrintTextRect(c.text, c.x1, y, c.x2, y + 10, 8, 0xFF000000, c.style, c.align));
      y += 20;
    }
  }
  {
    // Declared before the writer and the painter, so that it is destroyed after them: the painter
    // ends and the writer finishes while the file is still open.
    QFile file(QString::fromStdString(reference));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QPdfWriter writer(&file);
    // Makes one painter unit one point, the unit TPDFManager takes. With the zero page margins
    // below, the origin is the page corner and the 20 added by hand is the whole shift.
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape,
                                     QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    QPainter painter(&writer);
    float y = 10;
    for (const auto& c : cases) {
      QFont font(DefaultPDFFontName);
      font.setPointSizeF(8);
      ApplyFontStyles(font, c.style);
      painter.setFont(font);
      const QRectF box(QPointF(c.x1 + 20, y + 20), QPointF(c.x2 + 20, y + 30));
      const int align = c.align == gtaCenter     ? Qt::AlignHCenter
                        : c.align == gtaTrailing ? Qt::AlignRight
                                                 : Qt::AlignLeft;
      // Measures with the writer as device, so the widths belong to its 72 dpi and not to a
      // screen. The text has to be shortened before drawing, because TextDontClip would let a long
      // one run out of its box.
      const QString shown = QFontMetricsF(painter.font(), painter.device())
                                .elidedText(QString::fromUtf8(c.text), Qt::ElideRight, box.width());
      QRectF br;
      painter.drawText(box, align | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, shown,
                       &br);
      // PrintTextRect answers without the margin, so the reference rectangle is moved back by 20
      // before the two are compared.
      expected.push_back(br.translated(-20, -20));
      y += 20;
    }
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(used[i].left(), expected[i].left(), 1e-3) << cases[i].text;
    EXPECT_NEAR(used[i].top(), expected[i].top(), 1e-3) << cases[i].text;
    EXPECT_NEAR(used[i].width(), expected[i].width(), 1e-3) << cases[i].text;
    EXPECT_NEAR(used[i].height(), expected[i].height(), 1e-3) << cases[i].text;
  }
  const auto words = ReadPdfWords(drawn);
  const auto referenceWords = ReadPdfWords(reference);
  ASSERT_EQ(words.size(), referenceWords.size()) << PageText(words, 1);
  // Two unreadable files would both give no words and compare as equal. Several cases hold more
  // than one word, so a real page has more words than the table has rows.
  ASSERT_GT(words.size(), std::size(cases));
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].Text, referenceWords[i].Text);
    EXPECT_NEAR(words[i].XMin, referenceWords[i].XMin, 0.01) << words[i].Text;
    EXPECT_NEAR(words[i].XMax, referenceWords[i].XMax, 0.01) << words[i].Text;
    EXPECT_NEAR(words[i].YMin, referenceWords[i].YMin, 0.01) << words[i].Text;
  }
}

TEST_F(PDFManagerTest, AddressBlockStandsAtItsEnvelopePlaceAndKeepsTheMargin) {
  const std::string name = File("address.pdf");
  {
    TPDFManager pdf(name, false, poPortrait);
    // The empty third argument must not leave a gap: the street is expected 12 points below the
    // name, at 132 after 120, and the postcode another 12 below at 144.
    pdf.PrintAddress("Velmaris · Hafen 1 · Hamburg", "Muster AG", "", "Bahnhofstraße 12", "80335",
                     "München");
    EXPECT_TRUE(pdf.UsesMargin);
    // Printed at 0, 300 and expected at 20, 320, which shows that the margin applies again after
    // the address block.
    pdf.PrintText("danach", 0, 300, 10, 0xFF000000, 0);
  }
  const auto words = ReadPdfWords(name);
  // A negative x is not checked. The town follows the postcode on the same line, so its x depends
  // on the width of the digits.
  struct {
    const char* word;
    double x, y;
  } expected[] = {{"Velmaris", 60, 80}, {"Muster", 60, 120},  {"Bahnhofstraße", 60, 132},
                  {"80335", 60, 144},   {"München", -1, 144}, {"danach", 20, 320}};
  for (const auto& e : expected) {
    const TPdfWord* w = FindWord(words, e.word);
    ASSERT_NE(w, nullptr) << e.word;
    if (e.x >= 0) EXPECT_NEAR(w->XMin, e.x, 1.5) << e.word;
    EXPECT_NEAR(w->YMin, e.y, 1.5) << e.word;
  }
}

TEST_F(PDFManagerTest, FilesAreTheUsersAloneAndANameIsNeverTakenOver) {
  const std::string name = File("private.pdf");
  std::ofstream(name) << "alt";
  // Sets the starting mode explicitly, as the mode of a file made by ofstream depends on the
  // umask. The manager then has to tighten an existing 0644 to 0600.
  chmod(name.c_str(), 0644);
  { TPDFManager pdf(name, false, poPortrait); }
  EXPECT_EQ(ModeOf(name), 0600u);
  EXPECT_EQ(ReadPdfInfo(name).Pages, 1);

  // Cleared first, so that the EEXIST checked below cannot be left over from an earlier call.
  errno = 0;
  EXPECT_EQ(CreatePrivateFile(name), nullptr);
  EXPECT_EQ(errno, EEXIST);
  const std::string link = File("link.pdf");
  // The link points to a file that does not exist. Creation has to fail on the link itself, and
  // following it would leave elsewhere.pdf behind, which the last check rules out.
  symlink(File("elsewhere.pdf").c_str(), link.c_str());
  EXPECT_EQ(CreatePrivateFile(link), nullptr);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(File("elsewhere.pdf"))));

  auto fresh = CreatePrivateFile(File("fresh.pdf"));
  ASSERT_NE(fresh, nullptr);
  // The file is still held by fresh at this point, so the mode is right from creation and not just
  // after closing.
  EXPECT_EQ(ModeOf(File("fresh.pdf")), 0600u);
}

TEST_F(PDFManagerTest, TheFinishedFileGoesToTheOpenerAndARefusalIsOnlyReported) {
  for (bool answer : {true, false}) {
    // Drops the items of the previous round, so that a warning counted below belongs to this
    // answer.
    GlobalProtocolManager->ProtocolItems().Clear();
    TRecordingOpener opener(answer);
    const std::string name = File(answer ? "shown.pdf" : "not-shown.pdf");
    {
      // The manager gets a plain pointer to the opener, which therefore has to be declared outside
      // this block and outlive it.
      TPDFManager pdf(name, true, poPortrait, &opener);
      pdf.PrintText("Bericht", 0, 0, 10, 0xFF000000, 0);
      EXPECT_NO_THROW(pdf.EndDocument());
    }
    // Checked after the manager is gone: EndDocument and the destructor together must have opened
    // the file exactly once.
    ASSERT_EQ(opener.opened, std::vector<std::string>{name});
    EXPECT_EQ(opener.pagesWhenOpened, 1);  // complete before it is shown
    bool warned = false;
    for (const TProtocolItem& item : GlobalProtocolManager->ProtocolItems().Items())
      warned |= item.ProtocolType == ptWarning && item.Text.find(name) != std::string::npos;
    EXPECT_EQ(warned, !answer);
  }
}

TEST_F(PDFManagerTest, ADocumentThatCannotBeWrittenIsAnErrorNotShown) {
  // On Linux this device opens normally but fails writes as if the disk were full, so the error
  // arises while the document is written and not when it is opened.
  auto full = std::make_unique<QFile>(QStringLiteral("/dev/full"));
  ASSERT_TRUE(full->open(QIODevice::WriteOnly));
  TRecordingOpener opener(true);
  TPDFManager pdf(std::move(full), "/dev/full", true, poPortrait, &opener);
  pdf.PrintText(std::string(20000, 'x'), 0, 0, 10, 0xFF000000, 0);
  EXPECT_THROW(pdf.EndDocument(), std::runtime_error);
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(PDFManagerTest, PicturesAndTheTestPagesDraw) {
  const std::string picture = File("check.png");
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  const std::string name = File("pictures.pdf");
  {
    TPDFManager pdf(name, false, poPortrait);
    pdf.PrintImage(10, 10, 110, 110, picture);
    pdf.PrintImage(10, 120, 50, 160, File("missing.png"));  // skipped silently
    pdf.PrintRect(200, 10, 300, 60, 0xFFFFE0E0, 0xFF800000, gfkSolid, gskDash, 1);
    pdf.NewPage();
    pdf.PrintTestMatrix();
    pdf.NewPage();
    pdf.PrintTestGrid();
    pdf.NewPage();
    pdf.PrintTestSeite();
  }
  // The three NewPage calls make four pages; the fifth is the second page of the grid, begun
  // inside PrintTestGrid.
  const TPdfInfo info = ReadPdfInfo(name);
  EXPECT_EQ(info.Pages, 5);  // picture, matrix, two grid pages, letter
  EXPECT_TRUE(SavePdfPagePicture(name, 1, "PDFManagerPicture"));
  EXPECT_TRUE(SavePdfPagePicture(name, info.Pages, "PDFManagerTestSeite"));
}

}  // namespace
