#pragma once
// The event protocol for one test: a global manager for the test's lifetime whose reports
// (the types handed to receivers) are kept as texts.

#include <memory>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "ProtocolUtils.h"

class TProtocolCapture {
 public:
  TProtocolCapture() {
    GlobalProtocolManager->SetOnSendProtocol(
        [this](TProtocolManager&, std::unique_ptr<TProtocolClass> record) {
          Texts.push_back(record->Text);
        });
  }

  // Whether some report contains the text.
  bool Reported(const std::string& text) const {
    for (const std::string& report : Texts)
      if (report.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> Texts;

 private:
  TGlobal<TProtocolManager> manager_{GlobalProtocolManager};
};
