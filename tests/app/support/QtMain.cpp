// The app tests drive widgets, so every test program runs with one application object:
// the program's own, which logs exceptions that escape event handlers.
#include <gtest/gtest.h>

#include "VorApplication.h"

int main(int argc, char** argv) {
  TVorApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
