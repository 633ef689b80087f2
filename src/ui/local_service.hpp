#pragma once
// The desktop side of the local JSON service: its setting (off unless switched on; 127.0.0.1, this
// computer only, unless the user names another address), kept in the settings file under
// [local_service], the server it starts, fed with every refresh, and Tools → "Local JSON service…".

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QString>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "presentation/alerts.hpp"
#include "service/service.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace velmaro::serve {
class VerdictServer;
}

namespace velmaro::ui {

struct LocalServiceSettings {
  bool enabled = false;
  std::string address{"127.0.0.1:8073"};
  friend bool operator==(const LocalServiceSettings&, const LocalServiceSettings&) = default;
};

class LocalServiceDialog;

class LocalService {
 public:
  // Reads the setting from `settings_file` and, when it is on, starts serving.
  explicit LocalService(QString settings_file);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;
  LocalService(LocalService&&) = delete;
  LocalService& operator=(LocalService&&) = delete;

  [[nodiscard]] const LocalServiceSettings& settings() const { return settings_; }
  // Stores the setting and starts, moves or stops the server; the status says how that went.
  void apply(const LocalServiceSettings& values);
  // "Off", "Serving at http://127.0.0.1:8073/" or why it could not start.
  [[nodiscard]] const QString& status() const { return status_; }
  // The served address's URL; empty while not serving.
  [[nodiscard]] QString url() const;

  // The alerts' watch list, so the service reports the same openings and closings as the window.
  void set_watch_list(std::vector<presentation::WatchedPair> watch_list);
  // Hands one refresh to the server (nothing while off); returns at once.
  void after_refresh(const StationLocation& station, const std::string& source_name, bool simulation,
                     const DataState& state, const Instant& now, const std::vector<PropagationEvaluation>& ranked);

  // The one dialog, opened (or raised) non-modal over `parent`.
  LocalServiceDialog* show_dialog(QWidget* parent);

 private:
  void start();

  QString settings_file_;
  LocalServiceSettings settings_;
  QString status_;
  std::unique_ptr<serve::VerdictServer> server_;
  presentation::AlertWatcher watcher_;
  QPointer<LocalServiceDialog> dialog_;
};

class LocalServiceDialog : public QDialog {
  Q_OBJECT

 public:
  LocalServiceDialog(LocalService& service, QWidget* parent);

  [[nodiscard]] QCheckBox* enabled() const { return enabled_; }
  [[nodiscard]] QLineEdit* address() const { return address_; }
  [[nodiscard]] QLabel* status() const { return status_; }
  // Checks the fields and applies them; false (with a message) for an address that is none.
  bool save();

 private:
  LocalService& service_;
  QCheckBox* enabled_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace velmaro::ui
