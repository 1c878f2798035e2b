/*
 * Shows log rows in a three-column list, one top-level item per row. It scrolls to follow new rows
 * only when the view was already at the bottom.
 */
#include "app/log_window.h"

#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/texts.h"

namespace olm {

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(tr("Log"));
  list_ = new QTreeWidget(this);
  list_->setObjectName("log_list");
  list_->setColumnCount(3);
  list_->setHeaderLabels({tr("Time"), tr("Source"), tr("Message")});
  list_->setColumnWidth(0, 150);
  list_->setColumnWidth(1, 120);  // "Key & Password" whole
  list_->setColumnWidth(2, 800);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  setMinimumSize(640, 240);
  resize(900, 320);
}

void LogWindow::add_row(const LogRow& row) {
  QScrollBar* bar = list_->verticalScrollBar();
  // This is checked before the item is added, because the new row raises the maximum; a check made
  // afterwards would never find the view at the end.
  const bool at_end = bar->value() == bar->maximum();
  auto* item = new QTreeWidgetItem(list_);
  item->setText(0, qt_text(row.time));
  item->setText(1, qt_text(row.source));
  item->setText(2, qt_text(row.message));
  // A user who has scrolled up to read older rows is left where they are.
  if (at_end) list_->scrollToBottom();
}

int LogWindow::row_count() const { return list_->topLevelItemCount(); }

}  // namespace olm
