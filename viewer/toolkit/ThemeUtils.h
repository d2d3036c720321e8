#pragma once
// Whether the platform's visual styles are in use. The viewer never calls Initialisize, so
// the flag reads True from start to end.

extern bool GlobalUseThemes;

class TThemeHelper {
 public:
  // Sets GlobalUseThemes to whether the application draws with a style; an error leaves it.
  void Initialisize();
  void CollectForms() {}
};

extern TThemeHelper* GlobalThemeHelper;
