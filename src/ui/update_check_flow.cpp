/*
 * Runs an update check on a worker thread and reports its outcome on the GUI thread in a message
 * box. start() gives the worker a result slot that both sides own; poll() looks into it from a
 * single-shot timer and re-arms that timer until an outcome is there. show_outcome() then picks a
 * warning, a yes/no question or a plain notice. Both hooks must be filled before start(), which
 * the constructor does through set_hooks().
 */
#include "ui/update_check_flow.hpp"

#include <exception>

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/logging.hpp"

namespace velmaro::ui {
namespace {

// The length is passed along because a string_view need not end in a null character.
QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

update::UpdateCheckResult check_product_page(std::string_view installed, std::function<bool()> cancelled) {
  update::UpdateCheckOptions options;
  options.cancelled = std::move(cancelled);
  return update::check_for_update(installed, options);
}

void open_download_page() {
  try {
    if (!QDesktopServices::openUrl(QUrl(to_qstring(PRODUCT_URL)))) {
      log::get("update")->warn("Could not open download page: no browser opened {}", PRODUCT_URL);
    }
  } catch (const std::exception& error) {
    log::get("update")->warn("Could not open download page: {}", error.what());
  }
}

}  // namespace

std::string update_available_text(std::string_view installed, std::string_view available) {
  return fmt::format("Installed: {}\nAvailable: {}\n\nOpen the download page?", installed, available);
}

std::string no_newer_version_text(std::string_view installed, std::string_view website) {
  return fmt::format("No newer version found.\nInstalled: {}\nWebsite: {}", installed, website);
}

void MessageBoxUpdateMessages::warning(QWidget& owner, const QString& title, const QString& text) {
  QMessageBox::warning(&owner, title, text);
}

void MessageBoxUpdateMessages::information(QWidget& owner, const QString& title, const QString& text) {
  QMessageBox::information(&owner, title, text);
}

bool MessageBoxUpdateMessages::ask_yes_no(QWidget& owner, const QString& title, const QString& text) {
  return QMessageBox::question(&owner, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void UpdateCheckFlow::ResultSlot::put(Outcome outcome) {
  const std::lock_guard lock(mutex_);
  entry_ = std::move(outcome);
}

std::optional<UpdateCheckFlow::Outcome> UpdateCheckFlow::ResultSlot::take() {
  const std::lock_guard lock(mutex_);
  std::optional<Outcome> entry = std::move(entry_);
  // A moved-from optional still holds a value, so the reset is what makes a second take() come
  // back empty.
  entry_.reset();
  return entry;
}

UpdateCheckFlow::UpdateCheckFlow(QWidget& owner, UpdateCheckHooks hooks) : owner_(owner) {
  set_hooks(std::move(hooks));
  // Single-shot, so no tick arrives while a modal box from show_outcome() runs its own event loop;
  // poll() re-arms it only for an empty slot.
  poll_timer_.setSingleShot(true);
  poll_timer_.setInterval(UPDATE_POLL_INTERVAL_MS);
  QObject::connect(&poll_timer_, &QTimer::timeout, &poll_timer_, [this] { poll(); });
}

UpdateCheckFlow::~UpdateCheckFlow() {
  cancel();
  (void)worker_.stop_and_join(std::chrono::seconds(1));
}

// Empty hooks get their defaults here, so later code calls them untested. start() copies check
// into the worker, so a new one applies from the next start; messages is read when the outcome is
// shown.
void UpdateCheckFlow::set_hooks(UpdateCheckHooks hooks) {
  hooks_ = std::move(hooks);
  if (!hooks_.check) {
    hooks_.check = check_product_page;
  }
  if (!hooks_.messages) {
    hooks_.messages = std::make_shared<MessageBoxUpdateMessages>();
  }
}

void UpdateCheckFlow::start() {
  if (update_in_progress_) {
    return;
  }
  update_in_progress_ = true;
  // A fresh slot per check, so a result from an earlier worker cannot be taken for this one's.
  slot_ = std::make_shared<ResultSlot>();
  // The worker gets its own copies: it may outlive this window.
  worker_ = BackgroundThread("update-check",
                             [slot = slot_, check = hooks_.check, logger = log::get("update")](const StopSignal& stop) {
                               Outcome outcome;
                               try {
                                 outcome.result = check(PROGRAM_VERSION, [&stop] { return stop.requested(); });
                               } catch (const std::exception& error) {
                                 outcome.error = error.what();
                               } catch (...) {
                                 outcome.error = "unknown error";
                               }
                               // A check abandoned because the window closed is no failure worth a warning.
                               if (!outcome.result && !stop.requested()) {
                                 logger->warn("Update check failed: {}", outcome.error);
                               }
                               // Put on success and failure alike: poll() would otherwise keep
                               // re-arming and update_in_progress_ would stay set.
                               slot->put(std::move(outcome));
                             });
  poll_timer_.start();
}

void UpdateCheckFlow::cancel() {
  poll_timer_.stop();
  worker_.request_stop();
}

void UpdateCheckFlow::poll() {
  std::optional<Outcome> outcome = slot_->take();
  if (!outcome) {
    poll_timer_.start();
    return;
  }
  // Cleared before the box opens: its nested event loop can deliver another start(), which then
  // replaces slot_, while the outcome shown here is a local copy.
  update_in_progress_ = false;
  show_outcome(*outcome);
}

void UpdateCheckFlow::show_outcome(const Outcome& outcome) {
  // The exception's text is not shown; the user gets one general message.
  if (!outcome.result) {
    hooks_.messages->warning(owner_, to_qstring(CHECK_FOR_UPDATES_TITLE), to_qstring(UPDATE_UNAVAILABLE_TEXT));
    return;
  }
  if (outcome.result->newer) {
    if (hooks_.messages->ask_yes_no(
            owner_, to_qstring(UPDATE_AVAILABLE_TITLE),
            QString::fromStdString(update_available_text(PROGRAM_VERSION, outcome.result->version)))) {
      open_download_page();
    }
    return;
  }
  hooks_.messages->information(owner_, to_qstring(CHECK_FOR_UPDATES_TITLE),
                               QString::fromStdString(no_newer_version_text(PROGRAM_VERSION, outcome.result->version)));
}

}  // namespace velmaro::ui
