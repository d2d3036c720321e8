// The main of every test program that needs Qt: one QApplication for the whole program, on
// the offscreen platform unless the environment names another, with the toolkit's animations
// off so that no test waits for one.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("VELMARIS_NO_ANIMATIONS", "1", 0);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
