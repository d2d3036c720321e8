#pragma once
// The settings view: the options in four collapsible sections. There is no save step: a
// field's text is taken when its edit ends (Enter, Tab, the focus leaving it, the view being
// left or closed), written into the options and, when it changed them, the options go to the
// service through the hub; a switch is taken at once. The service stores them and owns them.
// A refresh shows the options in place: a field being edited keeps its text and the focus,
// and the scroll position stays.

#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <string>
#include <vector>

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

  // Shows the options: builds the content the first time, later refreshes it in place.
  void UpdateView() override;
  // Takes every field whose edit has not ended yet, as if it ended now.
  void TakeEdits();
  // Tab walks every field of every section in order, round from the last to the first; a
  // closed section opens for the field it moves into.
  bool HandleTab(bool backwards) override;
  // True while a field has the focus or holds text not yet taken.
  bool IsEditing() const;
  void Drucken() override;
  // Offers "Dienst neu starten" once while connected.
  void CheckServiceNeuStarten();
  // True while the field shows that its last input was refused.
  static bool IsFieldMarked(const TEditEx* edit);
  // Shows beside the mail password whether the mail server refused the login.
  void ShowMailLoginState();

  TRectangleControl* Frame = nullptr;
  QScrollArea* ScrollBox = nullptr;
  QPointer<TFloatRectangle> FloatRectangleServer, FloatRectangleMailKonto,
      FloatRectangleDatensicherung, FloatRectangleOnlineUpdates;
  QPointer<TEditEx> EditServerName, EditIdentityID, EditLokaleIPAdresse, EditInternetIP,
      EditServiceIPAdresse, EditServicePort, EditServicePasswort, EditServerKey, EditMaxConnections;
  QPointer<TToggleSwitch> SliderKeineEinschränkungen, SliderNeueTeilnehmerAutomatischZulassen;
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
  // Beside the connection test: its outcome, the whole text, wrapped.
  QPointer<TLabelControl> LabelSmtpTest;
  // Beside the mail password: the login the mail server refused, while it holds the cards.
  QPointer<TLabelControl> LabelMailLogin;
  // Below the restart offer: what became of an address or port, or an edit refused while the
  // viewer is not connected to the service.
  QPointer<TLabelControl> LabelVerbindung;

  // Shown when an edit cannot reach the service.
  static constexpr char NotConnectedText[] =
      "Keine Verbindung zum Dienst: die Änderung wurde nicht übernommen.";

 protected:
  void hideEvent(QHideEvent* event) override;
  // The window's close, seen before the window handles it (the quit disconnects then).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A text field and the text it showed or took last; other text is still being edited.
  struct TTextEntry {
    TSettingsField Field;
    QPointer<QWidget> Control;  // a TEditEx, or the memo
    std::string Taken;
  };

  void Build();
  void RefreshInPlace();
  void Track(TSettingsField field, QWidget* control);
  TTextEntry* EntryOf(const QWidget* control);
  bool IsBeingEdited(const TTextEntry& entry) const;
  void Check(QWidget* control);
  void Take(QWidget* control);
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

  void OnSwitch(TSettingsField field, bool on);
  void Conclude(TSettingsField field, QWidget* control, const TSettingsOutcome& outcome);
  void AskRestart();
  void StartSmtpTest();
  void ShowSmtpTestResult(bool ok, const std::string& text);

  TOptions& options_;
  TMyEventHandler& hub_;
  TSettingsViewBindings bindings_;
  std::vector<TTextEntry> texts_;
  bool destroying_ = false;
  bool problemNote_ = false;
  bool Connected() const;
  void ShowConnectionNote(const std::string& text, bool problem);
  bool smtpTestRunning_ = false;
};
