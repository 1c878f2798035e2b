/*
 * Builds PeerListItem rows from the core's peer table, node table and search results, and shows
 * them in windows that read them again on a one-second timer. The builders take copies first, the
 * trusted ids under the lists lock and the table records through for_each_record, and only then
 * build rows. Every list goes through connect_peer_actions, which passes menu choices and double
 * clicks on to the main window. Nothing is read while the telephone is not running.
 */
#include "app/peer_windows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "app/contact_actions.h"
#include "app/info_record.h"
#include "app/main_window.h"
#include "app/texts.h"
#include "net/node_table.h"
#include "net/udp_node.h"
#include "platform/log.h"
#include "runtime/name_match.h"
#include "runtime/telephone.h"
#include "store/stored_lists.h"

namespace olm {
namespace {

constexpr int kRefreshMs = 1000;
constexpr int kMaxFindText = 223;

// Collects the ids of contacts marked trust while the lists' lock is held, and returns a copy so
// callers can test membership without the lock.
std::vector<NodeId> trusted_contacts(Telephone& telephone) {
  return telephone.lists().with_lock([](StoredLists::Lists& l) {
    std::vector<NodeId> ids;
    for (const Contact& c : l.contacts)
      if (c.trust) ids.push_back(c.address.id);
    return ids;
  });
}

bool contains(const std::vector<NodeId>& ids, const NodeId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

QString shown_name(const std::u16string& announced) {
  return announced.empty() ? QStringLiteral("<unknown>") : qt_text(announced);
}

PeerListItem peer_item(const PeerListRow& peer, const std::vector<NodeId>& trusted) {
  return PeerListItem{shown_name(peer.name), peer.address, contains(trusted, peer.address.id) ? 0 : 2, false};
}

// Icon 0 is trusted with a nonzero status from the node, 1 is trusted with status 0, and 2 is
// anyone else. peer_item never gives 1.
PeerListItem node_item(Telephone& telephone, const PeerAddress& node, const std::vector<NodeId>& trusted) {
  int icon = 2;
  if (contains(trusted, node.id)) icon = telephone.node().status(node.id) != 0 ? 0 : 1;
  return PeerListItem{shown_name(telephone.node().name(node)), node, icon, false};
}

std::vector<std::pair<int, PeerAddress>> table_nodes(Telephone& telephone) {
  std::vector<std::pair<int, PeerAddress>> nodes;
  telephone.table().for_each_record([&](int bucket, const NodeRecord& r) { nodes.emplace_back(bucket, r.node); });
  return nodes;
}

}  // namespace

std::vector<PeerListItem> network_rows(Telephone& telephone) {
  std::vector<PeerListItem> items;
  if (!telephone.running()) return items;
  const std::vector<NodeId> trusted = trusted_contacts(telephone);
  for (const PeerListRow& peer : telephone.node().peer_snapshots()) items.push_back(peer_item(peer, trusted));
  return items;
}

// Emits 256 headings, each followed by the nodes of its bucket, walking the node list once with
// next. This needs the buckets in ascending order within 0..255: buckets [0, 0, 3] give Group 0,
// two nodes, Group 1, Group 2, Group 3, one node, and then the remaining headings.
std::vector<PeerListItem> node_table_rows(Telephone& telephone) {
  std::vector<PeerListItem> items;
  if (!telephone.running()) return items;
  const std::vector<NodeId> trusted = trusted_contacts(telephone);
  const auto nodes = table_nodes(telephone);  // bucket order, each bucket in its own order
  size_t next = 0;
  for (int j = 0; j < 256; ++j) {
    items.push_back(PeerListItem{QStringLiteral("Group %1").arg(j), {}, -1, true});
    for (; next < nodes.size() && nodes[next].first == j; ++next) items.push_back(node_item(telephone, nodes[next].second, trusted));
  }
  return items;
}

void connect_peer_actions(PeerListView* list, Telephone& telephone, MainWindow* main) {
  // menu.exec runs a nested event loop, so the running check is made after the user has chosen.
  // With main null, Add still stores the peer and Ping still pings, but Send file and Info do
  // nothing.
  QObject::connect(list, &PeerListView::menu_requested, list, [list, &telephone, main](PeerAddress peer, QPoint at) {
    QMenu menu(list);
    QAction* add = menu.addAction(QObject::tr("Add to favorite list"));
    QAction* send = menu.addAction(QObject::tr("Send file"));
    QAction* ping = menu.addAction(QObject::tr("Ping"));
    QAction* info = menu.addAction(QObject::tr("Info"));
    QAction* chosen = menu.exec(at);
    if (!chosen || !telephone.running()) return;
    if (chosen == add) {
      add_peer_to_contacts(telephone, peer);
      if (main) main->refresh();
    } else if (chosen == send) {
      if (main) main->run_contact_command(ContactCommand::send_file, peer);
    } else if (chosen == ping) {
      telephone.table().contact_ping(peer);
    } else if (chosen == info) {
      if (main) main->open_info(info_for_peer(telephone, peer));
    }
  });
  QObject::connect(list, &PeerListView::call_requested, list, [main](PeerAddress peer) {
    if (main) main->open_call_for(peer);
  });
}

// refresh is not called here, because rows() is pure virtual while this constructor runs; the list
// fills at the first tick, one second later.
PeerListWindow::PeerListWindow(Telephone& telephone, MainWindow* main, const QString& title)
    : QWidget(nullptr, Qt::Window), telephone_(telephone), list_(new PeerListView(this)) {
  setWindowTitle(title);
  setMinimumSize(400, 300);
  resize(960, 420);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list_);
  connect_peer_actions(list_, telephone, main);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &PeerListWindow::refresh);
  timer_.start();
}

