#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "PDFManagerUtils.h"
#include "PdfReadBack.h"
#include "ProtocolUtils.h"
#include "RecordingOpener.h"
#include "ReportOpener.h"
#include "ReportPdfUtils.h"
#include "TestFolder.h"

namespace {

class ReportPdfTest : public testing::Test {
 protected:
  std::unique_ptr<TReportPdf> Open(const std::string& name, TPageOrientation orientation,
                                   bool show = false) {
    file_ = folder_ / name;
    return std::make_unique<TReportPdf>(CreatePrivateFile(file_), file_, show, orientation,
                                        &opener_);
  }
  TTestFolder folder_{"velmaris-reportpdf"};
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TRecordingOpener opener_;
  std::string file_;
};

// What pdffonts says of the document's fonts: one line per font.
std::vector<std::string> FontLines(const std::string& fileName) {
  const std::string text = RunAndRead("pdffonts " + ShellQuoted(fileName));
  std::vector<std::string> lines;
  size_t at = text.find("\n---");
  if (at == std::string::npos) return lines;
  at = text.find('\n', at + 1);
  while (at != std::string::npos && at + 1 < text.size()) {
    const size_t end = text.find('\n', at + 1);
    lines.push_back(text.substr(at + 1, end - at - 1));
    at = end;
  }
  return lines;
}

// Hundreds of pages, encoded by several workers and written as they come: every page in its
// place with its own text, every character readable, the font embedded once.
TEST_F(ReportPdfTest, ManyPagesKeepTheirOrderAndTheirCharacters) {
  constexpr int PageCount = 300;
  auto pdf = Open("many.pdf", poLandscape, true);
  EXPECT_FLOAT_EQ(pdf->GetPageWidth(), 792);
  EXPECT_FLOAT_EQ(pdf->GetPageHeight(), 612);
  for (int page = 1; page <= PageCount; ++page) {
    if (page > 1) pdf->NewPage();
    pdf->PrintTextRect("Seite-" + std::to_string(page), 0, 0, 772, 16, 13, 0xFF000000, gtaCenter);
    for (int row = 0; row < 20; ++row) {
      const float y = 30 + 25 * row;
      pdf->PrintTextRect("Jürgen Łukasz Öztürk Straße €5", 10, y, 250, y + 10, 8, 0xFF000000,
                         gtaLeading);
      pdf->PrintLine(10, y + 14, 752, y + 14, 0xFFD4D4D4, 0.5f);
    }
    // Now and then the pages finished so far go to the file, as a slice does it.
    if (page % 50 == 0)
      pdf->WriteReady(std::chrono::steady_clock::now() + std::chrono::milliseconds(5), false);
  }
  pdf->EndDocument();
  EXPECT_EQ(pdf->Pages(), PageCount);
  ASSERT_EQ(opener_.opened, std::vector<std::string>{file_});

  const TPdfInfo info = ReadPdfInfo(file_);
  EXPECT_EQ(info.Pages, PageCount);
  EXPECT_DOUBLE_EQ(info.Width, 792);
  EXPECT_DOUBLE_EQ(info.Height, 612);
  const auto words = ReadPdfWords(file_);
  for (int page : {1, 2, 149, 300}) {
    const TPdfWord* title = FindWord(words, "Seite-" + std::to_string(page), page);
    ASSERT_NE(title, nullptr) << page;
    EXPECT_NEAR((title->XMin + title->XMax) / 2, 20 + 386, 1.5);
    EXPECT_NEAR(title->YMin, 20, 1.5);
    EXPECT_NE(PageText(words, page).find("Jürgen Łukasz Öztürk Straße €5"), std::string::npos)
        << PageText(words, page);
  }
  const auto fonts = FontLines(file_);
  ASSERT_EQ(fonts.size(), 1u);
  EXPECT_NE(fonts[0].find("CID TrueType"), std::string::npos) << fonts[0];
  EXPECT_NE(fonts[0].find(" yes yes yes "), std::string::npos)
      << "embedded, subset, ToUnicode: " << fonts[0];
  EXPECT_TRUE(SavePdfPagePicture(file_, 149, "ReportPdfManyPages"));
}

// Cells are placed, aligned and cut as the drawing helper places them: the same words at the
// same places, with Qt's own PDF writer as the measure.
TEST_F(ReportPdfTest, CellsLieWhereTheDrawingHelperPutsThem) {
  struct TCase {
    const char* text;
    float x1, x2, y, size;
    TPDFTextAlign align;
  };
  const TCase cases[] = {
      {"links", 10, 90, 50, 8, gtaLeading},
      {"mitte", 90, 190, 50, 8, gtaCenter},
      {"rechts", 190, 290, 50, 8, gtaTrailing},
      {"Überschrift Velmaris Mail-Server", 0, 772, 0, 13, gtaCenter},
      {"Suchbegriff = müller", 0, 772, 20, 12, gtaCenter},
      {"eine sehr lange Zelle ohne Ende und noch mehr", 10, 60, 80, 8, gtaLeading},
      {"Anlagen 12", 300, 345, 110, 10, gtaCenter},
  };
  const std::string theirs = folder_ / "helper.pdf";
  {
    TPDFManager helper(theirs, false, poLandscape);
    for (const TCase& c : cases)
      helper.PrintTextRect(c.text, c.x1, c.y, c.x2, c.y + 10, c.size, 0xFF000000, 0, c.align);
  }
  {
    auto pdf = Open("ours.pdf", poLandscape);
    for (const TCase& c : cases)
      pdf->PrintTextRect(c.text, c.x1, c.y, c.x2, c.y + 10, c.size, 0xFF000000, c.align);
    pdf->PrintText("frei stehend ohne Box und ohne Ende der Zeile", 400, 200, 10, 0xFF000000);
  }
  const auto expected = ReadPdfWords(theirs);
  const auto actual = ReadPdfWords(file_);
  ASSERT_EQ(actual.size(), expected.size() + 9) << PageText(actual, 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].Text, expected[i].Text);
    EXPECT_NEAR(actual[i].XMin, expected[i].XMin, 0.6) << expected[i].Text;
    EXPECT_NEAR(actual[i].XMax, expected[i].XMax, 0.6) << expected[i].Text;
    EXPECT_NEAR(actual[i].YMin, expected[i].YMin, 0.6) << expected[i].Text;
  }
  const TPdfWord* free = FindWord(actual, "Zeile");
  ASSERT_NE(free, nullptr);
  EXPECT_GT(free->XMax, 600) << "never cut";
}

