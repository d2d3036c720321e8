/*
 * Runs the bound handlers synchronously, so their exceptions reach the caller; the global hub
 * starts null.
 */
#include "MyEventHandlerServiceUtils.h"

TMyEventHandlerService* GlobalServiceEventHub = nullptr;

void TMyEventHandlerService::Checkbombardement(void* Sender) {
  if (OnCheckbombardement) OnCheckbombardement(Sender);
}

void TMyEventHandlerService::RestartService() {
  if (OnRestartService) OnRestartService(this);
}
