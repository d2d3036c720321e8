/*
 * Connects the main form to the viewer's global objects: the factories of its views and edit
 * windows, the online update and the business-card mailer. BindViewerHooks is the entry point, and
 * it mostly stores closures that run much later. Closures that use a global read its pointer when
 * they run, and those that use the form hold it by reference, so the form must outlive them. The
 * globals have to exist before BindViewerHooks runs, because it skips the binding for one that is
 * null at that moment.
 */
#include "ViewerGlobals.h"

#include <QCoreApplication>

#include "ApplicationUtils.h"
#include "ConnectionTarget.h"
#include "Editors/ColorPickerFrm.h"
#include "Editors/EditKontaktFrm.h"
#include "Editors/EditTransaktionFrm.h"
#include "FMXForm.h"
#include "FolderDefs.h"
#include "MainFrm.h"
#include "OnlineUpdateUtils.h"
#include "Views/KontakteView.h"
#include "Views/SettingsViews.h"
#include "Views/TableViews.h"

TViewFactories ViewerViewFactories(TfrmMain& frmMain) {
  TViewFactories factories;
  // The main form refreshes the shown view from the hub's events itself.
  AddTableViews(factories);
  AddKontakteView(factories);
  TSettingsViewBindings settings;
  // No hub signals: the main form refreshes the service view on the "…IsLoaded" events.
  settings.IsConnected = [] {
    // Read afresh on each call, so the views follow the live connection. The binding is set even
    // without a connector, because AskServiceRestart takes an unset function as connected.
    return GlobalServiceConnector != nullptr && GlobalServiceConnector->RealConnected();
  };
  settings.ChangeConnectionTarget = [](const std::string& ip, int32_t port) {
    SetViewerConnectionTarget(ip, port);
  };
  settings.PendConnectionTarget = [](const std::string& ip, int32_t port) {
    SetPendingConnectionTarget(ip, port);
  };
  settings.SmtpConnectionTest = [](TSmtpTestDone done) {
    if (GlobalICSMailManager == nullptr || GlobalOptions == nullptr) return;
    // Refused settings are answered by the client too, with the reason.
    GlobalICSMailManager->VerbindungstestSmtp(
        *GlobalOptions, [done](bool ok, const std::string& text) { done(ok, text); });
  };
  AddSettingsViews(factories, std::move(settings));
  return factories;
}

TEditWindowFactories ViewerEditWindowFactories(TfrmMain& frmMain) {
  TEditWindowFactories factories;
  // The form's hub signals are fetched when a window opens, not when this table is built.
  factories.Kontakt = [&frmMain](QWidget* parent, const std::string& id, bool isNew) -> QWidget* {
    return CreateEditKontakt(parent, frmMain.HubSignals(), id, isNew);
  };
  factories.Transaktion = [&frmMain](QWidget* parent, const std::string& id) -> QWidget* {
    return CreateEditTransaktion(parent, frmMain.HubSignals(), id);
  };
  factories.ColorPicker = [](QWidget* parent, uint32_t color,
                             TMyEventHandler::TOnClickColor onClick) -> QWidget* {
    return OpenColorPicker(parent, color, std::move(onClick));
  };
  return factories;
}

namespace {

void BindOnlineUpdate(TfrmMain& frmMain) {
  // Without options no update object is made, and the form's OnlineUpdate hooks stay as they were.
  if (GlobalOptions == nullptr) return;
  TOnlineUpdateCallbacks callbacks;
  callbacks.ReadBytesStart = [](int64_t size) {
    // The form pointer is tested at the time of the report, so progress that arrives while there
    // is no form is dropped.
    if (FireMonkeyForm) FireMonkeyForm->OnReadBytesStart(static_cast<uint32_t>(size));
  };
  callbacks.ReadBytesRead = [](int64_t position) {
    if (FireMonkeyForm) FireMonkeyForm->OnReadBytesRead(static_cast<uint32_t>(position));
  };
  callbacks.ReadBytesEnd = [] {
    if (FireMonkeyForm) FireMonkeyForm->OnReadBytesEnd();
  };
  callbacks.CanInstallUpdate = [](const std::string& version) {
    // No form means the answer is no, so an update is not installed without the form's consent.
    return FireMonkeyForm && FireMonkeyForm->CanInstallUpdate(version);
  };
  callbacks.ShowInfo = [](const std::string& text) {
    if (FireMonkeyForm) FireMonkeyForm->ShowInfo(text);
  };
  // The order matters: the timers stop before the connection closes, and the classes are saved
  // last, so the save takes in what the disconnect still changed.
  callbacks.PrepareQuit = [&frmMain] {
    frmMain.StopTimers();
    if (GlobalServiceConnector != nullptr) GlobalServiceConnector->DoDisconnect();
    if (GlobalFileHandler != nullptr) GlobalFileHandler->SaveClasses();
  };
  auto* update = new TOnlineUpdate(
      *GlobalOptions,
      ReadOnlineUpdateSettings(ViewerIniFileName(), GetApplicationFolder(), DownloadsFolder),
      std::move(callbacks), &frmMain);
  update->BindTimers(frmMain.TimerOnlineUpdates, frmMain.TimerFreeAndNilHTTPSManager);
  // BindTimers drives both timers; the window's hooks only carry the user's check.
  frmMain.OnlineUpdate.ManualCheck = [update] { update->OnCheckOnlineUpdate(); };
  frmMain.OnlineUpdate.FreeHTTPSManager = [] {};
}

}  // namespace

void BindViewerHooks(TfrmMain& frmMain) {
  frmMain.SetViewFactories(ViewerViewFactories(frmMain));
  if (frmMain.EditWindows() != nullptr)
    frmMain.EditWindows()->SetFactories(ViewerEditWindowFactories(frmMain));
  BindOnlineUpdate(frmMain);
  // The mail client's key pass phrase is a setting of the viewer INI, section "Mail".
  if (GlobalICSMailManager != nullptr)
    GlobalICSMailManager->KeyPassPhrase = ReadMailKeyPassPhrase(ViewerIniFileName());
  if (GlobalMailManager != nullptr) {
    GlobalMailManager->OnReadySMTP = [&frmMain](void* sender, TKontakt* kontakt) {
      frmMain.MailManagerOnReadySMTP(sender, kontakt);
    };
    frmMain.StartBusinessCardMailer = [] {
      // Tested again although the mailer existed at binding time: the form can call this hook
      // later, when the globals may already be torn down.
      if (GlobalMailManager != nullptr && GlobalApplicationFolders != nullptr)
        GlobalMailManager->Start(GlobalApplicationFolders->VisitenkartenFolder());
    };
  }
}
