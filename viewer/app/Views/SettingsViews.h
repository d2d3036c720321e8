#pragma once
// The settings, service and protocol views as the main form builds them, and the frame the
// settings and service views share: a filled root rectangle with a vertical scroll box whose
// content grows with the sections laid out in it.

#include <QPointer>
#include <QScrollArea>
#include <cstdint>
#include <functional>
#include <string>

#include "BaseControls.h"
#include "ColorUtilsFMX.h"
#include "ViewBase.h"

class TEventHubSignals;

// The SMTP connection test: runs with the mail settings of the options and reports once,
// on the main thread or any other, whether the server took the login, with a text to show.
using TSmtpTestDone = std::function<void(bool ok, std::string text)>;
using TSmtpConnectionTest = std::function<void(TSmtpTestDone done)>;
// Changes the viewer's own connection target (the service's address and port).
using TChangeConnectionTarget = std::function<void(const std::string& ip, int32_t port)>;
// Whether the viewer is connected to the service.
using TIsServiceConnected = std::function<bool()>;
// Why the business cards do not go out (the mail server refused the login); empty: they do.
using TMailLoginRefusal = std::function<std::string()>;

// What the views take from the program besides the global objects; unset members leave the
// feature out (no connection test button, no restart offer, the target unchanged).
struct TSettingsViewBindings {
  TEventHubSignals* Signals = nullptr;
  TIsServiceConnected IsConnected;
  // Not connected: the user points the viewer at another address or port.
  TChangeConnectionTarget ChangeConnectionTarget;
  // Connected: the address or port went to the service, which takes it at its restart; the
  // viewer follows it then.
  TChangeConnectionTarget PendConnectionTarget;
  TSmtpConnectionTest SmtpConnectionTest;
  // Unset: the business-card mailer's (GlobalMailManager), whose refusals also refresh it.
  TMailLoginRefusal MailLoginRefusal;
};

// Adds "Einstellungen", "Dienst" and "Protokoll". Each factory builds its view on the
// global options, hub, service values, daily log and protocol manager of the moment, and
// answers nullptr while one of those is missing.
void AddSettingsViews(TViewFactories& factories, TSettingsViewBindings bindings = {});

// The scroll box's content: as wide as the box's viewport and as high as its top-aligned
// children with their margins, following their resizes (sections opening and closing).
class TScrollContent : public TControlBase {
  Q_OBJECT
 public:
  explicit TScrollContent(QScrollArea* box);
  // Height and width from the children and the viewport now.
  void Fit();
  // The content is at least this high (for children placed without alignment).
  void SetMinimumContentHeight(int height);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPointer<QScrollArea> box_;
  int minimumHeight_ = 0;
};

// The root of a view: a rectangle filling the view, and the kit's scroll box in it with the
// given side and bottom margins. Clicks on either close every open popup.
struct TViewFrame {
  TRectangleControl* Frame = nullptr;
  QScrollArea* ScrollBox = nullptr;
};
TViewFrame CreateViewFrame(TViewBase* view, TAlphaColor fill, qreal left, qreal right,
                           qreal bottom);
// "Dienst neu starten": asks the question and answers whether the restart may be sent. Not
// connected (before the question, or the connection lost while it was open), the user is
// told why nothing happens, and the answer is false.
bool AskServiceRestart(QWidget* asker, const std::string& question,
                       const TIsServiceConnected& connected);
// What the user is told when the restart cannot be sent.
inline constexpr char RestartNotConnectedText[] =
    "Keine Verbindung zum Dienst: der Neustart kann nicht gesendet werden. Der Viewer versucht "
    "weiter, den Dienst zu erreichen.";

// Replaces the scroll box's content by a new empty one (the old one goes once the events
// under way are done) and returns it.
TScrollContent* RenewScrollContent(QScrollArea* box);
