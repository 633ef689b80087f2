#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "ui/main_window.hpp"
#include "ui/text/window_texts.hpp"

namespace velmaro::ui {
namespace {

TEST(MainWindowTest, OpensOffscreenWithTitleAndMinimumSize) {
  int argc = 1;
  char name[] = "velmaro_ui_tests";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  MainWindow window;
  window.show();
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle().toStdString(), "Velmaro 0.9.4");
  EXPECT_EQ(window.minimumSize(), QSize(860, 740));
  auto* label = qobject_cast<QLabel*>(window.centralWidget());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text().toStdString(), window_title());
}

}  // namespace
}  // namespace velmaro::ui