// A document that ends without a page drawn on is still one page; one dropped unfinished
// (the report failed) is ended by its destructor and readable.
TEST_F(ReportPdfTest, AnEmptyOrAbandonedDocumentIsAValidFile) {
  { auto pdf = Open("empty.pdf", poPortrait); }
  EXPECT_EQ(ReadPdfInfo(file_).Pages, 1);
  EXPECT_DOUBLE_EQ(ReadPdfInfo(file_).Width, 612);
  {
    auto pdf = Open("part.pdf", poLandscape);
    pdf->PrintTextRect("erste", 10, 10, 100, 20, 8, 0xFF000000, gtaLeading);
    pdf->NewPage();
    pdf->PrintTextRect("zweite", 10, 10, 100, 20, 8, 0xFF000000, gtaLeading);
  }
  EXPECT_EQ(ReadPdfInfo(file_).Pages, 2);
  EXPECT_NE(FindWord(ReadPdfWords(file_), "zweite", 2), nullptr);
  EXPECT_TRUE(opener_.opened.empty());
}

// A page that fails in a worker ends the report once: the failure is told when the pages are
// written, and no file is left behind that only looks like the report.
TEST_F(ReportPdfTest, AFailedPageLeavesNoFileAndIsToldOnce) {
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended" : "dropped");
    auto pdf = Open(ended ? "failed.pdf" : "failed-dropped.pdf", poLandscape, true);
    pdf->FailingPage = 2;
    for (int page = 0; page < 5; ++page) {
      if (page > 0) pdf->NewPage();
      pdf->PrintTextRect("Seite " + std::to_string(page), 10, 10, 100, 20, 8, 0xFF000000,
                         gtaLeading);
    }
    int told = 0;
    try {
      pdf->WriteReady(std::chrono::steady_clock::time_point::max(), true);
    } catch (const std::exception& e) {
      ++told;
      EXPECT_NE(std::string(e.what()).find(file_), std::string::npos) << e.what();
    }
    EXPECT_EQ(told, 1);
    if (ended) EXPECT_NO_THROW(pdf->EndDocument());
    pdf.reset();
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_TRUE(opener_.opened.empty());
    for (const TProtocolItem& item : GlobalProtocolManager->ProtocolItems().Items())
      EXPECT_NE(item.ProtocolType, ptException) << item.Text;
  }
}

}  // namespace
