// "Downloads": the received files, newest first, with Open, Show in folder, Delete and Delete All.
#pragma once

#include <QListWidget>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

namespace olm {

class Telephone;

class DownloadsWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadsWindow(Telephone& telephone);
  void refresh();
  QListWidget* list() const { return list_; }
  QSize sizeHint() const override { return QSize(480, 360); }

  // The menu's actions on item k (nothing when there is no record k); each refreshes afterwards.
  void open_item(int k);
  void show_in_folder(int k);
  void delete_item(int k);
  void delete_all();
  // Where files and folders go: by default the desktop (QDesktopServices, the file manager over
  // D-Bus); tests record them instead. `select` is set for "Show in folder".
  void set_desktop(std::function<void(const QUrl& url, bool select)> desktop) { desktop_ = std::move(desktop); }
  // What the last Open showed instead of running the file (empty when it was opened).
  QString last_refusal() const { return last_refusal_; }

 private:
  std::optional<std::filesystem::path> path_at(int k);
  void show_menu(const QPoint& pos);

  Telephone& telephone_;
  QListWidget* list_;
  QString last_refusal_;
  std::function<void(const QUrl&, bool)> desktop_;
};

}  // namespace olm
