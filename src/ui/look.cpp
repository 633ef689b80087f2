/*
 * Chooses the interface font and produces the style sheet that gives widgets their colours and
 * sizes. The pieces meet in one string property: set_named_style() tags a widget, and the sheet's
 * attribute selectors match that tag. The font family is a parameter of the sheet, so a caller can
 * pass the result of ui_font_family() or another name. Nothing is cached here, and the font lookup
 * needs a running QGuiApplication.
 */
#include "ui/look.hpp"

#include <array>

#include <QFontDatabase>
#include <QWidget>

#include "core/paths.hpp"

namespace velmaro::ui {

// Only puts the path together; whether the image exists is not checked.
std::filesystem::path world_map_image_path() {
  return bundled_asset_directory() / "world_map_mapswire.png";
}

// The order of the list decides, not that of the system: with Arial and Noto Sans both installed,
// the result is "Noto Sans". The array size is written out, so adding a name means raising it.
QString ui_font_family() {
  // Sans-serif families in order of preference; the system's general font when none is installed.
  static constexpr std::array<const char*, 10> preferred{"Segoe UI",  "Noto Sans",   "Open Sans",       "Cantarell",
                                                         "Ubuntu",    "DejaVu Sans", "Liberation Sans", "Arial",
                                                         "Helvetica", "FreeSans"};
  const QStringList installed = QFontDatabase::families();
  for (const char* family : preferred) {
    if (installed.contains(QString::fromLatin1(family), Qt::CaseInsensitive)) {
      // Returns the spelling from the list, which may differ in case from the installed name.
      return QString::fromLatin1(family);
    }
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

void set_named_style(QWidget& widget, const char* style) {
  // The name must equal a quoted value in the sheet; a misspelt one matches no rule and raises no
  // error. Qt evaluates such selectors when it polishes a widget, so set the style before showing
  // it, or polish it again after a change.
  widget.setProperty(STYLE_PROPERTY, QString::fromLatin1(style));
}

// Some rules select by object name (#bestPanel) and the others mainly by the style property, so
// renaming either means changing the sheet too. The colours #111820, #163d52 and #245e7d repeat
// the constants in look.hpp, which painting code uses directly; change both together.
QString velmaro_style_sheet(const QString& font_family) {
  // One rule per named style; %1 is the font family. Sizes are points, as the look is specified.
  static const char* const sheet = R"(
QMainWindow#velmaroApp, QDialog#velmaroDetailWindow, QDialog#velmaroAboutDialog { background: #111820; }
QFrame[velmaroStyle="App"] { background: #111820; border: none; }
QMenuBar, QMenu { font-family: "%1"; font-size: 9pt; }
QLabel[velmaroStyle="Title"] { background: #111820; color: #f4f7fa; font-family: "%1"; font-size: 20pt; font-weight: bold; }
QLabel[velmaroStyle="Sub"] { background: #111820; color: #9fb0bf; font-family: "%1"; font-size: 10pt; }
QFrame#bestPanel { background: #163d52; border: 1px solid #2d779b; }
QLabel[velmaroStyle="BestCaption"] { background: #163d52; color: #9fb8c6; font-family: "%1"; font-size: 10pt; font-weight: bold; border: none; }
QLabel[velmaroStyle="BestBand"] { background: #163d52; color: #ffffff; font-family: "%1"; font-size: 30pt; font-weight: bold; border: none; }
QLabel[velmaroStyle="BestRegion"] { background: #163d52; color: #8fd8ff; font-family: "%1"; font-size: 18pt; font-weight: bold; border: none; }
QLabel[velmaroStyle="BestData"] { background: #163d52; color: #ffffff; font-family: "%1"; font-size: 15pt; border: none; }
QLabel[velmaroStyle="Badge"] { background: #163d52; border: 1px solid #000000; }
QLabel[velmaroStyle="Section"] { background: #111820; color: #e9f0f5; font-family: "%1"; font-size: 13pt; font-weight: bold; }
QLabel[velmaroStyle="Status"] { background: #111820; color: #8ea0af; font-family: "%1"; font-size: 9pt; }
QLabel[velmaroStyle="DataStatus"] { background: #111820; color: #ffd080; font-family: "%1"; font-size: 9pt; }
QLabel[velmaroStyle="Copyright"] { background: #111820; color: #5f7180; font-family: "%1"; font-size: 8pt; }
QLabel[velmaroStyle="AboutTitle"] { background: #111820; color: #f4f7fa; font-family: "%1"; font-size: 16pt; font-weight: bold; }
QLabel[velmaroStyle="AboutBody"] { background: #111820; color: #b6c4cf; font-family: "%1"; font-size: 10pt; }
QLabel[velmaroStyle="WebsiteLink"] { background: #111820; color: #78c9f2; font-family: "%1"; font-size: 10pt; text-decoration: underline; }
QPushButton[velmaroStyle="Button"] {
  background: #293846; color: #ffffff; border: 1px solid #2d779b; padding: 5px 18px;
  font-family: "%1"; font-size: 10pt; font-weight: bold;
}
QPushButton[velmaroStyle="Button"]:hover { background: #245e7d; }
QPushButton[velmaroStyle="Button"]:pressed { background: #163d52; }
QPushButton[velmaroStyle="Button"]:focus { border: 1px solid #8fd8ff; }
QPushButton[velmaroStyle="Button"]:disabled { background: #1b2631; color: #6f8190; border: 1px solid #2b3b48; }
QTreeWidget[velmaroStyle="Treeview"] {
  background: #18242f; color: #eaf1f6; font-family: "%1"; font-size: 11pt;
  border: 0px; outline: 0; selection-background-color: #245e7d; selection-color: #ffffff;
}
QTreeWidget[velmaroStyle="Treeview"]::item:selected { background: #245e7d; color: #ffffff; }
QTreeWidget[velmaroStyle="Treeview"] QHeaderView {
  background: #18242f; border: none; font-family: "%1"; font-size: 10pt; font-weight: bold;
}
QTreeWidget[velmaroStyle="Treeview"] QHeaderView::section {
  background: #293846; color: #ffffff; font-family: "%1"; font-size: 10pt; font-weight: bold;
  border: none; padding: 4px 0px;
}
)";
  // One arg() call replaces every %1 in the sheet. A per cent sign followed by a digit would be
  // read as such a marker, so avoid it in new rules.
  return QString::fromLatin1(sheet).arg(font_family);
}

}  // namespace velmaro::ui
