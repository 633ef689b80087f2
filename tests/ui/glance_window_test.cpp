// The verdict at a glance on the desktop: the tray icon's tooltip and click, and the small
// always-on-top glance window that follows every refresh, moves by dragging and keeps its place.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>

#include "presentation/window_texts.hpp"
#include "support/test_support.hpp"
#include "ui/glance_window.hpp"
#include "ui/program.hpp"
#include "ui/remembered_settings.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::append;
using test::pair_spots;
using test::WINDOW_NOW;

const QRect SCREEN{0, 0, 1920, 1080};

// The main window over a fixed provider, with its settings in `settings_file` (empty: the tests'
// per-user default) and one screen of 1920 x 1080.
struct GlanceFixture {
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  explicit GlanceFixture(SpotList spots, const QString& settings_file = {},
                         std::optional<std::string> connection = std::nullopt) {
    (void)test::application();
    fixture.provider->spots = std::move(spots);
    fixture.provider->connection = std::move(connection);
    app = std::make_unique<VelmaroApp>(
        fixture.service, std::nullopt, "", [] { return WINDOW_NOW; }, settings_file);
    app->set_screen_areas({SCREEN});
    app->show();
    QApplication::processEvents();
  }
  ~GlanceFixture() {
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  GlanceFixture(const GlanceFixture&) = delete;
  GlanceFixture& operator=(const GlanceFixture&) = delete;
  GlanceFixture(GlanceFixture&&) = delete;
  GlanceFixture& operator=(GlanceFixture&&) = delete;
};

QAction* tools_action(const VelmaroApp& app, const char* object_name) {
  for (QAction* action : app.tools_menu()->actions()) {
    if (action->objectName() == QLatin1String(object_name)) {
      return action;
    }
  }
  return nullptr;
}

SpotList tokyo_first() {
  SpotList spots = pair_spots(AmateurBand::M15, "tokyo", 9);
  append(spots, pair_spots(AmateurBand::M20, "new_york", 6));
  append(spots, pair_spots(AmateurBand::M10, "sydney", 3));
  append(spots, pair_spots(AmateurBand::M20, "lima", 2));
  append(spots, pair_spots(AmateurBand::M40, "cape_town", 12));
  return spots;
}

// The first four cells (band, region, heading, score) of the main table's rows.
std::vector<std::vector<QString>> main_table_rows(const VelmaroApp& app, int count) {
  std::vector<std::vector<QString>> rows;
  for (int index = 0; index < count && index < app.main_table()->topLevelItemCount(); ++index) {
    const QTreeWidgetItem* row = app.main_table()->topLevelItem(index);
    rows.push_back({row->text(0), row->text(1), row->text(2), row->text(3)});
  }
  return rows;
}

std::vector<std::vector<QString>> glance_rows(const GlanceWindow& glance) {
  std::vector<std::vector<QString>> rows;
  for (std::size_t index = 0; index < glance.rows().size(); ++index) {
    rows.push_back(glance.row_texts(index));
  }
  return rows;
}

double colour_share(QWidget& window, const QWidget& part, const QColor& colour) {
  const QImage image = window.grab().toImage();
  const QRect area(part.mapTo(&window, QPoint(0, 0)), part.size());
  int matching = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      matching += QColor(image.pixel(x, y)) == colour ? 1 : 0;
    }
  }
  return area.isEmpty() ? 0.0 : static_cast<double>(matching) / (area.width() * area.height());
}

