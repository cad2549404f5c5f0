// The main of the Qt tests: one QApplication (offscreen in CTest) for the
// whole test program, with settings of its own, then GoogleTest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/private_settings.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const vtx::testing::PrivateSettingsHome settings;
  // Real windows, but never on the user's screen (also while CTest lists
  // the tests, which it does without the tests' environment).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
