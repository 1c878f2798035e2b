/*
 * Starts a private dbus-daemon and a Python script that serves firewalld and login1 on it, so
 * tests never touch the machine's own buses. The constructor works in order: it checks for the
 * daemon and the Python modules, makes its own temporary folder, starts the daemon and waits for
 * its address, then starts the script and waits for it to print ready. At the first step that
 * fails it records the reason in unavailable_ and stops. The script appends each call it serves to
 * calls.log, which calls and calls_with read back. The destructor stops both processes and deletes
 * the folder.
 */
#include "private_bus_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "netenv/bus_connection.h"

// The test's own environment is read from environ and passed on to the spawned processes.
extern char** environ;

namespace olm::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's, where python3-dbus lives
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// Session-type bus, no service folders (nothing is ever activated), anyone may own any name.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Returns the whole file as text. A file that does not exist yet reads as empty, which the wait
// loops treat as not ready.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts `argv` with standard output and error in `out`; -1 on failure.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
            const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to out, truncated. Descriptor 2 then becomes a copy of 1, so both streams
  // land in that one file. Standard input reads /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // extra_env comes first. env only points into env_text and environ, so both must stay alive
  // until posix_spawn returns.
  std::vector<std::string> env_text = extra_env;
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  for (char** e = environ; *e; ++e) {
    // The services must reach only the private bus.
    std::string_view v(*e);
    if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as the path as given, since posix_spawn does not search PATH, so argv must
  // start with an absolute path.
  int r = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

// Polls ready every 20 ms. It returns false the first time ready fails after the limit has passed.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Does nothing for a process that never started. Otherwise it sends SIGTERM and waits for the
// process so none is left behind. Setting pid to -1 makes a second call do nothing.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

PrivateBus::PrivateBus(const Options& options) {
  if (::access(kDaemon, X_OK) != 0) {
    unavailable_ = "dbus-daemon is not installed (package dbus-daemon)";
    return;
  }
  // Non-zero exit means python could not import dbus or gi.
  if (std::system((std::string(kPython) + " -c 'import dbus, gi' 2>/dev/null").c_str()) != 0) {
    unavailable_ = std::string(kPython) + " cannot import dbus and gi (packages python3-dbus, python3-gi)";
    return;
  }
  // The process id plus a counter shared by all instances keep folders apart, both between test
  // processes and between fixtures in one process.
  static std::atomic<int> counter{0};
  folder_ = std::filesystem::temp_directory_path() /
            ("olm-bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Removes anything left over from an earlier run with the same name.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  { std::ofstream(folder_ / "bus.conf") << kBusConfig; }

  std::string socket = (folder_ / "socket").string();
  daemon_ = spawn({kDaemon, "--config-file=" + (folder_ / "bus.conf").string(), "--address=unix:path=" + socket,
                   "--nofork", "--nopidfile", "--nosyslog", "--print-address=1"},
                  folder_ / "daemon.out");
  // --print-address=1 makes the daemon write its address to daemon.out. Seeing unix: there means
  // it is listening.
  if (daemon_ < 0 || !wait_until([&] { return read_all(folder_ / "daemon.out").find("unix:") != std::string::npos; },
                                 std::chrono::seconds(10))) {
    unavailable_ = "dbus-daemon did not start: " + read_all(folder_ / "daemon.out");
    return;
  }
  // address_ is set only once the daemon is up, so it stays empty if an earlier step failed.
  address_ = "unix:path=" + socket;

  // The script receives the bus address, the call log path and then the names of the services to
  // serve.
  std::vector<std::string> argv = {kPython, std::string(OLM_SOURCE_DIR) + "/tests/netenv/system_services.py", address_,
                                    (folder_ / "calls.log").string()};
  if (options.firewalld) argv.push_back("firewalld");
  if (options.login1) argv.push_back("login1");
  // When neither service is requested, none is passed, so the script always gets a fifth argument.
  if (argv.size() == 4) argv.push_back("none");
  services_ = spawn(argv, folder_ / "services.out", {"STANDIN_DEFAULT_ZONE=" + options.default_zone});
  // The script reports readiness by writing ready at the start of its output.
  if (services_ < 0 || !wait_until([&] { return read_all(folder_ / "services.out").starts_with("ready"); },
                                   std::chrono::seconds(20))) {
    unavailable_ = "the stand-in services did not start: " + read_all(folder_ / "services.out");
  }
}

PrivateBus::~PrivateBus() {
  end_process(services_);
  end_process(daemon_);
  // folder_ stays empty when the tools were missing, so nothing is removed then. The error_code
  // overload keeps a failed removal from throwing inside a destructor.
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::vector<std::string> PrivateBus::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read_all(folder_ / "calls.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line matches only if it contains every part as a substring. An empty parts list therefore
// matches every line.
std::vector<std::string> PrivateBus::calls_with(const std::vector<std::string>& parts) const {
  std::vector<std::string> found;
  for (const auto& line : calls()) {
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

// Rereads the call log until a matching line appears or the limit passes.
bool PrivateBus::wait_for_call(const std::vector<std::string>& parts, std::chrono::milliseconds limit) const {
  return wait_until([&] { return !calls_with(parts).empty(); }, limit);
}

// Opens its own connection and calls EmitPrepareForSleep on the login1 name with one boolean
// argument. It returns true when that call succeeded.
bool PrivateBus::emit_prepare_for_sleep(bool going_to_sleep) const {
  BusConnection bus(address_);
  if (!bus.get()) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "standin.Control",
                             "EmitPrepareForSleep", &error, nullptr, "b", going_to_sleep ? 1 : 0);
  // The error is freed either way, and only r decides the result.
  sd_bus_error_free(&error);
  return r >= 0;
}

}  // namespace olm::test
