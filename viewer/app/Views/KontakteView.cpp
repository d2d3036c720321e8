/*
 * Registers the factory of the contacts view, which takes the global objects as they are when the
 * view is opened.
 */
#include "KontakteView.h"

#include "ApplicationFoldersUtils.h"
#include "KontakteTblUtils.h"
#include "MyEventHandlerUtils.h"
#include "OptionsUtils.h"
#include "Views/ViewKontakteUtils.h"

void AddKontakteView(TViewFactories& factories) {
  factories["Kontakte"] = [](QWidget* parent) -> std::unique_ptr<TViewBase> {
    if (GlobalKontakte == nullptr || GlobalViewKontakteProps == nullptr ||
        GlobalEventHub == nullptr || GlobalOptions == nullptr)
      return nullptr;
    // Missing folders just leave the card folder empty, while a missing object above means no
    // view.
    std::string folder =
        GlobalApplicationFolders != nullptr ? GlobalApplicationFolders->VisitenkartenFolder() : "";
    return std::make_unique<TViewKontakte>(parent, *GlobalKontakte, *GlobalViewKontakteProps,
                                           *GlobalEventHub, *GlobalOptions, std::move(folder));
  };
}
