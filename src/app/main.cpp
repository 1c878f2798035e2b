// olm-telephone: the desktop program. One instance per profile folder; a second start shows the
// running one's window and ends.
#include <QApplication>
#include <QMessageBox>

#include "app/app_icons.h"
#include "app/aux_windows.h"
#include "app/keychain_secret_store.h"
#include "app/quit_signals.h"
#include "app/shell.h"
#include "app/single_instance.h"
#include "app/x11_idle_source.h"
#include "netenv/autostart.h"
#include "netenv/firewall_port.h"
#include "netenv/network_environment.h"
#include "netenv/port_mapper.h"
#include "netenv/sleep_inhibitor.h"
#include "platform/paths.h"
#include "voice/portaudio/portaudio_backend.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("olm-telephone"));
  QApplication::setDesktopFileName(QStringLiteral("olm-telephone"));
  QApplication::setWindowIcon(olm::app_icon());
  // Hiding the main window must not end the event loop; the program ends through shell's
  // after-exit callback instead.
  QApplication::setQuitOnLastWindowClosed(false);  // the window hides to the tray
  olm::set_program_path(argc > 0 ? argv[0] : "");

  const olm::SettingsLocation location = olm::SettingsLocation::of_program();
  olm::SingleInstance instance(location.folder);
  // Only the first instance for this profile folder continues; a second one asks the running one
  // to raise its window, then returns.
  switch (instance.claim()) {
    case olm::SingleInstance::Claim::failed:
      QMessageBox::critical(nullptr, QStringLiteral("Fatal Error"), QStringLiteral("Can't create mutex"));
      return 0;
    case olm::SingleInstance::Claim::running:
      QMessageBox::warning(nullptr, QStringLiteral("Warning"), QString::fromLatin1(olm::kAnotherCopyText));
      instance.raise_running();
      return 0;
    case olm::SingleInstance::Claim::first:
      break;
  }

  olm::KeychainSecretStore secrets;
  olm::X11IdleSource idle;
  olm::PortMapper mapper;
  olm::FirewallPort firewall;
  olm::Autostart autostart = olm::Autostart::of_program();
  olm::SleepInhibitor sleep;
  olm::NetworkEnvironment environment({&mapper, &firewall, &autostart, &sleep});
  olm::PortAudioBackend sound;
  olm::ShellOptions options;
  if (sound.ok()) options.audio = &sound;  // without a sound system calls run silent
  options.environment = &environment;
  options.watch_resume = true;
  options.location = location;
  options.secrets = &secrets;
  // The keyring is probed here once, before the shell starts, and the result goes in with the
  // options.
  options.keyring_answers = secrets.answers();
  options.idle = &idle;
  olm::AuxWindows windows;
  olm::ShellHooks hooks;
  windows.plug_into(hooks);
  olm::Shell shell(options, std::move(hooks));
  // The auxiliary windows get the sound backend only when it started; otherwise they get null, as
  // the shell did.
  windows.attach(shell.telephone(), &shell.window(), sound.ok() ? &sound : nullptr);
  QObject::connect(&instance, &olm::SingleInstance::raise_requested, &shell.window(),
                   [&shell] { shell.window().show_normal_and_raise(); });
  shell.set_after_exit([] { QApplication::quit(); });
  // Termination signals take the same path as the Exit command: the main window's exit().
  olm::QuitSignals quit_on_signal([&shell] { shell.window().exit(); });
  if (!shell.start()) return 0;  // nothing could be started at all
  app.exec();
  // Shutdown runs after the event loop has returned, and the auxiliary windows are detached only
  // after it.
  shell.shutdown();
  windows.detach();
  return 0;
}
