#include <QApplication>

#include "ui/main_window.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  velmaro::ui::MainWindow window;
  window.show();
  return QApplication::exec();
}
