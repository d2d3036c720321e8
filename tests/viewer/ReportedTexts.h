/*
 * Collects the text of each record sent to the global protocol manager, so a test can search them
 * afterwards.
 */
#pragma once
// The texts the program's event protocol receives while an object of this lives.

#include <memory>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "ProtocolUtils.h"

class TReportedTexts {
 public:
  TReportedTexts() {
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> record) {
          Texts.push_back(record->Text);
        });
  }
  // Leaves no callback instead of restoring an earlier one, so lifetimes must not overlap, and
  // GlobalProtocolManager must still exist here.
  ~TReportedTexts() { GlobalProtocolManager->SetOnSendProtocol(nullptr); }
  TReportedTexts(const TReportedTexts&) = delete;
  TReportedTexts& operator=(const TReportedTexts&) = delete;

  // Matches substrings, case-sensitively: "Port 0" is found within "Der Port 0 ist".
  bool Reported(const std::string& text) const {
    for (const std::string& report : Texts)
      if (report.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> Texts;
};
