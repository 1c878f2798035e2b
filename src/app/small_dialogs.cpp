/*
 * Builds the small dialogs: About, Connect to IP:port, User Info, Connection Request and Rename.
 * Value rows use selectable labels with object names, which InfoWindow::field later finds by name.
 * InfoWindow and ConnectionRequestDialog delete themselves on close. The other dialogs are read by
 * their owner through address() or new_name() after they are accepted.
 */
#include "app/small_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/app_icons.h"
#include "app/texts.h"

namespace olm {

namespace {

// The object name lets field() and other callers find this label by name with findChild.
QLabel* value_label(QWidget* parent, const QString& text, const char* name) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

}  // namespace

// --- About ------------------------------------------------------------------------------------

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About"));
  auto* picture = new QLabel(this);
  picture->setPixmap(app_picture(128));
  picture->setFixedSize(128, 128);
  text_ = new QTextEdit(this);
  text_->setReadOnly(true);
  // The first line is read as Latin-1, and only the description after it goes through tr().
  text_->setPlainText(QString::fromLatin1(kAboutFirstLine) +
                      tr("\n\nA telephone from person to person: encrypted voice calls, chat and file "
                         "transfer over the internet, with no server in between.\n\n"
                         "Every user is known by the fingerprint of a key of his own; peers find each "
                         "other through a distributed table of nodes."));
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addSpacing(30);
  left->addWidget(picture);
  left->addStretch();
  row->addLayout(left);
  row->addWidget(text_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);
  setMinimumSize(520, 280);
  ok->setFocus();
}

// --- Connect to -------------------------------------------------------------------------------

ConnectDialog::ConnectDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Connect to IP:port"));
  ip_ = new QLineEdit(this);
  ip_->setObjectName("ip");
  ip_->setPlaceholderText(QStringLiteral("0.0.0.0"));
  // Each octet is 0–255, and up to three octet-and-dot groups may precede an optional last octet.
  // Partial text such as "192.168." or an empty field is therefore accepted, and address() may
  // receive it.
  static const QRegularExpression dotted(
      QStringLiteral("^((25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){0,3}(25[0-5]|2[0-4]\\d|1?\\d?\\d)?$"));
  ip_->setValidator(new QRegularExpressionValidator(dotted, ip_));
  port_ = new QLineEdit(QStringLiteral("31265"), this);
  port_->setObjectName("port");
  // The port field starts at 31265.
  port_->setValidator(new QIntValidator(0, 65535, port_));
  auto* connect_button = new QPushButton(tr("Connect"), this);
  connect_button->setDefault(true);
  connect(connect_button, &QPushButton::clicked, this, &QDialog::accept);
  auto* form = new QFormLayout;
  form->addRow(tr("Connect to IP:"), ip_);
  form->addRow(tr("Port:"), port_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(connect_button);
  layout->addLayout(buttons);
  setMinimumWidth(300);
}

PeerAddress ConnectDialog::address() const {
  PeerAddress a;
  a.ip = parse_ip(ip_->text());
  // An empty port field gives toUInt() 0, so the address gets port 0.
  a.port = uint16_t(port_->text().toUInt());
  return a;
}

// --- Info ---------------------------------------------------------------------------------------

InfoWindow::InfoWindow(QWidget* parent, const InfoRecord& info) : QDialog(parent) {
  setWindowTitle(tr("User Info"));
  // The window deletes itself when closed, including through OK, which calls close().
  setAttribute(Qt::WA_DeleteOnClose);
  const QString name = qt_text(info.name);
  auto* form = new QFormLayout;
  form->addRow(tr("Name:"), value_label(this, name, "name"));
  // Only contacts show their announced name as the original. For anyone else, this row repeats the
  // name.
  form->addRow(tr("Original:"), value_label(this, info.contact ? qt_text(info.announced) : name, "original"));
  form->addRow(tr("IP/port:"), value_label(this, qt_text(info.address.ip_text()) + QStringLiteral(" : %1").arg(info.address.port),
                                           "address"));
  auto* id = value_label(this, qt_text(info.address.id.text()), "id");
  id->setFont(QFont(QStringLiteral("monospace")));
  form->addRow(tr("ID:"), id);
  form->addRow(tr("Authorised:"), value_label(this, info.authorised ? tr("YES") : tr("NO"), "authorised"));
  form->addRow(tr("Status:"), value_label(this, QString::fromLatin1(status_text(info.status)), "status"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // OK closes the window, which with WA_DeleteOnClose deletes it.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

QString InfoWindow::field(const char* name) const {
  // Returns an empty string when no label has the given name.
  auto* l = findChild<QLabel*>(QString::fromLatin1(name));
  return l ? l->text() : QString();
}

// --- Connection request -----------------------------------------------------------------------

ConnectionRequestDialog::ConnectionRequestDialog(QWidget* parent, const PeerAddress& peer, const std::u16string& name,
                                                 std::function<void(const PeerAddress&)> accept_peer)
    : QDialog(parent), peer_(peer) {
  setWindowTitle(tr("Connection Request"));
  setAttribute(Qt::WA_DeleteOnClose);
  text_ = new QTextEdit(this);
  text_->setReadOnly(true);
  // The three text arguments fill %1–%3 in one call. The port is an integer, so it goes through a
  // separate arg() that fills %4.
  text_->setPlainText(QStringLiteral("Do you accept connection request from user:\nName: %1\nID: %2\nIP: %3\nPort: %4")
                          .arg(qt_text(name), qt_text(peer.id.text()), qt_text(peer.ip_text()))
                          .arg(peer.port));
  text_->setFont(QFont(QStringLiteral("monospace")));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // On OK, the callback receives the peer given at construction, then the dialog closes as
  // accepted. Cancel only rejects and never calls the callback. An empty callback just closes the
  // dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, [this, accept_peer = std::move(accept_peer)] {
    if (accept_peer) accept_peer(peer_);
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(buttons);
  setMinimumSize(640, 220);
}

QString ConnectionRequestDialog::text() const { return text_->toPlainText(); }

// --- Rename -------------------------------------------------------------------------------------

RenameDialog::RenameDialog(QWidget* parent, const std::u16string& announced, const std::u16string& display)
    : QDialog(parent) {
  setWindowTitle(tr("Rename"));
  // The field starts with the current display name, and the announced name is shown above it as
  // read-only text.
  name_ = new QLineEdit(qt_text(display), this);
  name_->setObjectName("new_name");
  auto* form = new QFormLayout;
  form->addRow(tr("Original Name:"), value_label(this, qt_text(announced), "original"));
  form->addRow(tr("New Name:"), name_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setMinimumWidth(320);
  // Focus goes to the name field so typing replaces the name at once.
  name_->setFocus();
}

// Reads the field each time it is called, so the result is the text at the moment of the call.
std::u16string RenameDialog::new_name() const { return u16_text(name_->text()); }

}  // namespace olm
