#pragma once
// The manual update check of the main window: Help > "Check for updates" starts one worker thread
// ("update-check") that reads the product page; the GUI thread polls the worker's one-slot result
// every 100 ms and shows one message box. The GUI thread never waits on the network.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QTimer>

#include "core/background_thread.hpp"
#include "update/update_check.hpp"

class QWidget;

namespace velmaro::ui {

inline constexpr std::string_view CHECK_FOR_UPDATES_TITLE = "Check for updates";
inline constexpr std::string_view UPDATE_AVAILABLE_TITLE = "Update available";
inline constexpr std::string_view UPDATE_UNAVAILABLE_TEXT = "Update check unavailable. Please try again later.";
inline constexpr int UPDATE_POLL_INTERVAL_MS = 100;

// "Installed: 0.9.4\nAvailable: 1.0.0\n\nOpen the download page?"
[[nodiscard]] std::string update_available_text(std::string_view installed, std::string_view available);
// "No newer version found.\nInstalled: 0.9.4\nWebsite: 0.9.4"
[[nodiscard]] std::string no_newer_version_text(std::string_view installed, std::string_view website);

// The three message boxes of the check, owned by the main window; tests put in their own.
class UpdateMessages {
 public:
  UpdateMessages() = default;
  virtual ~UpdateMessages() = default;
  UpdateMessages(const UpdateMessages&) = delete;
  UpdateMessages& operator=(const UpdateMessages&) = delete;
  UpdateMessages(UpdateMessages&&) = delete;
  UpdateMessages& operator=(UpdateMessages&&) = delete;

  virtual void warning(QWidget& owner, const QString& title, const QString& text) = 0;
  virtual void information(QWidget& owner, const QString& title, const QString& text) = 0;
  // A yes/no question; true for yes.
  virtual bool ask_yes_no(QWidget& owner, const QString& title, const QString& text) = 0;
};

// Modal QMessageBox boxes.
class MessageBoxUpdateMessages final : public UpdateMessages {
 public:
  void warning(QWidget& owner, const QString& title, const QString& text) override;
  void information(QWidget& owner, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget& owner, const QString& title, const QString& text) override;
};

// What the flow calls; a member left empty takes the program's own: check_for_update on
// PRODUCT_URL, and message boxes.
struct UpdateCheckHooks {
  // Runs on the worker thread; `cancelled` turns true when the window closes.
  std::function<update::UpdateCheckResult(std::string_view installed, std::function<bool()> cancelled)> check;
  std::shared_ptr<UpdateMessages> messages;
};

class UpdateCheckFlow {
 public:
  explicit UpdateCheckFlow(QWidget& owner, UpdateCheckHooks hooks = {});
  // Abandons a running check: asks it to stop and waits at most one second for it, then lets it
  // run on alone (it owns everything it touches).
  ~UpdateCheckFlow();
  UpdateCheckFlow(const UpdateCheckFlow&) = delete;
  UpdateCheckFlow& operator=(const UpdateCheckFlow&) = delete;
  UpdateCheckFlow(UpdateCheckFlow&&) = delete;
  UpdateCheckFlow& operator=(UpdateCheckFlow&&) = delete;

  void set_hooks(UpdateCheckHooks hooks);
  // Starts one check unless one is running (a request meanwhile is ignored without a message).
  void start();
  // The window closes: no message will be shown, and a running check is asked to stop.
  void cancel();
  [[nodiscard]] bool in_progress() const { return update_in_progress_; }
  [[nodiscard]] bool polling() const { return poll_timer_.isActive(); }

 private:
  // The worker's single entry: a result or the failure's message.
  struct Outcome {
    std::optional<update::UpdateCheckResult> result;
    std::string error;
  };
  class ResultSlot {
   public:
    void put(Outcome outcome);
    // Without waiting; empty while the worker runs.
    [[nodiscard]] std::optional<Outcome> take();

   private:
    std::mutex mutex_;
    std::optional<Outcome> entry_;
  };

  void poll();
  void show_outcome(const Outcome& outcome);

  QWidget& owner_;
  UpdateCheckHooks hooks_;
  bool update_in_progress_ = false;
  std::shared_ptr<ResultSlot> slot_;
  QTimer poll_timer_;
  BackgroundThread worker_;
};

}  // namespace velmaro::ui