void PeerListWindow::refresh() {
  if (!telephone_.running()) return;
  list_->show_items(rows());
}

NetworkWindow::NetworkWindow(Telephone& telephone, MainWindow* main) : PeerListWindow(telephone, main, tr("Network")) {
  setObjectName("network_window");
}

NodeTableWindow::NodeTableWindow(Telephone& telephone, MainWindow* main) : PeerListWindow(telephone, main, tr("Kademlia")) {
  setObjectName("kademlia_window");
}

// It refreshes at once, and before any search every peer in the peer table is listed, because an
// empty search text matches every name.
FindDialog::FindDialog(Telephone& telephone, MainWindow* main)
    : QDialog(nullptr), telephone_(telephone), text_(new QLineEdit(this)), list_(new PeerListView(this)) {
  setObjectName("find_dialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(tr("Find user"));
  setMinimumSize(400, 300);
  resize(960, 420);
  text_->setMaxLength(kMaxFindText);
  auto* find_button = new QPushButton(tr("Find"), this);
  find_button->setDefault(true);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("Type user name or ID"), this));
  top->addWidget(text_, 1);
  top->addWidget(find_button);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  connect(find_button, &QPushButton::clicked, this, &FindDialog::find);
  connect_peer_actions(list_, telephone, main);
  timer_.setInterval(kRefreshMs);
  connect(&timer_, &QTimer::timeout, this, &FindDialog::refresh);
  timer_.start();
  refresh();
}

// Clears the name and identifier criteria and asks the core to look the peer up. It searches by
// identifier when the trimmed text parses as one, then by address when the text is four
// dot-separated numbers, and by name otherwise, so identifier text also goes to the name search.
void FindDialog::find() {
  if (!telephone_.running()) return;
  const QString text = text_->text().left(kMaxFindText);
  str_ = u16_text(text);
  id_.reset();
  log("Find", text.toStdString());
  PeerAddress found;
  if (const std::optional<NodeId> id = parse_node_id(text.trimmed())) {
    id_ = *id;
    log("Find", "User ID typed");
    if (telephone_.find_node(*id, found)) log("Find", "User found");
  }
  static const QRegularExpression address(QStringLiteral("^\\s*\\d+\\.\\d+\\.\\d+\\.\\d+\\s*$"));
  if (address.match(text).hasMatch()) {
    ip_ = parse_ip(text.trimmed());
    log("Find", "User IP typed");
    if (telephone_.table().find_node_by_address(*ip_, found)) log("Find", "User found");
  } else {
    log("Find", "User name typed");
    if (telephone_.search_user(str_)) log("Find", "User found");
  }
  refresh();
}

// An address criterion wins over an identifier, and an identifier wins over the name. Table nodes
// are added only after an identifier search, when they match that identifier or the address.
std::vector<PeerListItem> FindDialog::rows() {
  std::vector<PeerListItem> items;
  const std::vector<NodeId> trusted = trusted_contacts(telephone_);
  for (const PeerListRow& peer : telephone_.node().peer_snapshots()) {
    bool match;
    if (ip_) match = peer.address.ip == *ip_;
    else if (id_) match = peer.address.id == *id_;
    else match = str_.empty() || name_matches(str_, u16_text(shown_name(peer.name)));
    if (match) items.push_back(peer_item(peer, trusted));
  }
  if (id_) {
    for (const auto& [bucket, node] : table_nodes(telephone_))
      if (node.id == *id_ || (ip_ && node.ip == *ip_)) items.push_back(node_item(telephone_, node, trusted));
  }
  return items;
}

void FindDialog::refresh() {
  if (!telephone_.running()) return;
  list_->show_items(rows());
}

}  // namespace olm