void send_mouse(QWidget& widget, QEvent::Type type, const QPoint& global, Qt::MouseButtons buttons) {
  const QPointF local = widget.mapFromGlobal(QPointF(global));
  QMouseEvent event(type, local, QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

// Presses the left button at `from` (global) and lets go at `to`, moving in between.
void drag(QWidget& widget, const QPoint& from, const QPoint& to) {
  send_mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseMove, to, Qt::LeftButton);
  send_mouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

TEST(GlanceWindowTest, TrayTooltipSaysTheBestOptionAndTheDataStateAtEveryRefresh) {
  // Before the first spots: no advice yet.
  GlanceFixture window({});
  EXPECT_EQ(window.app->alerts().tray_tooltip().toStdString(),
            "Velmaro\nNo current recommendation\nCollecting data; no current spots yet");

  window.fixture.provider->spots = tokyo_first();
  window.app->refresh_data();
  const auto best = main_table_rows(*window.app, 1).at(0);
  EXPECT_EQ(
      window.app->alerts().tray_tooltip().toStdString(),
      QStringLiteral("Velmaro\n15 m \u2192 Tokyo (JA) %1 \u00b7 Score %2 \u00b7 %3\nCurrent observations available")
          .arg(best[2], best[3], window.app->main_table()->topLevelItem(0)->text(5))
          .toStdString());

  // The feed drops: the best option stays, the data state says it may be outdated.
  window.fixture.provider->connection = "disconnected";
  window.app->refresh_data();
  EXPECT_TRUE(window.app->alerts().tray_tooltip().endsWith(
      QStringLiteral("\nConnection interrupted; results may be outdated")));
  EXPECT_TRUE(window.app->alerts().tray_tooltip().contains(QStringLiteral("15 m \u2192 Tokyo (JA)")));

  // Connected again, but the spots have aged out: stale, and no advice.
  window.fixture.provider->connection.reset();
  window.fixture.provider->spots.clear();
  window.app->refresh_data();
  EXPECT_EQ(window.app->alerts().tray_tooltip().toStdString(),
            "Velmaro\nNo current recommendation\nNo current usable observations; previous data is outdated");
}

TEST(GlanceWindowTest, AClickOnTheTrayIconBringsTheWindowBack) {
  GlanceFixture window(tokyo_first());
  window.app->showMinimized();
  ASSERT_TRUE(window.app->isMinimized());
  // The context menu's activation leaves it where it is.
  window.app->alerts().tray_activated(QSystemTrayIcon::Context);
  EXPECT_TRUE(window.app->isMinimized());
  window.app->alerts().tray_activated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window.app->isMinimized());
  window.app->hide();
  window.app->alerts().tray_activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window.app->isVisible());
}

TEST(GlanceWindowTest, ShowsTheTopRankedRowsInTheWindowsColoursAndFollowsEveryRefresh) {
  GlanceFixture window(tokyo_first());
  QAction* action = tools_action(*window.app, "glanceAction");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
  action->trigger();
  GlanceWindow* glance = window.app->glance_window();
  ASSERT_NE(glance, nullptr);
  EXPECT_TRUE(action->isChecked());
  EXPECT_TRUE(glance->isVisible());
  const Qt::WindowFlags flags = glance->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_EQ(glance->parentWidget(), nullptr);  // not hidden with a minimised main window
  EXPECT_LE(glance->width(), 480);
  EXPECT_LE(glance->height(), 200);

  // The best option and the next two directional rows, as the main table ranks them.
  EXPECT_EQ(glance_rows(*glance), main_table_rows(*window.app, 3));
  EXPECT_EQ(glance->row_texts(0).at(0), QStringLiteral("15 m"));
  EXPECT_EQ(glance->row_texts(0).at(1), QStringLiteral("Tokyo (JA)"));
  // The best option in the best-option panel's colours, the others in their table rows' colours.
  EXPECT_GT(colour_share(*glance, *glance->row_frame(0), QColor(QStringLiteral("#163d52"))), 0.5);
  for (std::size_t index = 1; index < 3; ++index) {
    const int score = glance->rows().at(index).score;
    const QColor background(QString::fromUtf8(presentation::row_tag(score).background.data(),
                                              static_cast<qsizetype>(presentation::row_tag(score).background.size())));
    EXPECT_GT(colour_share(*glance, *glance->row_frame(index), background), 0.5) << index;
  }
  EXPECT_EQ(glance->state_line()->text().toStdString(), "Current observations available");
  EXPECT_EQ(glance->state_line()->palette().color(QPalette::WindowText).name().toStdString(), "#8ea0af");
  EXPECT_TRUE(glance->empty_note()->isHidden());

  // A refresh with New York far ahead: the glance follows without a click.
  SpotList spots = pair_spots(AmateurBand::M20, "new_york", 20);
  append(spots, pair_spots(AmateurBand::M15, "tokyo", 4));
  window.fixture.provider->spots = spots;
  window.fixture.provider->connection = "disconnected";
  window.app->refresh_data();
  EXPECT_EQ(glance_rows(*glance), main_table_rows(*window.app, 3));
  EXPECT_EQ(glance->row_texts(0).at(1), QStringLiteral("New York (W2)"));
  EXPECT_EQ(glance->rows().size(), 2U);
  EXPECT_TRUE(glance->row_frame(2)->isHidden());
  // Data that may be outdated is said in amber.
  EXPECT_EQ(glance->state_line()->text().toStdString(), "Connection interrupted; results may be outdated");
  EXPECT_EQ(glance->state_line()->palette().color(QPalette::WindowText).name().toStdString(), "#ffd080");

  // Nothing usable any more: one line says so, and that the data is old.
  window.fixture.provider->spots.clear();
  window.fixture.provider->connection.reset();
  window.app->refresh_data();
  EXPECT_TRUE(glance->rows().empty());
  EXPECT_FALSE(glance->empty_note()->isHidden());
  EXPECT_EQ(glance->state_line()->text().toStdString(), "No current usable observations; previous data is outdated");
  EXPECT_EQ(glance->state_line()->palette().color(QPalette::WindowText).name().toStdString(), "#ffd080");

  // A double click on it brings the main window back.
  window.app->showMinimized();
  const QPoint inside = glance->mapToGlobal(QPoint(20, 10));
  send_mouse(*glance, QEvent::MouseButtonDblClick, inside, Qt::LeftButton);
  EXPECT_FALSE(window.app->isMinimized());

  // The Tools entry closes it again.
  action->trigger();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.app->glance_window(), nullptr);
}

