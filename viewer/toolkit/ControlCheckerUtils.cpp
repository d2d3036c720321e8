/*
 * Periodically lists the widget tree below ParentFMX in a text file, and moves the focus for the
 * Tab key. While active, a timer calls SaveControls, which rebuilds List through GetControlsCount
 * and writes its lines to the folder. DoTabKey is independent of that: it walks the form's widgets
 * depth-first and, once past the focused one, stops at the next edit or check box that can take
 * the focus.
 */
#include "ControlCheckerUtils.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BaseControls.h"
#include "FolderDefs.h"
#include "FormatUtils.h"
#include "ProtocolUtils.h"
#include "TextEncoding.h"
#include "ToolkitGuard.h"

TControlChecker* GlobalControlChecker = nullptr;

namespace {

constexpr int DumpIntervalMs = 3000;
constexpr char DumpFileName[] = "Controls.txt";

std::vector<QWidget*> ChildWidgets(const QWidget* parent) {
  std::vector<QWidget*> widgets;
  for (QObject* child : parent->children())
    if (child->isWidgetType()) widgets.push_back(static_cast<QWidget*>(child));
  return widgets;
}

// A password never reaches the file: an edit that hides its text is listed masked.
std::string Detail(const QWidget* w) {
  if (auto* label = qobject_cast<const TLabelControl*>(w)) return label->Text().toStdString();
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
    if (edit->echoMode() != QLineEdit::Normal) return std::string(edit->text().size(), '*');
    return edit->text().toStdString();
  }
  if (qobject_cast<const TLineControl*>(w) != nullptr)
    return "Width = " + FormatFloatDecimals(w->width(), 10, true);
  return {};
}

// The count runs on through the recursion and leaves out the root itself. A root with two
// children, the first having one child, is listed as 2 / 2, then the first child as 3 / 1, its
// child as 3 / 0 and the second child as 3 / 0.
void Visit(QWidget* w, const std::string& indent, int32_t& count,
           std::vector<std::pair<std::string, QPointer<QObject>>>& list) {
  const std::vector<QWidget*> children = ChildWidgets(w);
  count += static_cast<int32_t>(children.size());
  // Narrowed to the 8-bit code page and widened again, as the file is written in it.
  const std::string detail = AnsiToUtf8(Utf8ToAnsi(Detail(w)));
  list.emplace_back(indent + w->metaObject()->className() + " / " + std::to_string(count) + " / " +
                        std::to_string(children.size()) + " / " + detail,
                    w);
  for (QWidget* child : children) Visit(child, indent + " ", count, list);
}

bool IsTabTarget(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w) || qobject_cast<const QCheckBox*>(w);
}

// A hidden or zero-height rectangle closes off its whole subtree, as does a hidden edit or check
// box; other widgets are entered even when hidden.
bool MayEnter(const QWidget* w) {
  if (qobject_cast<const TRectangleControl*>(w)) return !w->isHidden() && w->height() >= 1;
  if (IsTabTarget(w)) return !w->isHidden();
  return true;
}

struct TTabWalk {
  QWidget* active;
  bool backwards;
  // Kept across the recursion, so once the focused widget is met, a target in a later branch can
  // end the walk.
  bool currentFound = false;

  // True when the walk has ended on a target.
  bool Walk(QWidget* parent) {
    std::vector<QWidget*> children = ChildWidgets(parent);
    if (backwards) std::reverse(children.begin(), children.end());
    for (QWidget* c : children) {
      if (c == active) currentFound = true;
      // Hidden and disabled targets cannot take the focus; the walk passes them by.
      if (currentFound && c != active && IsTabTarget(c) && !c->isHidden() && c->isEnabled()) {
        Guarded("TControlChecker.DoTabKey", [c] { c->setFocus(Qt::TabFocusReason); });
        return true;
      }
      // A true result passes straight up and stops the outer loops. Without a later target the
      // walk returns false and the focus stays put.
      if (MayEnter(c) && Walk(c)) return true;
    }
    return false;
  }
};

}  // namespace

TControlChecker::TControlChecker() = default;

std::string TControlChecker::Folder() const { return SaveFolder.empty() ? TempFolder : SaveFolder; }

TControlChecker::~TControlChecker() = default;

void TControlChecker::SetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (!value) {
    // Destroying the timer ends the dumps; its callback captures this, so it must not outlive the
    // checker.
    Timer.reset();
    return;
  }
  // A folder that cannot be created is not reported here; it shows when a dump fails.
  std::error_code error;
  if (FolderIsSet(Folder())) std::filesystem::create_directories(Folder(), error);
  Timer = std::make_unique<QTimer>();
  Timer->setInterval(DumpIntervalMs);
  QObject::connect(Timer.get(), &QTimer::timeout, [this] { SaveControls(); });
  Timer->start();
}

// Rebuilds List and returns the number of widgets below ParentFMX; an exception midway keeps the
// partial list and count.
int32_t TControlChecker::GetControlsCount() {
  int32_t count = 0;
  try {
    List.clear();
  } catch (...) {
    return 0;
  }
  try {
    if (ParentFMX) Visit(ParentFMX, "", count, List);
  } catch (...) {
  }
  return count;
}

bool TControlChecker::SaveControls() {
  bool saved = false;
  Guarded("TControlChecker.SaveControls", [&] {
    GetControlsCount();
    const std::filesystem::path file = std::filesystem::path(Folder()) / DumpFileName;
    if (FolderIsSet(Folder())) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      for (const auto& line : List) out << line.first << "\n";
      // Closing before the test makes a failed final flush count as an error.
      out.close();
      saved = static_cast<bool>(out);
    }
    // An unset folder also ends here.
    if (!saved)
      SendProtocol(ptError, "TControlChecker.SaveControls... " + file.string() +
                                " kann nicht geschrieben werden");
  });
  return saved;
}

void TControlChecker::DoTabKey(QWidget* aForm, bool bVK_CONTROL, bool bVK_SHIFT, bool) {
  if (aForm == nullptr || (bVK_CONTROL && bVK_SHIFT)) return;
  QWidget* active = aForm->focusWidget();
  if (active == nullptr) return;
  Guarded("TControlChecker.DoTabKey", [&] {
    TTabWalk walk{active, bVK_CONTROL};
    walk.Walk(aForm);
  });
}
