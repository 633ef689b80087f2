/*
 * Builds a dark window whose centred label repeats the title, both taken from window_title(); it
 * opens at 900 by 840 pixels and cannot shrink below 860 by 740.
 */
#include "ui/main_window.hpp"

#include <QLabel>

#include "ui/text/window_texts.hpp"

namespace velmaro::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromStdString(window_title()));
  setObjectName("velmaroMainWindow");
  setStyleSheet("QMainWindow { background-color: #10151c; } QLabel { color: #e6edf3; font-size: 20px; }");
  auto* label = new QLabel(QString::fromStdString(window_title()), this);
  label->setAlignment(Qt::AlignCenter);
  setCentralWidget(label);
  resize(900, 840);
  setMinimumSize(860, 740);
}

}  // namespace velmaro::ui
