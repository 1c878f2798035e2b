// The log window ("Log"): every row logged during the run, "Time", "Source", "Message". Created
// hidden at start-up; its close box hides it.
#pragma once

#include <QWidget>

#include "platform/log.h"

class QTreeWidget;

namespace olm {

class LogWindow final : public QWidget {
  Q_OBJECT

 public:
  explicit LogWindow(QWidget* parent = nullptr);
  void add_row(const LogRow& row);
  int row_count() const;
  QTreeWidget* list() const { return list_; }

 private:
  QTreeWidget* list_;
};

}  // namespace olm
