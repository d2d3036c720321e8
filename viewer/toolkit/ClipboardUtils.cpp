/*
 * Wraps the application's clipboard behind one object that passes on change notices and moves file
 * lists and raw byte blocks, plus a free function for text. Each access goes through one helper
 * that throws when no application object exists; only SetClipboardText catches that and reports
 * it. Initialisize and UnInitialisize switch the notice forwarding on and off through the stored
 * connection, which Registered tests.
 */
#include "ClipboardUtils.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <stdexcept>

#include "FormatUtils.h"
#include "LoggerUtils.h"

TClipboardManager* GlobalClipboardManager = nullptr;

namespace {
// Without a GUI application there is no clipboard to talk to.
QClipboard& Clipboard() {
  if (QGuiApplication::instance() == nullptr) throw std::runtime_error("no clipboard");
  return *QGuiApplication::clipboard();
}

void ReportClipboardTextFailure(const char* message) {
  PlayMessageBeep();
  if (GlobalLogger != nullptr)
    GlobalLogger->WriteException(std::string("SetClipboardText... ") + message);
}
}  // namespace

TClipboardManager::~TClipboardManager() { UnInitialisize(); }

void TClipboardManager::Initialisize(QWidget* aApplicationHandle) {
  applicationHandle_ = aApplicationHandle;
  // A repeated call only swaps the window; a second connection would emit ClipboardChanged twice
  // per change.
  if (Registered()) return;
  registration_ =
      connect(&Clipboard(), &QClipboard::dataChanged, this, &TClipboardManager::ClipboardChanged);
}

void TClipboardManager::UnInitialisize() {
  if (!Registered()) return;
  disconnect(registration_);
  // An empty connection makes Registered answer false, so a later Initialisize can connect again.
  registration_ = {};
}

std::vector<std::string> TClipboardManager::GetFiles() const {
  std::vector<std::string> files;
  const QMimeData* data = Clipboard().mimeData();
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    // Web addresses and other remote URLs on the clipboard are passed over.
    if (!url.isLocalFile()) continue;
    const QString name = url.toLocalFile();
    if (!name.isEmpty()) files.push_back(name.toStdString());
  }
  return files;
}

void TClipboardManager::SetFiles(const std::string& Files) {
  QList<QUrl> urls;
  for (const QString& name : QString::fromStdString(Files).split(QStringLiteral("\r\n"))) {
    if (!name.isEmpty()) urls.append(QUrl::fromLocalFile(name));
  }
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  // The clipboard takes ownership of the data object, hence the release.
  Clipboard().setMimeData(data.release());
}

void TClipboardManager::PutInClipboard(uint32_t ClipboardFormat, const void* Buffer,
                                       int32_t Count) {
  // A count of 0 passes and stores an empty block.
  if (Buffer == nullptr || Count < 0) return;
  auto data = std::make_unique<QMimeData>();
  data->setData(ClipboardFormatMimeType(ClipboardFormat),
                QByteArray(static_cast<const char*>(Buffer), Count));
  Clipboard().setMimeData(data.release());
}

QString ClipboardFormatMimeType(uint32_t ClipboardFormat) {
  return QStringLiteral("application/x-velmaris-clipboard-format-%1").arg(ClipboardFormat);
}

void SetClipboardText(const std::string& text) {
  try {
    Clipboard().setText(QString::fromStdString(text));
  } catch (const std::exception& e) {
    ReportClipboardTextFailure(e.what());
  } catch (...) {
    ReportClipboardTextFailure("unknown error");
  }
}

void TClipboardManager::PutOwnData(const std::string&, const std::string&) {}
