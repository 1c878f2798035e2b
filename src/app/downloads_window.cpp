/*
 * A window listing the stored download records by file name, kept in step with the stored list by
 * position. Every action works on record k, which is the row number, and ends with refresh.
 * refresh rewrites the rows from a copy of the names taken under the lock. Open refuses any file
 * for which code_reason gives a reason and shows it in its folder instead. Opening and showing go
 * through the injected desktop function when one is set, and otherwise through QDesktopServices
 * and the file manager's D-Bus interface.
 */
#include "app/downloads_window.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>
#include <QVBoxLayout>

#include "app/open_policy.h"
#include "app/texts.h"
#include "runtime/telephone.h"
#include "store/stored_lists.h"

namespace olm {
namespace {

// The part after the last separator, the whole path when there is none.
QString file_part(const std::u16string& path) {
  // For example, a/b/c.txt gives c.txt. A record without a path shows as an empty name.
  const size_t cut = path.find_last_of(u"/\\");
  return qt_text(cut == std::u16string::npos ? path : path.substr(cut + 1));
}

}  // namespace

DownloadsWindow::DownloadsWindow(Telephone& telephone)
    : QWidget(nullptr, Qt::Window), telephone_(telephone), list_(new QListWidget(this)) {
  setObjectName("downloads_window");
  setWindowTitle(tr("Downloads"));
  setMinimumSize(400, 300);
  resize(480, 360);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  connect(list_, &QWidget::customContextMenuRequested, this, &DownloadsWindow::show_menu);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { open_item(list_->row(item)); });
}

void DownloadsWindow::refresh() {
  // The selection is remembered by row number, so it stays on the same position even when records
  // were added or removed.
  const int selected = list_->currentRow();
  const std::vector<QString> names = telephone_.lists().with_lock([](StoredLists::Lists& l) {
    std::vector<QString> out;
    out.reserve(l.downloads.size());
    for (const DownloadRecord& d : l.downloads) out.push_back(file_part(d.path.value_or(u"")));
    return out;
  });
  // Repaints are held off until all rows are written. Existing items are reused by position, and
  // surplus items are deleted from the end.
  list_->setUpdatesEnabled(false);
  for (size_t k = 0; k < names.size(); ++k) {
    QListWidgetItem* item = list_->item(int(k));
    if (!item) list_->addItem(names[k]);
    else if (item->text() != names[k]) item->setText(names[k]);
  }
  while (list_->count() > int(names.size())) delete list_->takeItem(list_->count() - 1);
  if (selected >= 0 && selected < list_->count()) list_->setCurrentRow(selected);
  list_->setUpdatesEnabled(true);
}

std::optional<std::filesystem::path> DownloadsWindow::path_at(int k) {
  if (k < 0) return std::nullopt;
  const std::optional<DownloadRecord> record = telephone_.lists().download_at(size_t(k));
  // An out-of-range k, a record without a path and an empty path all give nothing, so callers act
  // only on real file paths.
  if (!record || !record->path || record->path->empty()) return std::nullopt;
  return std::filesystem::path(qt_text(*record->path).toStdString());
}

void DownloadsWindow::open_item(int k) {
  last_refusal_.clear();
  if (const auto path = path_at(k)) {
    const std::string reason = code_reason(*path);
    // An empty reason means the file may be opened. select=false asks the desktop function to open
    // the file rather than show it.
    if (reason.empty()) {
      const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path->string()));
      if (desktop_) desktop_(url, false);
      else QDesktopServices::openUrl(url);
    } else {
      // A received file never becomes a program: it is only shown where it lies.
      last_refusal_ = QString::fromStdString(reason) + tr(" It is shown in its folder instead of being opened.");
      show_in_folder(k);
      // The box is opened non-modally and deleted when closed, so the refusal does not block the
      // window.
      QMessageBox* box = new QMessageBox(QMessageBox::Information, tr("Downloads"), last_refusal_, QMessageBox::Ok, this);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    }
  }
  refresh();
}

void DownloadsWindow::show_in_folder(int k) {
  if (const auto path = path_at(k)) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path->string()));
    if (desktop_) {
      desktop_(url, true);
      refresh();
      return;
    }
    const QString file = url.toString();
    // The file manager selects the file; without one, the folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes the list of file URIs and a startup id, which is left empty here.
    call << QStringList{file} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    // Any error reply, or the two-second timeout, falls back to opening the containing folder.
    if (reply.type() != QDBusMessage::ReplyMessage)
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path->parent_path().string())));
  }
  refresh();
}

void DownloadsWindow::delete_item(int k) {
  if (k >= 0) telephone_.lists().remove_download_at(size_t(k));
  refresh();
}

void DownloadsWindow::delete_all() {
  telephone_.lists().remove_all_downloads();
  refresh();
}

void DownloadsWindow::show_menu(const QPoint& pos) {
  QListWidgetItem* item = list_->itemAt(pos);
  // With no item under the cursor, k is -1. Open, Show in folder and Delete then do nothing but
  // refresh, while Delete All still works.
  const int k = item ? list_->row(item) : -1;
  QMenu menu(this);
  QAction* open = menu.addAction(tr("Open"));
  QAction* folder = menu.addAction(tr("Show in folder"));
  QAction* remove = menu.addAction(tr("Delete"));
  QAction* remove_all = menu.addAction(tr("Delete All"));
  QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(pos));
  if (chosen == open) open_item(k);
  else if (chosen == folder) show_in_folder(k);
  else if (chosen == remove) delete_item(k);
  else if (chosen == remove_all) delete_all();
  else refresh();
}

}  // namespace olm
