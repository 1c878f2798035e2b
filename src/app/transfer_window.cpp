/*
 * Shows one transfer in a dialog that deletes itself and rereads the engine's snapshot for its id
 * on each redraw. A redraw comes from the window's own timer or from outside callers. reject and
 * transfer_removed both set gone_, stop the timer and schedule deletion; after that, redraw,
 * save_as and a second close do nothing. last_ keeps the newest snapshot read, and open_folder
 * works from it without asking the engine again.
 */
#include "app/transfer_window.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/texts.h"
#include "runtime/telephone.h"
#include "transfer/progress_text.h"
#include "transfer/save_path.h"
#include "transfer/transfer_engine.h"

namespace olm {

namespace {

// Both helpers convert through QFile's local 8-bit file name encoding, the same one send_file uses
// for the file it sends.
QString qt_path(const std::filesystem::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.native())); }
std::filesystem::path std_path(const QString& p) { return std::filesystem::path(QFile::encodeName(p).toStdString()); }

std::optional<std::filesystem::path> ask_target(QWidget* parent, const std::filesystem::path& proposed) {
  // The save dialog asks before an existing file is chosen.
  const QString chosen =
      QFileDialog::getSaveFileName(parent, QStringLiteral("Save As"), qt_path(proposed), QStringLiteral("*.*"));
  // An empty name is how the dialog reports Cancel; it becomes nullopt, which makes save_as reject
  // the transfer.
  if (chosen.isEmpty()) return std::nullopt;
  return std_path(chosen);
}

}  // namespace

TransferWindow::TransferWindow(Telephone& telephone, TransferId id, const std::u16string& name,
                               TransferWindowOptions options)
    : telephone_(telephone), id_(id), options_(std::move(options)) {
  setObjectName("transfer_window");
  // With this flag a plain close also deletes the dialog; reject and transfer_removed schedule the
  // deletion themselves.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qt_text(name));
  text_ = new QLabel(QStringLiteral("Transfering file"), this);
  text_->setObjectName("text");
  text_->setMinimumWidth(440);
  text_->setWordWrap(true);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("progress");
  bar_->setTextVisible(false);
  bar_->setRange(0, 0);  // marquee until the transfer runs
  save_as_ = new QPushButton(QStringLiteral("Save As..."), this);
  save_as_->setObjectName("save_as");
  open_folder_ = new QPushButton(QStringLiteral("Open folder"), this);
  open_folder_->setObjectName("open_folder");
  // Only redraw shows it, once an incoming transfer has finished.
  open_folder_->hide();
  close_ = new QPushButton(QStringLiteral("Cancel"), this);
  close_->setObjectName("cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save_as_);
  buttons->addWidget(open_folder_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(bar_);
  layout->addLayout(buttons);

  connect(save_as_, &QPushButton::clicked, this, [this] { save_as(); });
  connect(open_folder_, &QPushButton::clicked, this, [this] { open_folder(); });
  connect(close_, &QPushButton::clicked, this, [this] { reject(); });
  // Fills the view from the engine at once, so the placeholder text stays only while no snapshot
  // exists.
  redraw();
  // A zero period starts no timer, so the window changes only when redraw() is called from
  // outside.
  if (options_.redraw_period.count() > 0) {
    timer_.setInterval(int(options_.redraw_period.count()));
    connect(&timer_, &QTimer::timeout, this, [this] { redraw(); });
    timer_.start();
  }
}

TransferWindow::~TransferWindow() { timer_.stop(); }

void TransferWindow::redraw() {
  // Once gone, after the telephone stops, or when no snapshot exists, the view keeps what it last
  // drew.
  if (gone_ || !telephone_.running()) return;
  const auto s = telephone_.transfers().snapshot(id_);
  if (!s) return;
  last_ = s;
  text_->setText(qt_text(transfer_status_text(*s)));
  save_as_->setVisible(s->state == TransferState::offered);
  open_folder_->setVisible(s->incoming && s->state == TransferState::finished);
  close_->setText(QString::fromLatin1(transfer_close_button_text(*s)));
  const int percent = transfer_progress_percent(*s);
  // A negative percent puts the bar back in its busy form; otherwise 0..100 is shown.
  if (percent < 0) {
    bar_->setRange(0, 0);
  } else {
    bar_->setRange(0, 100);
    bar_->setValue(percent);
  }
}

void TransferWindow::save_as() {
  if (gone_ || !telephone_.running()) return;
  // Read again because the click may come after the offer was accepted, cancelled or removed.
  const auto s = telephone_.transfers().snapshot(id_);
  if (!s || s->state != TransferState::offered) return;
  const std::filesystem::path proposed = default_save_path(telephone_.settings().download_folder, s->name);
  const auto target = options_.choose_target ? options_.choose_target(this, proposed) : ask_target(this, proposed);
  if (!target) {
    // Cancelling the question cancels the whole transfer and closes the window.
    reject();
    return;
  }
  std::error_code ec;
  // The error_code form does not throw; if the check fails, exists is false and the file is not
  // marked for replacement.
  const bool replace = std::filesystem::exists(*target, ec);
  // On failure the engine has said "Can't create file" and the offer still waits.
  telephone_.transfers().accept(id_, *target, replace);
  redraw();
}

void TransferWindow::reject() {
  if (gone_) return;
  // Set first, so a second reject from Escape, the button or the close box returns at once.
  gone_ = true;
  timer_.stop();
  if (telephone_.running()) telephone_.transfers().cancel(id_);
  hide();
  // Deletion waits for the event loop, so the window still exists while the calling slot finishes.
  deleteLater();
}

void TransferWindow::transfer_removed() {
  if (gone_) return;
  gone_ = true;
  timer_.stop();
  hide();
  deleteLater();
}

void TransferWindow::open_folder() {
  // Works from the last drawn snapshot, so the finished state must have been drawn at least once.
  if (!last_ || !last_->incoming || last_->state != TransferState::finished) return;
  // The snapshot's name is taken as the received file's full path; its parent is the folder for
  // the fallback.
  const QString file = qt_path(std::filesystem::path(last_->name));
  const QUrl folder = QUrl::fromLocalFile(qt_path(std::filesystem::path(last_->name).parent_path()));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URLs and a startup id, sent here empty.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // The watcher belongs to the application and the lambda copies the folder URL, so the answer is
  // still handled after the window is gone. The call gives up after 3000 ms.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
    if (QDBusPendingReply<>(*w).isError()) QDesktopServices::openUrl(folder);  // no file manager answers
    w->deleteLater();
  });
}

QString TransferWindow::text() const { return text_->text(); }

}  // namespace olm
