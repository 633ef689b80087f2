/*
 * Keeps a server running in step with a stored on/off setting and address, and publishes each
 * refresh to it as JSON. The constructor and apply() both end in start(), which replaces the
 * server and records the outcome as status text. A non-null server_ is what counts as serving, for
 * url() as well as for after_refresh(). The dialog holds no setting of its own: it reads the
 * service when built, hands changes to apply() and then shows the resulting status.
 */
#include "ui/local_service.hpp"

#include <utility>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "serve/verdict_server.hpp"
#include "station_control/station_control.hpp"
#include "ui/look.hpp"
#include "verdict/verdict.hpp"

namespace velmaro::ui {
namespace {

const QString GROUP = QStringLiteral("local_service");

QString to_q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// Keys absent from the file leave the defaults of LocalServiceSettings: off, with the built-in
// address. The stored address is not checked here; start() parses it and puts a failure into the
// status.
LocalService::LocalService(QString settings_file) : settings_file_(std::move(settings_file)) {
  QSettings store(settings_file_, QSettings::IniFormat);
  store.beginGroup(GROUP);
  settings_.enabled = store.value(QStringLiteral("enabled"), false).toBool();
  settings_.address = store.value(QStringLiteral("address"), to_q(settings_.address)).toString().toStdString();
  store.endGroup();
  start();
}

// Defined here because the header only forward-declares VerdictServer, and the unique_ptr needs
// the complete type to delete it.
LocalService::~LocalService() = default;

void LocalService::apply(const LocalServiceSettings& values) {
  QSettings store(settings_file_, QSettings::IniFormat);
  store.beginGroup(GROUP);
  store.setValue(QStringLiteral("enabled"), values.enabled);
  store.setValue(QStringLiteral("address"), to_q(values.address));
  store.endGroup();
  // Equal values skip the restart only if the server is in the wanted state. If an earlier start
  // failed, server_ is null while enabled is true, so saving the same values again retries.
  if (values == settings_ && (server_ != nullptr) == values.enabled) {
    return;
  }
  settings_ = values;
  start();
}

void LocalService::start() {
  server_.reset();  // stops the one before, so the same address can be bound again
  if (!settings_.enabled) {
    status_ = QStringLiteral("Off");
    return;
  }
  // An exception while parsing or constructing leaves server_ null, because the assignment comes
  // last. The reason then stays in status_ for the dialog to show.
  try {
    serve::ServeOptions options;
    options.address = serve::parse_serve_address(settings_.address);
    server_ = std::make_unique<serve::VerdictServer>(options);
    // url() reads server_, so the text can only be put together after the assignment.
    status_ = QStringLiteral("Serving at ") + url();
  } catch (const InvalidValueError& error) {
    status_ = QStringLiteral("Not serving: ") + QString::fromUtf8(error.what());
  } catch (const serve::ServeError& error) {
    status_ = QStringLiteral("Not serving: ") + QString::fromUtf8(error.what());
  }
  // Reached only with the service switched on, so being off is not logged as a failure.
  if (server_ == nullptr) {
    log::get("serve")->warn("The local JSON service is not serving: {}", status_.toStdString());
  }
}

QString LocalService::url() const {
  return server_ ? to_q(server_->url()) : QString();
}

void LocalService::set_watch_list(std::vector<presentation::WatchedPair> watch_list) {
  watcher_.set_watch_list(std::move(watch_list));
}

void LocalService::after_refresh(const StationLocation& station, const std::string& source_name, bool simulation,
                                 const DataState& state, const Instant& now,
                                 const std::vector<PropagationEvaluation>& ranked) {
  // The watcher follows every refresh, served or not, so switching on mid-run reports the same.
  const verdict::WatchedRefresh watched = verdict::watch_refresh(watcher_, ranked, state, now);
  if (!server_) {
    return;
  }
  // watched must be computed first: it supplies the active alerts here and the events below.
  const verdict::Refresh refresh{station, source_name,           simulation,           state, now,
                                 ranked,  watcher_.watch_list(), watched.active_alerts};
  std::vector<std::string> events;
  events.reserve(watched.events.size());
  for (const verdict::Event& event : watched.events) {
    // The events become finished JSON strings in the order the watcher gave them, and go out in
    // the same publish() call as the verdict.
    events.push_back(verdict::dump_json(verdict::event_to_json(event, station, state)));
  }
  server_->publish(verdict::dump_json(verdict::verdict_to_json(refresh)), events);
}

// The dialog deletes itself on closing, which turns the QPointer null, so the next call builds a
// new one from the current settings. While one is open it is brought forward with its edits kept,
// and `parent` has no effect.
LocalServiceDialog* LocalService::show_dialog(QWidget* parent) {
  if (dialog_.isNull()) {
    dialog_ = new LocalServiceDialog(*this, parent);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  return dialog_.data();
}

// Keeps a reference to the service, which therefore has to outlive the dialog.
LocalServiceDialog::LocalServiceDialog(LocalService& service, QWidget* parent)
    : QDialog(parent), service_(service), status_(new QLabel(service.status(), this)) {
  setObjectName(QStringLiteral("velmaroLocalServiceDialog"));
  setWindowTitle(QStringLiteral("Local JSON service"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setStyleSheet(QStringLiteral("QDialog#velmaroLocalServiceDialog { background: #111820; }"
                               "QLabel, QCheckBox { color: #eaf1f6; font-family: \"%1\"; font-size: 10pt; }"
                               "QLabel[velmaroStyle=\"DataStatus\"] { color: #ffd080; }"
                               "QLineEdit { background: #18242f; color: #eaf1f6; border: 1px solid #293846; "
                               "padding: 4px; font-family: \"%1\"; font-size: 10pt; }"
                               "QLineEdit:disabled { color: #6b7c8a; }")
                    .arg(ui_font_family()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  auto* intro = new QLabel(
      QStringLiteral("Velmaro can serve its verdict to other programs and to a browser: the current verdict as JSON "
                     "at /api/v1/verdict, every refresh and alert as events at /api/v1/events, and a page with the "
                     "tables at /."),
      this);
  intro->setWordWrap(true);
  set_named_style(*intro, "AboutBody");
  column->addWidget(intro);
  enabled_ = new QCheckBox(QStringLiteral("Serve the verdict"), this);
  enabled_->setChecked(service.settings().enabled);
  column->addWidget(enabled_);
  auto* form = new QFormLayout();
  address_ = new QLineEdit(to_q(service.settings().address), this);
  address_->setPlaceholderText(QStringLiteral("127.0.0.1:8073"));
  form->addRow(QStringLiteral("Address (host:port)"), address_);
  column->addLayout(form);
  auto* warning = new QLabel(
      QStringLiteral("There is no password and no encryption: anyone who reaches the address reads the verdict and "
                     "your station's position. 127.0.0.1 serves this computer only; name another address (such as "
                     "0.0.0.0:8073) only on a network you trust."),
      this);
  warning->setWordWrap(true);
  set_named_style(*warning, "AboutBody");
  column->addWidget(warning);
  status_->setWordWrap(true);
  // Selectable so that the served URL or an error text can be copied.
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  set_named_style(*status_, "DataStatus");
  column->addWidget(status_);
  column->addStretch(1);

  const auto follow = [this] { address_->setEnabled(enabled_->isChecked()); };
  // The check box was set before the connection exists, so the address field needs this first call
  // to match it.
  follow();
  connect(enabled_, &QCheckBox::toggled, this, follow);

  auto* buttons = new QHBoxLayout();
  auto* save_button = new QPushButton(QStringLiteral("Save"), this);
  // Without this, Enter in the address field would press one of the buttons, as a QDialog picks an
  // auto-default button for that key.
  save_button->setAutoDefault(false);
  auto* close_button = new QPushButton(QStringLiteral("Close"), this);
  close_button->setAutoDefault(false);
  buttons->addStretch(1);
  buttons->addWidget(save_button);
  buttons->addWidget(close_button);
  column->addLayout(buttons);
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  connect(save_button, &QPushButton::clicked, this, [this] { (void)save(); });
  resize(520, 320);
}

// Nothing is stored unless the address parses, and that holds with the box unchecked too, since
// the field is read even when disabled. True means the values were applied, not that the server
// runs: start() turns its failures into status text.
bool LocalServiceDialog::save() {
  LocalServiceSettings values;
  values.enabled = enabled_->isChecked();
  try {
    // Parsing and formatting again yields one uniform spelling, which is stored and then written
    // back to the field; spaces around the input are dropped first.
    values.address =
        station_control::address_text(serve::parse_serve_address(address_->text().trimmed().toStdString()));
  } catch (const InvalidValueError& error) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Local JSON service"),
                                QStringLiteral("Address: ") + QString::fromUtf8(error.what()), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), so save() reports false while the message is still
    // showing; the box frees itself when closed.
    box->open();
    return false;
  }
  service_.apply(values);
  address_->setText(to_q(values.address));
  // Read after apply(), which is where the status changes.
  status_->setText(service_.status());
  return true;
}

}  // namespace velmaro::ui
