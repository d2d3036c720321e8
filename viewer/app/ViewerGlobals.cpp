#include "ViewerGlobals.h"

#include "MainFrm.h"

TViewFactories ViewerViewFactories() {
  TViewFactories factories;
  // AddTableViews(factories);    "Transaktionen", "Verbindungen", "Sockets"
  // AddKontakteView(factories);  "Kontakte"
  // AddSettingsViews(factories); "Einstellungen", "Dienst", "Protokoll"
  return factories;
}

TEditWindowFactories ViewerEditWindowFactories() {
  TEditWindowFactories factories;
  // factories.Kontakt:     the contact editor (row ID, IsNew)
  // factories.Transaktion: the transaction editor (row ID; TEditWindowKeys for its keys)
  // factories.ColorPicker: the colour picker (colour, callback; TColorPickerTarget)
  return factories;
}

void BindViewerHooks(TfrmMain& frmMain) {
  // frmMain.OnlineUpdate = {automatic check, manual check, free the HTTPS client};
  // frmMain.BusinessCardMailer = the mailer's turn every 20 s;
  (void)frmMain;
}
