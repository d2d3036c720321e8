#pragma once
// The clipboard: file lists (as text/uri-list, the file-drop form of Linux desktops), raw
// data blocks under MIME names of our own, and plain text. A registered window hears of
// every clipboard change through ClipboardChanged.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class TClipboardManager : public QObject {
  Q_OBJECT
 public:
  TClipboardManager() = default;
  ~TClipboardManager() override;

  // Keeps the window; registers for change notices unless already registered.
  void Initialisize(QWidget* aApplicationHandle);
  // Ends the registration; nothing when not registered.
  void UnInitialisize();
  bool Registered() const { return static_cast<bool>(registration_); }
  QWidget* ApplicationHandle() const { return applicationHandle_; }

  // The local file names on the clipboard in their order; empty when it holds none.
  std::vector<std::string> GetFiles() const;
  // Files: names separated by CR LF; empty names are skipped.
  void SetFiles(const std::string& Files);
  // Puts a copy of the bytes on the clipboard under the format's MIME name.
  void PutInClipboard(uint32_t ClipboardFormat, const void* Buffer, int32_t Count);
  // Reserved for data of the program's own format; puts nothing on the clipboard.
  void PutOwnData(const std::string& Format, const std::string& Data);

 signals:
  void ClipboardChanged();

 private:
  QPointer<QWidget> applicationHandle_;
  QMetaObject::Connection registration_;
};

// The MIME name under which PutInClipboard stores a raw format number.
QString ClipboardFormatMimeType(uint32_t ClipboardFormat);

// The clipboard's text becomes the given text (UTF-8). Never throws: a failure beeps and
// writes "SetClipboardText... <message>" as an exception line to the trace log.
void SetClipboardText(const std::string& text);

extern TClipboardManager* GlobalClipboardManager;
