#pragma once
// The settings view: the options in four collapsible sections. There is no save step: each
// edit is written into the options at once and the options go to the service through the
// hub; the service stores them and owns them.

#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <string>

#include "MyControlsUtils.h"
#include "SettingsRules.h"
#include "SettingsViews.h"
#include "ViewBase.h"

class TOptions;
class TMyEventHandler;

class TViewEinstellungen : public TViewBase {
  Q_OBJECT

 public:
  // Which sections a rebuilt view opens again: those the user left open, program-wide. The
  // section "E-Mail-Konto" always starts closed.
  struct TSectionStates {
    bool Server = false;
    bool Datensicherung = false;
    bool OnlineUpdates = false;
  };
  static TSectionStates SectionStates;

  // The colour of a field whose input was refused.
  static constexpr TAlphaColor ColorInvalidField = 0xFFD01010;

  TViewEinstellungen(QWidget* parent, TOptions& options, TMyEventHandler& hub,
                     TSettingsViewBindings bindings = {});
  ~TViewEinstellungen() override;

  // Rebuilds the whole content from the options.
  void UpdateView() override;
  void Drucken() override;
  // Offers "Dienst neu starten" once while connected.
  void CheckServiceNeuStarten();
  // True while the field shows that its last input was refused.
  static bool IsFieldMarked(const TEditEx* edit);

  TRectangleControl* Frame = nullptr;
  QScrollArea* ScrollBox = nullptr;
  QPointer<TFloatRectangle> FloatRectangleServer, FloatRectangleMailKonto,
      FloatRectangleDatensicherung, FloatRectangleOnlineUpdates;
  QPointer<TEditEx> EditServerName, EditIdentityID, EditLokaleIPAdresse, EditInternetIP,
      EditServiceIPAdresse, EditServicePort, EditServicePasswort, EditServerKey, EditMaxConnections;
  QPointer<TToggleSwitch> SliderKeineEinschraenkungen, SliderNeueTeilnehmerAutomatischZulassen;
  QPointer<TEditEx> EditMailUserName, EditMailEmailAddress, EditMailPassword, EditMailSMMTTPServer,
      EditMailSMTPPort;
  QPointer<TToggleSwitch> SliderMailUseSSL;
  QPointer<TMemoEx> MemoBegleittext;
  std::unique_ptr<TFolderEdit> FolderEditDatensicherungFolder;
  QPointer<TToggleSwitch> SliderUseDatensicherung;
  QPointer<TToggleSwitch> SliderOnlineUpdateAktivieren;
  std::unique_ptr<TButtonControl> ButtonControlNachUpdatesSuchen;
  std::unique_ptr<TButtonControl> ButtonServiceNeuStarten;
  std::unique_ptr<TButtonControl> ButtonSmtpTest;
  // Beside the password: characters the digest counts as "?".
  QPointer<TLabelControl> LabelPasswortWarnung;
  // Beside the connection test: its outcome.
  QPointer<TLabelControl> LabelSmtpTest;

 private:
  TFloatRectangle* AddSection(TScrollContent* content, const std::string& caption,
                              qreal contentHeight, bool* remembered);
  TLabelControl* AddLabel(QWidget* parent, const std::string& text, qreal x, qreal y, qreal width);
  TEditEx* AddEdit(QWidget* parent, const std::string& text, qreal x, qreal y, qreal width,
                   TSettingsField field, bool readOnly = false);
  TToggleSwitch* AddSlider(QWidget* parent, qreal x, qreal y, bool on, TSettingsField field);
  std::unique_ptr<TButtonControl> AddButton(QWidget* parent, const std::string& caption, qreal x,
                                            qreal y, qreal width, qreal height,
                                            TControlEvent onClick);
  void BuildServer(TScrollContent* content);
  void BuildMailKonto(TScrollContent* content);
  void BuildDatensicherung(TScrollContent* content);
  void BuildOnlineUpdates(TScrollContent* content);

  void OnText(TSettingsField field, QWidget* control, const std::string& text, TSettingsEdit how);
  void OnSwitch(TSettingsField field, bool on);
  void Conclude(TSettingsField field, QWidget* control, const TSettingsOutcome& outcome);
  void AskRestart();
  void StartSmtpTest();
  void ShowSmtpTestResult(bool ok, const std::string& text);

  TOptions& options_;
  TMyEventHandler& hub_;
  TSettingsViewBindings bindings_;
  bool smtpTestRunning_ = false;
};
