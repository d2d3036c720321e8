#pragma once
// A report opener that notes every file it is handed and shows nothing.

#include <string>
#include <vector>

#include "ReportOpener.h"

class TRecordingOpener : public TReportOpener {
 public:
  bool OpenReport(const std::string& fileName) override {
    opened.push_back(fileName);
    return true;
  }
  std::vector<std::string> opened;
};
