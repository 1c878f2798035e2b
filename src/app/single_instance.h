// One running program per profile folder: a lock file held with flock while the program runs, and a
// local socket beside it through which a second start asks the running one to show its window.
#pragma once

#include <QObject>
#include <filesystem>

class QLocalServer;

namespace olm {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Claim { first, running, failed };

  explicit SingleInstance(std::filesystem::path profile_folder, QObject* parent = nullptr);
  ~SingleInstance() override;  // releases the lock

  // Takes the lock. first: this is the only instance, and it listens for a second start;
  // running: another process (or another SingleInstance) holds it; failed: no lock file.
  Claim claim();
  // Asks the running instance to show its main window; false when it does not answer.
  bool raise_running(int timeout_ms = 3000);

 Q_SIGNALS:
  void raise_requested();

 private:
  std::filesystem::path folder_;
  int fd_ = -1;
  QLocalServer* server_ = nullptr;
};

// The warning of a second start, "Warning" with a warning icon.
inline constexpr const char* kAnotherCopyText =
    "Another copy of OLM telephone is running. This applicaton will be closed and anoter shown";

}  // namespace olm