TEST(GlanceWindowTest, MovesByDraggingAndKeepsItsPlaceAcrossARestart) {
  const test::TemporaryDirectory folder;
  const QString settings_file = QString::fromStdString((folder.path() / "velmaro.ini").string());
  QPoint moved_to;
  {
    GlanceFixture window(tokyo_first(), settings_file);
    GlanceWindow* glance = window.app->open_glance_window();
    // First at the top right of the screen, clear of its edges.
    EXPECT_EQ(glance->pos(), QPoint(SCREEN.right() + 1 - 24 - glance->width(), 24));
    const QPoint grab = glance->mapToGlobal(QPoint(30, 8));
    drag(*glance, grab, grab + QPoint(-700, 350));
    moved_to = glance->pos();
    EXPECT_EQ(moved_to, QPoint(SCREEN.right() + 1 - 24 - glance->width() - 700, 24 + 350));

    // Closed by its own button: the place is kept, the Tools entry unticked.
    glance->close_button()->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.app->glance_window(), nullptr);
    EXPECT_FALSE(tools_action(*window.app, "glanceAction")->isChecked());
    EXPECT_EQ(window.app->open_glance_window()->pos(), moved_to);

    drag(*window.app->glance_window(), moved_to + QPoint(5, 5), moved_to + QPoint(105, 5));
    moved_to += QPoint(100, 0);
    // Set to open with the program; the program closes with the glance open.
    QAction* at_start = window.app->glance_at_start_action();
    ASSERT_NE(at_start, nullptr);
    EXPECT_FALSE(at_start->isChecked());
    at_start->trigger();
    window.app->close();
  }
  {
    QSettings settings(settings_file, QSettings::IniFormat);
    EXPECT_EQ(load_glance_at_start(settings), true);
  }
  // The next start opens it where it was.
  GlanceFixture window(tokyo_first(), settings_file);
  EXPECT_TRUE(window.app->glance_at_start_action()->isChecked());
  EXPECT_EQ(window.app->glance_window(), nullptr);
  window.app->open_remembered_windows();
  ASSERT_NE(window.app->glance_window(), nullptr);
  EXPECT_EQ(window.app->glance_window()->pos(), moved_to);
  EXPECT_FALSE(window.app->glance_window()->rows().empty());
  window.app->close_glance_window();

  // A place on a monitor that is gone comes back onto the screen there is.
  {
    QSettings settings(settings_file, QSettings::IniFormat);
    save_window_geometry(settings, GLANCE_WINDOW_GEOMETRY_KEY, QRect(5000, 3000, 400, 150));
  }
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const GlanceWindow* glance = window.app->open_glance_window();
  EXPECT_TRUE(SCREEN.contains(glance->frameGeometry()));
}

TEST(GlanceCommandLineTest, ScreenshotGlanceOption) {
  const auto parsed = parse_command_line({"velmaro", "--screenshot-glance", "glance.png", "--station", "rome"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_glance_file, "glance.png");
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_station_id, "rome");
  for (const QStringList& bad :
       {QStringList{"velmaro", "--screenshot-glance", ""},
        QStringList{"velmaro", "--screenshot-glance", "a.png", "--screenshot", "b.png"},
        QStringList{"velmaro", "--screenshot-glance", "a.png", "--screenshot-my-signal", "b"}}) {
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parse_command_line(bad))) << bad.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace velmaro::ui
