#include <gtest/gtest.h>

#include "GlobalObject.h"
#include "LoggerUtils.h"
#include "TagesProtokollTbl.h"

namespace {

TEST(TagesProtokollTest, UpdateTakesTheTraceLogText) {
  TTagesProtokoll p;
  p.SetText("alt");
  p.Update();  // no trace log at all
  EXPECT_EQ(p.Text(), "");

  TGlobal<TLogger> logger(GlobalLogger);
  p.Update();
  EXPECT_EQ(p.Text(), GlobalLogger->Text());
}

TEST(TagesProtokollTest, RecordCarriesTheText) {
  TTagesProtokoll p;
  p.SetText("Zeile 1\r\nZeile 2 äöü\r\n");
  const std::string record = p.SaveToString();
  // end, Integer1, then the 8-bit text: umlauts one byte each.
  EXPECT_EQ(record.size(), 4u + 4 + 4 + 22);
  TTagesProtokoll q;
  ASSERT_TRUE(q.LoadFromString(record));
  EXPECT_EQ(q.Text(), p.Text());
}

}  // namespace
