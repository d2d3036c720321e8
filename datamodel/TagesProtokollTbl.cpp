/*
 * Refreshes the streamed log text on demand, replacing whatever an earlier Update stored.
 */
#include "TagesProtokollTbl.h"

#include "LoggerUtils.h"

TTagesProtokoll* GlobalTagesProtokoll = nullptr;

STORED_TABLE(TTagesProtokoll, TStreamableClass, STORED(Ansi, Text))

void TTagesProtokoll::Update() {
  SetText(GlobalLogger != nullptr ? GlobalLogger->Text() : std::string());
}
