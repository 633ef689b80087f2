#pragma once

#include <QMainWindow>

namespace velmaro::ui {

// The program's top-level window (for now a dark frame with the program name).
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace velmaro::ui
