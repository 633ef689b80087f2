/*
 * Builds the main window's menu bar and the About dialog, and opens the project website. Menu
 * entries run functions handed in by the caller, so this code decides nothing about exit or
 * updates. The dialog's link is a label that emits a signal when pressed, which bind_website_link
 * ties to open_website. Widgets are owned by their Qt parents, and the returned pointers are for
 * access only.
 */
#include "ui/help_menu.hpp"

#include <exception>

#include <QDesktopServices>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "core/logging.hpp"
#include "presentation/window_texts.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {
namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The functions are copied into the connections, so the caller's originals may go out of scope.
// They must not be empty: calling an empty std::function throws when the entry is chosen. With
// parent as the context object, the connections end when it is destroyed.
HelpMenu build_help_menu(QMainWindow& parent, const std::function<void()>& on_about,
                         const std::function<void()>& on_exit, const std::optional<std::function<void()>>& on_update) {
  auto* menu_bar = new QMenuBar(&parent);
  auto* help_menu = new QMenu(to_qstring(presentation::HELP_MENU_TEXT), menu_bar);
  QObject::connect(help_menu->addAction(to_qstring(presentation::ABOUT_MENU_TEXT)), &QAction::triggered, &parent,
                   [on_about] { on_about(); });
  // Without an update function the entry is left out altogether, not greyed out.
  if (on_update) {
    QObject::connect(help_menu->addAction(QStringLiteral("Check for updates")), &QAction::triggered, &parent,
                     [update = *on_update] { update(); });
  }
  menu_bar->addMenu(help_menu);
  // Added to the bar itself, so it acts at a single click and opens no menu.
  QObject::connect(menu_bar->addAction(to_qstring(presentation::EXIT_MENU_TEXT)), &QAction::triggered, &parent,
                   [on_exit] { on_exit(); });
  // The main window takes ownership of the bar and replaces any it had before.
  parent.setMenuBar(menu_bar);
  return HelpMenu{menu_bar, help_menu};
}

bool open_website() {
  try {
    // False means that no handler could be started, and this case is not logged; true does not
    // prove that the page loaded.
    return QDesktopServices::openUrl(QUrl(to_qstring(WEBSITE_URL)));
  } catch (const std::exception& error) {
    log::get("app")->warn("Could not open the Velmaro website: {}", error.what());
    return false;
  }
}

void PressableLabel::mousePressEvent(QMouseEvent* event) {
  // The signal goes out on the press, not the release, and only for the left button. The base
  // class still sees every press.
  if (event->button() == Qt::LeftButton) {
    emit pressed();
  }
  QLabel::mousePressEvent(event);
}

void bind_website_link(PressableLabel& label) {
  QObject::connect(&label, &PressableLabel::pressed, &label, [] { (void)open_website(); });
}

// The dialog comes back hidden, so the caller has to show it. Closing it deletes it, and so does
// destroying the owner; a pointer kept beyond that dangles.
QDialog* create_about_dialog(QWidget& owner) {
  auto* dialog = new QDialog(&owner);
  dialog->setObjectName(QStringLiteral("velmaroAboutDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setModal(false);
  dialog->setWindowTitle(to_qstring(presentation::ABOUT_MENU_TEXT) + QLatin1Char(' ') +
                         to_qstring(presentation::APPLICATION_TITLE));

  auto* outer = new QVBoxLayout(dialog);
  outer->setContentsMargins(0, 0, 0, 0);
  // Not resizable: the dialog keeps the size of its content.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* frame = new QFrame(dialog);
  set_named_style(*frame, "App");
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);

  const auto lines = presentation::about_lines();
  // The column's own spacing is 0, so the gap above each text comes from space_above alone. The
  // label is returned for settings that only some lines need.
  const auto add_text = [&](const std::string& text, const char* style, int space_above) {
    column->addSpacing(space_above);
    auto* label = new QLabel(QString::fromStdString(text), frame);
    set_named_style(*label, style);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(label, 0, Qt::AlignLeft);
    return label;
  };
  // Lines are taken by position, 0 to 6, so about_lines must supply at least seven in this order;
  // index 4 is the link.
  add_text(lines[0], "AboutTitle", 0);
  add_text(lines[1], "AboutBody", 8);
  add_text(lines[2], "AboutBody", 3);
  add_text(lines[3], "AboutBody", 3);

  column->addSpacing(9);
  // Made by hand because add_text creates a plain QLabel, which has no pressed signal.
  auto* link = new PressableLabel(QString::fromStdString(lines[4]), frame);
  link->setObjectName(QStringLiteral("websiteLink"));
  set_named_style(*link, "WebsiteLink");
  link->setCursor(Qt::PointingHandCursor);
  link->setFocusPolicy(Qt::NoFocus);
  column->addWidget(link, 0, Qt::AlignLeft);
  bind_website_link(*link);

  auto* description = add_text(lines[5], "AboutBody", 12);
  // Wrapping needs the fixed width: the dialog takes its size from its content, so nothing else
  // sets where the lines break.
  description->setWordWrap(true);
  description->setFixedWidth(ABOUT_DESCRIPTION_WRAP_PX);
  add_text(lines[6], "AboutBody", 12);
  return dialog;
}

}  // namespace velmaro::ui
