#include "PrintManagerFMXUtils.h"

// Until the reports are drawn, every print call writes nothing.

TPrintManager* GlobalPrintManager = nullptr;

TPrintManager::TPrintManager() = default;
TPrintManager::~TPrintManager() = default;

std::string TPrintManager::PrintTransaktionen(const TFilterRecords&, const std::string&) { return {}; }
std::string TPrintManager::PrintConnections(const TFilterRecords&, const std::string&) { return {}; }
std::string TPrintManager::PrintKontakte(const TFilterRecords&, const std::string&) { return {}; }
std::string TPrintManager::PrintSockets(const TFilterRecords&, const std::string&) { return {}; }
std::string TPrintManager::PrintTransaktion(const TTransaction&) { return {}; }
std::string TPrintManager::PrintEinstellungen() { return {}; }
